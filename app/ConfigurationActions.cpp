// Actions 4, 5, 9, 17 and 18: the configuration read back after a change, read, and applied.
#include <memory>
#include <string>
#include <vector>

#include "app/SystemActions.h"
#include "config/ApplyConfiguration.h"
#include "config/ConfigurationDiff.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
#include "messages/GetConfigurationReplyMessage.h"
#include "messages/InputMessage.h"
#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

// A node-ID change, then the configuration as it now stands.
void changeThenReadBack(ActionContext& context, bool (*change)(ComManager&, int)) {
    RunState& state = context.state;
    if (!state.options.mockMode && !change(context.link, state.options.numArg1)) {
        state.actionResult = false;
        return;
    }
    state.actionResult = replyWithConfiguration(context, state.options.mockMode);
}

// After a write, every setting the configuration wrote must read back as sent: a controller that
// acknowledged a write and kept another value fails the action, one line per setting.
bool controllerHolds(const SystemConfiguration& sent, const SystemConfiguration& read,
                     bool simulatedSensors) {
    nlohmann::json expected;
    nlohmann::json held;
    sent.toJson(expected);
    read.toJson(held);
    DiffScope scope;
    scope.writtenOnly = true;
    scope.simulatedSensors = simulatedSensors;
    const std::vector<ConfigurationDifference> differences =
        configurationDifferences(expected, held, scope);
    Logger& log = Logger::instance();
    if (read.getParamVers() < sent.getParamVers()) {
        // Said where JSON mode says it too: a host must not take these settings for verified.
        log.log(0,
                "The controller does not say its parameters version: what version %u writes "
                "beyond version %u cannot be read back, and is not verified",
                sent.getParamVers(), read.getParamVers());
    }
    for (const ConfigurationDifference& d : differences) {
        log.log(0, "Configuration not held: %s was sent as %s, the controller holds %s",
                differenceSubject(d).c_str(), dumpCompact(d.expected).c_str(),
                d.held.is_null() ? "none" : dumpCompact(d.held).c_str());
    }
    if (!differences.empty()) {
        log.log(0,
                "The controller acknowledged the configuration but holds %zu setting(s) other "
                "than sent; check the controller, then run the same configuration again",
                differences.size());
    }
    return differences.empty();
}

}  // namespace

bool replyWithConfiguration(ActionContext& context, bool mock) {
    RunState& state = context.state;
    std::unique_ptr<GetConfigurationReplyMessage> reply(new GetConfigurationReplyMessage());
    if (!readConfiguration(mock, state.options.mockSensors, reply->configuration, context.link)) {
        state.errorCode = "get-configuration-error";
        return false;
    }
    state.reply = std::move(reply);
    return true;
}

void assignNodeIdAction(ActionContext& context) {
    changeThenReadBack(context, [](ComManager& link, int node) { return link.setNodeId(node); });
}

void clearNodeIdsAction(ActionContext& context) {
    changeThenReadBack(context, [](ComManager& link, int) { return link.resetNodeIds(); });
}

void factoryResetAction(ActionContext& context) {
    RunState& state = context.state;
    const bool mock = state.options.mockMode;
    if (!mock && !context.link.setDefaults()) {
        state.actionResult = false;
        state.errorCode = "factory-reset-error";
        return;
    }
    // The reply shows what the controller holds now, even when reading it back failed.
    std::unique_ptr<GetConfigurationReplyMessage> reply(new GetConfigurationReplyMessage());
    state.actionResult =
        readConfiguration(mock, state.options.mockSensors, reply->configuration, context.link);
    state.reply = std::move(reply);
}

void readConfigurationAction(ActionContext& context) {
    context.state.actionResult = replyWithConfiguration(context, context.state.options.mockMode);
}

void writeConfigurationAction(ActionContext& context) {
    const auto* request = dynamic_cast<const SetConfigurationMessage*>(context.state.request.get());
    if (request == nullptr) {
        context.state.actionResult = false;
        context.state.errorCode = "set-configuration-error";
        return;
    }
    applyConfigurationAction(context, request->configuration);
}

void applyConfigurationAction(ActionContext& context, const SystemConfiguration& sent) {
    RunState& state = context.state;
    const CommandLineOptions& o = state.options;
    auto* reply = new GetConfigurationReplyMessage();
    state.reply.reset(reply);
    state.errorCode = "set-configuration-error";
    std::string hash;
    const bool applied = applyConfiguration(o.mockMode, o.mockSensors, sent, context.link, hash);
    // The reply shows what the controller holds now, whatever the apply did.
    const bool read =
        readConfiguration(o.mockMode, o.mockSensors, reply->configuration, context.link);
    // -mock writes nothing, and its sample is not what was sent.
    const bool held = !applied || !read || o.mockMode ||
                      controllerHolds(sent, reply->configuration, o.mockSensors);
    const nlohmann::json* name = sent.find("cfg_pc_name");
    const std::string given = name != nullptr && name->is_string() ? name->get<std::string>() : "";
    const std::string committed = commitName(given);
    if (applied && committed != given) {
        Logger::instance().log(0,
                               "The configuration was committed under the PC name \"%s\": the "
                               "controller keeps %zu bytes of \"cfg_pc_name\"",
                               committed.c_str(), committed.size());
    }
    if (!hash.empty()) {
        reply->configHash = hash;
    }
    reply->configuration.setCfgPcName(committed);
    reply->configuration.setChecksum(hash);
    state.actionResult = applied && read && held;
    if (state.actionResult) {
        state.errorCode.clear();
    }
}

}  // namespace srx
