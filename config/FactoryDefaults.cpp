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
    bool saidError = false;
    if (link.setDefaults(&saidError)) {
        return true;
    }
    // Settled by what the settings hold: no valid answer came, or its verdict said error.
    return link.settleChange(Change::FactoryReset, "the factory reset", "", [&] {
        HeldVariables after;
        if (!readSettings(link, pv, after)) {
            return ReadBack{LostReplyFinding::Unknown, kReadFailed};
        }
        if (after == before) {
            // As likely the defaults held already as a reset not done (whatever its verdict
            // said, which no echo guards): only a comparison with what the defaults are tells.
            return ReadBack{LostReplyFinding::Unknown,
                            std::string(saidError ? "it answered with an error, and " : "") +
                                "its settings read as before the request, which they also do "
                                "when they were its defaults already"};
        }
        if (saidError) {
            // An error said, and settings changed: maybe only some of them.
            return ReadBack{LostReplyFinding::Unknown,
                            "it answered with an error, and its settings changed"};
        }
        return ReadBack{LostReplyFinding::CarriedOut, "its settings changed"};
    });
}

}  // namespace srx
