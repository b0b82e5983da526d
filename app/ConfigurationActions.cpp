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

// A change carried out whose read after it failed: the one who reads the failure must know the
// change is done (doing it again is harmless) and how to see what the controller holds.
void sayDoneButUnread(const ComManager& link, const char* done) {
    if (link.stoppedByUser()) {
        return;  // said by the run as a stop
    }
    const std::string why = link.lastFailure().empty() ? "" : " (" + link.lastFailure() + ")";
    Logger::instance().log(0,
                           "%s, but the configuration could not be read after it%s; check the "
                           "bridge, its cable and the controller's power, then read it "
                           "(JSON \"controller_cfg_get\", or -cfg-save FILE)",
                           done, why.c_str());
}

// A node-ID change (the stage it is, as progress says it), then the configuration as it now
// stands.
void changeThenReadBack(ActionContext& context, const char* stage, const char* done,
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
    if (!state.actionResult) {
        sayDoneButUnread(context.link, done);
    }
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

// After a read-back that differs: the apply stopped before its commit.
void sayNothingCommitted(const ApplyOutcome& outcome) {
    Logger::instance().log(0,
                           "Nothing was committed: the %d variable(s) written stay in the "
                           "controller, which uses them until it restarts",
                           outcome.written);
}

// FailureReason of a refused apply; false when it was not refused.
bool refusedReason(const ApplyOutcome& outcome, RunState& state) {
    if (outcome.versionUnknown) {
        state.reason = FailureReason::VersionUnknown;
    } else if (outcome.refused) {
        state.reason = FailureReason::ValueRefused;
    } else if (outcome.sessionRefused) {
        state.reason = FailureReason::SessionRefused;
    } else if (!outcome.sessionUnknown) {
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
    changeThenReadBack(context, "assigning the node ID", "The node ID was assigned",
                       [](ComManager& link, int node) { return link.setNodeId(node); });
}

void clearNodeIdsAction(ActionContext& context) {
    changeThenReadBack(context, "resetting the node IDs", "The node IDs were reset",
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
    if (!state.actionResult) {
        sayDoneButUnread(context.link, "The defaults were restored");
    }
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
        sayNothingCommitted(outcome);
    }
    if (outcome.sessionWanted) {
        state.reason = FailureReason::SessionRefused;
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
    ComManager& link = context.link;
    state.reply.reset();
    state.errorCode = "set-configuration-error";
    state.actionResult = false;
    // A controller that takes no change is found out before the read, as -cfg-load does.
    if (!o.mockMode && !link.changesAllowed("nothing was written")) {
        if (link.failureReason() == FailureReason::SessionRefused) {
            state.reason = FailureReason::SessionRefused;
        }
        return;
    }
    // The read the apply plans from: only what differs from it is written, and the reply is
    // built from it with what was written read back, so the controller is read whole once.
    SystemConfiguration before;
    ConfigurationRead read;
    if (!readConfiguration(o.mockMode, o.mockSensors, before, link, &read)) {
        return;  // nothing was written
    }
    ApplyBasis basis;
    basis.controllerPvKnown = read.pvAnswered;
    basis.controllerPv = before.getParamVers();
    basis.changesChecked = true;
    basis.held = read.variables;
    std::string hash;
    ApplyOutcome outcome;
    const bool applied =
        applyConfiguration(o.mockMode, o.mockSensors, sent, link, hash, &outcome, &basis);
    if (refusedReason(outcome, state)) {
        // Found out before the first write, with nothing changed: the plain failure of a set, as
        // -cfg-load refuses.
        return;
    }
    auto* reply = new GetConfigurationReplyMessage();
    state.reply.reset(reply);
    // The program is the link's only master: what the plan read found and the read-back of what
    // was written is what the controller holds. Where the apply stopped before its read-back, or
    // the variables name a sensor the plan read did not find, it is read again.
    bool shown = outcome.readBack &&
                 configurationHolding(before, outcome.held, o.mockSensors, reply->configuration);
    bool held = true;
    if (!outcome.notHeld.empty()) {
        held = sayNotHeld(outcome.notHeld);
        state.reason = FailureReason::NotKept;
        sayNothingCommitted(outcome);
    } else if (!shown) {
        ConfigurationRead again;
        again.knownPv = outcome.controllerPvKnown;
        again.pv = outcome.controllerPv;
        shown = readConfiguration(o.mockMode, o.mockSensors, reply->configuration, link, &again);
        // -mock writes nothing, and its sample is not what was sent.
        held = !applied || !shown || o.mockMode || controllerHolds(sent, again, o.mockSensors);
        if (!held) {
            state.reason = FailureReason::NotKept;
        }
    }
    if (held && outcome.sessionWanted) {
        state.reason = FailureReason::SessionRefused;
    }
    const std::string committed = committedName(sent, outcome);
    // A commit the controller carried out has its hash, also when what followed it failed.
    if (!outcome.hash.empty()) {
        reply->configHash = outcome.hash;
    }
    reply->configuration.setCfgPcName(committed);
    reply->configuration.setChecksum(outcome.hash);
    state.actionResult = applied && shown && held;
    if (state.actionResult) {
        state.errorCode.clear();
    }
}

}  // namespace srx
