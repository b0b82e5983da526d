// Actions 4, 5, 9, 17 and 18: the configuration read back after a change, read, and applied.
#include <memory>
#include <string>
#include <vector>

#include "app/SystemActions.h"
#include "commands/CommitName.h"
#include "config/ApplyConfiguration.h"
#include "config/ConfigurationDiff.h"
#include "config/ConfigurationWrites.h"
#include "config/FactoryDefaults.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
#include "messages/GetConfigurationReplyMessage.h"
#include "messages/InputMessage.h"
#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

// A node-ID change (the stage it is, as progress says it), then the configuration as it now
// stands.
void changeThenReadBack(ActionContext& context, const char* stage,
                        bool (*change)(ComManager&, int)) {
    RunState& state = context.state;
    if (!state.options.mockMode) {
        context.link.reportStatus(DialogueStatus{stage, 0, 1, "requests", 0});
    }
    if (!state.options.mockMode && !change(context.link, state.options.numArg1)) {
        state.actionResult = false;
        return;
    }
    if (!state.options.mockMode) {
        context.link.reportStatus(DialogueStatus{stage, 1, 1, "requests", 0});
    }
    state.actionResult = replyWithConfiguration(context, state.options.mockMode);
}

// After a write, every setting the configuration wrote must read back as sent, field by field
// of the variables the read found: a controller that acknowledged a write and kept another value
// fails the action, one line per setting, and so does a setting the read did not show.
bool sayNotHeld(const std::vector<FieldDifference>& differences) {
    Logger& log = Logger::instance();
    for (const FieldDifference& d : differences) {
        const ConfigurationDifference subject{d.planned.key->name, d.planned.sensor, {}, {}, false};
        if (!d.held) {
            log.log(0, "Configuration not verified: %s was written, but the read did not show it",
                    differenceSubject(subject).c_str());
            continue;
        }
        uint32_t field = d.heldValue;
        uint32_t wanted = d.planned.value;
        if (d.planned.copy) {
            field = static_cast<uint32_t>(static_cast<int64_t>(field) - d.planned.key->copyOffset);
            wanted =
                static_cast<uint32_t>(static_cast<int64_t>(wanted) - d.planned.key->copyOffset);
        }
        log.log(0, "Configuration not held: %s was sent as %s, the controller holds %s",
                differenceSubject(subject).c_str(),
                dumpCompact(exactFieldValue(*d.planned.key, wanted)).c_str(),
                dumpCompact(exactFieldValue(*d.planned.key, field)).c_str());
    }
    if (!differences.empty()) {
        log.log(0,
                "The controller acknowledged the configuration but holds %zu setting(s) other "
                "than sent; check the controller, then run the same configuration again",
                differences.size());
    }
    return differences.empty();
}

bool controllerHolds(const SystemConfiguration& sent, const ConfigurationRead& read,
                     bool simulatedSensors) {
    return sayNotHeld(
        fieldsNotHeld(planWrites(sent, sent.getParamVers(), simulatedSensors), read.variables));
}

// The name the commit carried, said when the controller kept less of it than given.
std::string committedName(const SystemConfiguration& sent, const ApplyOutcome& outcome) {
    const nlohmann::json* name = sent.find("cfg_pc_name");
    const std::string given = name != nullptr && name->is_string() ? name->get<std::string>() : "";
    const std::string committed = commitName(given);
    if (outcome.committed && committed != given) {
        Logger::instance().log(0,
                               "The configuration was committed under the PC name \"%s\": the "
                               "controller keeps 23 bytes of \"cfg_pc_name\"",
                               committed.c_str());
    }
    return committed;
}

// FailureReason of a refused apply; false when it was not refused.
bool refusedReason(const ApplyOutcome& outcome, RunState& state) {
    if (outcome.versionUnknown) {
        state.reason = FailureReason::VersionUnknown;
    } else if (outcome.refused) {
        state.reason = FailureReason::ValueRefused;
    } else if (outcome.sessionRefused) {
        state.reason = FailureReason::SessionRefused;
    } else {
        return false;
    }
    return true;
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
    changeThenReadBack(context, "assigning the node ID",
                       [](ComManager& link, int node) { return link.setNodeId(node); });
}

void clearNodeIdsAction(ActionContext& context) {
    changeThenReadBack(context, "resetting the node IDs",
                       [](ComManager& link, int) { return link.resetNodeIds(); });
}

void factoryResetAction(ActionContext& context) {
    RunState& state = context.state;
    const bool mock = state.options.mockMode;
    if (!mock) {
        context.link.reportStatus(DialogueStatus{"restoring the defaults", 0, 1, "requests", 0});
    }
    if (!mock && !restoreDefaults(context.link)) {
        state.actionResult = false;
        state.errorCode = "factory-reset-error";
        return;
    }
    if (!mock) {
        context.link.reportStatus(DialogueStatus{"restoring the defaults", 1, 1, "requests", 0});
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

void applyConfigurationAction(ActionContext& context, const SystemConfiguration& sent,
                              const ApplyBasis& basis) {
    RunState& state = context.state;
    const CommandLineOptions& o = state.options;
    // The reply of a switch is its outcome alone: what the controller holds is not repeated.
    state.reply.reset();
    state.errorCode = "set-configuration-error";
    std::string hash;
    ApplyOutcome outcome;
    const bool applied =
        applyConfiguration(o.mockMode, o.mockSensors, sent, context.link, hash, &outcome, &basis);
    if (refusedReason(outcome, state)) {
        state.actionResult = false;
        return;
    }
    bool held = true;
    if (!outcome.notHeld.empty()) {
        held = sayNotHeld(outcome.notHeld);
        state.reason = FailureReason::NotKept;
        Logger::instance().log(0,
                               "Nothing was committed: the %d variable(s) written stay in the "
                               "controller, which uses them until it restarts",
                               outcome.written);
    }
    committedName(sent, outcome);
    state.actionResult = applied && held;
    if (state.actionResult) {
        state.errorCode.clear();
    }
}

void applyConfigurationAction(ActionContext& context, const SystemConfiguration& sent) {
    RunState& state = context.state;
    const CommandLineOptions& o = state.options;
    auto* reply = new GetConfigurationReplyMessage();
    state.reply.reset(reply);
    state.errorCode = "set-configuration-error";
    std::string hash;
    ApplyOutcome outcome;
    const bool applied =
        applyConfiguration(o.mockMode, o.mockSensors, sent, context.link, hash, &outcome);
    if (refusedReason(outcome, state)) {
        // Found out before the first write, with nothing changed: the plain failure of a set, as
        // -cfg-load refuses, without a read of the whole configuration to show what it holds.
        state.reply.reset();
        state.actionResult = false;
        return;
    }
    // The reply shows what the controller holds now, whatever the apply did, read at the version
    // the controller said at the apply's start: the run asks it once.
    ConfigurationRead read;
    read.knownPv = outcome.controllerPvKnown;
    read.pv = outcome.controllerPv;
    const bool readBack =
        readConfiguration(o.mockMode, o.mockSensors, reply->configuration, context.link, &read);
    // -mock writes nothing, and its sample is not what was sent.
    const bool held =
        !applied || !readBack || o.mockMode || controllerHolds(sent, read, o.mockSensors);
    if (!held) {
        state.reason = FailureReason::NotKept;
    }
    const std::string committed = committedName(sent, outcome);
    // A commit the controller carried out has its hash, also when what followed it failed.
    if (!outcome.hash.empty()) {
        reply->configHash = outcome.hash;
    }
    reply->configuration.setCfgPcName(committed);
    reply->configuration.setChecksum(outcome.hash);
    state.actionResult = applied && readBack && held;
    if (state.actionResult) {
        state.errorCode.clear();
    }
}

}  // namespace srx
