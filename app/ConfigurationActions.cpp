// Actions 4, 5, 9, 17 and 18: the configuration read back after a change, read, and applied.
#include <exception>
#include <memory>

#include "app/SystemActions.h"
#include "config/ApplyConfiguration.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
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

}  // namespace

bool replyWithConfiguration(ActionContext& context, bool mock) {
    RunState& state = context.state;
    std::unique_ptr<GetConfigurationReplyMessage> reply(new GetConfigurationReplyMessage());
    if (!readConfiguration(mock, state.options.mockSensors, *reply, context.link)) {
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
    state.actionResult = readConfiguration(mock, state.options.mockSensors, *reply, context.link);
    state.reply = std::move(reply);
}

void readConfigurationAction(ActionContext& context) {
    context.state.actionResult = replyWithConfiguration(context, context.state.options.mockMode);
}

void writeConfigurationAction(ActionContext& context) {
    RunState& state = context.state;
    const CommandLineOptions& o = state.options;
    auto* reply = new GetConfigurationReplyMessage();
    state.reply.reset(reply);
    const auto* request = dynamic_cast<const SetConfigurationMessage*>(state.request.get());
    bool applied = false;
    bool read = false;
    std::string hash;
    try {
        applied = request != nullptr && applyConfiguration(o.mockMode, o.mockSensors, *request,
                                                           *reply, context.link, hash);
    } catch (const std::exception& error) {
        // A wrongly typed value: the request fails in order, with what was written uncommitted.
        Logger::instance().log(0, "Configuration refused: %s", error.what());
    }
    read = readConfiguration(o.mockMode, o.mockSensors, *reply, context.link);
    if (!hash.empty()) {
        reply->configHash = hash;
    }
    std::string pcName;
    try {
        if (request != nullptr) {
            pcName = request->configuration.getCfgPcName();
        }
    } catch (const std::exception& error) {
        Logger::instance().log(0, "Configuration refused: %s", error.what());
        applied = false;
    }
    reply->configuration.setCfgPcName(pcName);
    reply->configuration.setChecksum(hash);
    state.actionResult = applied && read;
    if (!state.actionResult) {
        state.errorCode = "set-configuration-error";
    }
}

}  // namespace srx
