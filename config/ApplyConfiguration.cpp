#include "config/ApplyConfiguration.h"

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
    done.notHeld = fieldsNotHeld(plan, done.held);
    return true;
}

// What an apply stopped before its commit leaves in the controller, and what to do about it.
void sayUncommitted(const ComManager& link, int written) {
    if (written == 0) {
        return;  // nothing changed: the run says why the command failed
    }
    const std::string why = link.lastFailure().empty() ? "" : " (" + link.lastFailure() + ")";
    Logger::instance().log(0,
                           "The configuration was applied only in part%s: %d variable(s) were "
                           "written and not committed, and the controller uses them until it "
                           "restarts; check the link, then run the same configuration again",
                           why.c_str(), written);
}

}  // namespace

bool applyConfiguration(bool mock, bool simulatedSensors, const SystemConfiguration& c,
                        ComManager& link, std::string& hash, ApplyOutcome* outcome,
                        const ApplyBasis* basis) {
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
        if (!checkConfiguration(c, scope)) {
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
    // A pre-production controller never says its version, and a lost answer looks the same:
    // only a configuration made for a pre-production controller may then be written.
    if (!scope.controllerPvKnown && c.getParamVers() != 0) {
        if (!checkConfiguration(c, scope)) {
            done.refused = true;
            return false;
        }
        log.log(0,
                "Configuration refused: the controller did not say its parameters version, so "
                "what \"param_vers\" %u writes cannot be checked against what it keeps; nothing "
                "was written. Check the link and run it again (a configuration for a "
                "pre-production controller has no \"param_vers\")",
                c.getParamVers());
        done.refused = true;
        done.versionUnknown = true;
        return false;
    }
    if (!checkConfiguration(c, scope)) {
        done.refused = true;
        return false;
    }
    if ((basis == nullptr || !basis->changesChecked) &&
        !link.changesAllowed("nothing was written")) {
        done.sessionRefused = true;
        return false;
    }
    const std::vector<PlannedWrite> plan = planWrites(c, c.getParamVers(), simulatedSensors);
    if (basis != nullptr) {
        done.held = basis->held;
        if (!writeChanges(link, plan, done)) {
            sayUncommitted(link, done.written);
            return false;
        }
        if (!done.notHeld.empty()) {
            // Said by the caller, setting by setting: not committed, what was written stays.
            return false;
        }
    } else if (!writePlan(link, plan, done.written)) {
        sayUncommitted(link, done.written);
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
        sayUncommitted(link, done.written);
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
