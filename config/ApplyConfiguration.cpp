#include "config/ApplyConfiguration.h"

#include <string>
#include <vector>

#include "config/ConfigurationCheck.h"
#include "config/ConfigurationWrites.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
#include "util/Logger.h"

namespace srx {

namespace {

// Writes the plan in its order: a whole word at once, a variable that holds other sensors'
// fields read first and written back with this sensor's fields replaced. Counts the writes, so
// that an apply the link stops half way can say what it left behind, and says each as a step of
// the stage "writing".
bool writePlan(ComManager& link, const std::vector<PlannedWrite>& plan, int& written) {
    const int total = static_cast<int>(plan.size());
    if (total > 0) {
        link.reportStatus(DialogueStatus{"writing", 0, total, "variables", 0});
    }
    for (const PlannedWrite& write : plan) {
        uint32_t word = write.bits();
        if (!write.wholeWord) {
            int32_t held = 0;
            if (!link.getVariable(write.index, held)) {
                return false;
            }
            word = write.applyTo(static_cast<uint32_t>(held));
        }
        if (!link.setVariable(write.index, static_cast<int32_t>(word))) {
            return false;
        }
        ++written;
        link.reportStatus(DialogueStatus{"writing", written, total, "variables", 0});
    }
    return true;
}

// Writes only the variables the plan changes over what the controller was just read to hold,
// each read back once all are written. A variable the read did not ask is asked first. The
// stage "writing" counts the variables actually written.
bool writeChanges(ComManager& link, const std::vector<PlannedWrite>& plan, ApplyOutcome& done) {
    for (const PlannedWrite& write : plan) {
        if (done.held.count(write.index) == 0) {
            int32_t value = 0;
            if (!link.getVariable(write.index, value)) {
                return false;
            }
            done.held[write.index] = static_cast<uint32_t>(value);
        }
    }
    const std::vector<VariableChange> changes = changesOver(plan, done.held);
    const int total = static_cast<int>(changes.size());
    Logger::instance().log(1, "%d variable(s) differ from the configuration", total);
    if (total > 0) {
        link.reportStatus(DialogueStatus{"writing", 0, total, "variables", 0});
    }
    for (const VariableChange& change : changes) {
        if (!link.setVariable(change.index, static_cast<int32_t>(change.word))) {
            return false;
        }
        ++done.written;
        link.reportStatus(DialogueStatus{"writing", done.written, total, "variables", 0});
    }
    // What was written is verified as the controller now holds it; the rest the read just showed.
    for (const VariableChange& change : changes) {
        int32_t value = 0;
        if (!link.getVariable(change.index, value)) {
            return false;
        }
        done.held[change.index] = static_cast<uint32_t>(value);
    }
    done.readBack = true;
    done.notHeld = fieldsNotHeld(plan, done.held);
    return true;
}

// What the user does about an apply the link or the controller stopped. A refusal by a
// controller that has a password and no open session is its session's (done.sessionWanted).
std::string nextStep(ComManager& link, ApplyOutcome& done) {
    constexpr int kPasswordFlagVariable = 33;  // 1 while a password is set
    if (link.failureReason() != FailureReason::ControllerRefused) {
        return "check the bridge, its cable and the controller's power, then run the same "
               "configuration again";
    }
    int32_t flag = 0;
    uint8_t session = 1;
    if (link.getVariable(kPasswordFlagVariable, flag) && flag == 1 &&
        link.getSessionState(session) && session == 0) {
        done.sessionWanted = true;
        link.noteFailure(FailureReason::SessionRefused);
        return "the controller has a password and takes changes only in a session: give the "
               "password with -password, or in the request's \"password\", then run the same "
               "configuration again";
    }
    link.noteFailure(FailureReason::ControllerRefused);
    return "the controller refused it: run the same configuration again once that is settled";
}

// What an apply stopped before its commit leaves in the controller, and what to do about it;
// stage: what stopped, "write" or "commit".
void sayUncommitted(ComManager& link, ApplyOutcome& done, const char* stage) {
    if (link.stoppedByUser() && done.written == 0) {
        return;  // said by the run as a stop
    }
    const std::string failure = link.lastFailure();
    const std::string why = failure.empty() ? "" : " (" + failure + ")";
    const std::string next = nextStep(link, done);
    Logger& log = Logger::instance();
    if (done.written > 0) {
        log.log(0,
                "The configuration was applied only in part%s: %d variable(s) were written and "
                "not committed, and the controller uses them until it restarts; %s",
                why.c_str(), done.written, next.c_str());
    } else if (std::string(stage) == "commit") {
        log.log(0,
                "The configuration was not committed%s: the controller holds every setting of "
                "it already, no variable was written, and no commit carries its name; %s",
                why.c_str(), next.c_str());
    } else {
        log.log(0,
                "The configuration was not applied%s: nothing was written or committed, and "
                "the controller holds what it held before; %s",
                why.c_str(), next.c_str());
    }
}

}  // namespace

bool applyConfiguration(bool mock, bool simulatedSensors, const SystemConfiguration& c,
                        ComManager& link, std::string& hash, ApplyOutcome* outcome,
                        const ApplyBasis* basis, const KeyTable& keys) {
    ApplyOutcome unused;
    ApplyOutcome& done = outcome != nullptr ? *outcome : unused;
    done = ApplyOutcome();
    CheckScope scope;
    if (mock) {
        // Nothing is sent, but a rehearsal on -mock refuses what the controller would.
        scope.controllerPvKnown = true;
        scope.controllerPv = mockConfiguration().getParamVers();
        done.controllerPvKnown = true;
        done.controllerPv = scope.controllerPv;
        if (!checkConfiguration(c, scope, keys)) {
            done.refused = true;
            return false;
        }
        hash = "test-hash";
        done.committed = true;
        done.hash = hash;
        done.anglesFixed = true;
        return true;
    }
    Logger& log = Logger::instance();
    if (basis != nullptr) {
        scope.controllerPvKnown = basis->controllerPvKnown;
        scope.controllerPv = basis->controllerPv;
    } else {
        int32_t controllerPv = 0;
        scope.controllerPvKnown = link.getParametersRevision(controllerPv);
        scope.controllerPv = static_cast<uint32_t>(controllerPv);
    }
    done.controllerPvKnown = scope.controllerPvKnown;
    done.controllerPv = scope.controllerPv;
    if (!checkConfiguration(c, scope, keys)) {
        done.refused = true;
        return false;
    }
    // A pre-production controller never says its version, and a lost answer looks the same:
    // only a configuration made for a pre-production controller may then be written (no
    // version, no released firmware's revisions, what a version decides as a version-0 read
    // reports it).
    const std::string member = scope.controllerPvKnown ? "" : versionDecidedMember(c, keys);
    if (!member.empty()) {
        const bool versioned = c.getParamVers() != 0;
        const std::string what =
            versioned ? "what \"param_vers\" " + std::to_string(c.getParamVers()) + " writes"
                      : member + ", which a version decides,";
        log.log(0,
                "Configuration refused: the controller did not say its parameters version, so "
                "%s cannot be checked against what it keeps; nothing was written. Check the link "
                "and run it again (a configuration for a pre-production controller %s)",
                what.c_str(),
                versioned ? "has no \"param_vers\"" : "names no version and no released firmware");
        done.refused = true;
        done.versionUnknown = true;
        return false;
    }
    if ((basis == nullptr || !basis->changesChecked) &&
        !link.changesAllowed("nothing was written")) {
        done.sessionRefused = link.failureReason() == FailureReason::SessionRefused;
        done.sessionUnknown = !done.sessionRefused;
        return false;
    }
    // The session check could not read the flag, but the read the apply plans from did.
    constexpr uint8_t kPasswordFlagVariable = 33;  // 1 while a password is set
    if (basis != nullptr && link.flagUnreadWithoutSession() &&
        basis->held.count(kPasswordFlagVariable) != 0 &&
        basis->held.at(kPasswordFlagVariable) == 1) {
        log.log(0,
                "The controller has a password and takes changes only in a session: give the "
                "password with -password, or in the request's \"password\"; nothing was written");
        link.noteFailure(FailureReason::SessionRefused);
        done.sessionRefused = true;
        return false;
    }
    const std::vector<PlannedWrite> plan = planWrites(c, c.getParamVers(), simulatedSensors, keys);
    if (basis != nullptr) {
        done.held = basis->held;
        if (!writeChanges(link, plan, done)) {
            sayUncommitted(link, done, "write");
            return false;
        }
        if (!done.notHeld.empty()) {
            // Said by the caller, setting by setting: not committed, what was written stays.
            return false;
        }
    } else if (!writePlan(link, plan, done.written)) {
        sayUncommitted(link, done, "write");
        return false;
    }
    std::string digest;
    link.reportStatus(DialogueStatus{"committing", 0, 1, "requests", 0});
    if (!link.commit(c.getCfgPcName(), digest)) {
        if (link.outcomeUnknown()) {
            // Said by the commit: it may have been carried out.
            return false;
        }
        log.log(0, "Cannot commit variables");
        sayUncommitted(link, done, "commit");
        return false;
    }
    link.reportStatus(DialogueStatus{"committing", 1, 1, "requests", 0});
    done.committed = true;
    done.hash = digest;
    if (!link.fixAngles(2)) {
        if (link.outcomeUnknown()) {
            log.log(0, "The configuration was committed (hash %s); %s", digest.c_str(),
                    link.angleFixFinding().c_str());
        } else {
            log.log(0, "Cannot fix angle");
            log.log(0,
                    "The configuration was committed (hash %s); %s; store them with -fa (doing "
                    "it again is harmless)",
                    digest.c_str(), link.angleFixFinding().c_str());
        }
        return false;
    }
    done.anglesFixed = true;
    hash = digest;
    return true;
}

}  // namespace srx
