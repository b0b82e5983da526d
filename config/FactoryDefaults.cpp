#include "config/FactoryDefaults.h"

#include "config/ConfigurationKeys.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
#include "util/Logger.h"

namespace srx {

namespace {

// The settings the controller's parameters version keeps (those of version 0 when it does not
// say its version: a later version's variables may not exist).
bool readSettings(ComManager& link, uint32_t pv, HeldVariables& held) {
    held.clear();
    for (uint8_t index : configurationVariables(pv)) {
        int32_t value = 0;
        if (!link.getVariable(index, value)) {
            return false;
        }
        held[index] = static_cast<uint32_t>(value);
    }
    return true;
}

}  // namespace

bool restoreDefaults(ComManager& link) {
    // Read first: a controller that does not answer them is sent nothing it might do unseen.
    int32_t version = 0;
    const uint32_t pv = link.getParametersRevision(version) ? static_cast<uint32_t>(version) : 0;
    HeldVariables before;
    if (!readSettings(link, pv, before)) {
        Logger::instance().log(0,
                               "The controller did not answer the reads that come before a "
                               "factory reset; nothing was reset. Check the link, then run it "
                               "again");
        return false;
    }
    if (link.setDefaults()) {
        return true;
    }
    // A refusal ("Set default error!!") is an answer, and so is the end of the link.
    if (link.lastExchangeEnd() != ComManager::ExchangeEnd::Unanswered) {
        return false;
    }
    const char* const change = "the factory reset";
    const char* const check =
        "compare its configuration with a saved one (-cfg-diff FILE, JSON \"controller_cfg_diff\")";
    HeldVariables after;
    if (!readSettings(link, pv, after)) {
        return link.settleLostReply(change, LostReplyFinding::Unknown, kReadFailed, check);
    }
    return link.settleLostReply(change,
                                after != before ? LostReplyFinding::CarriedOut
                                                : LostReplyFinding::NotCarriedOut,
                                after != before ? "its settings changed"
                                                : "its settings read as before the request (or it "
                                                  "held its defaults already)",
                                check);
}

}  // namespace srx
