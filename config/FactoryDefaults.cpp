#include "config/FactoryDefaults.h"

#include "config/ConfigurationKeys.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"

namespace srx {

namespace {

// The settings every parameters version keeps (a later version's variables may not exist).
bool readSettings(ComManager& link, HeldVariables& held) {
    held.clear();
    for (uint8_t index : configurationVariables(0)) {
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
    HeldVariables before;
    if (!readSettings(link, before)) {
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
    const char* const check = "read the configuration (JSON \"controller_cfg_get\") and compare";
    HeldVariables after;
    if (!readSettings(link, after)) {
        return link.settleLostReply(change, LostReplyFinding::Unknown, kReadFailed, check);
    }
    return link.settleLostReply(
        change, after != before ? LostReplyFinding::CarriedOut : LostReplyFinding::NotCarriedOut,
        after != before ? "its settings changed" : "its settings read as before the request",
        check);
}

}  // namespace srx
