#include "config/FactoryDefaults.h"

#include <string>

#include "link/ComManager.h"

namespace srx {

bool restoreDefaults(ComManager& link) {
    bool saidError = false;
    if (link.setDefaults(&saidError)) {
        return true;
    }
    // A refusal is an answer and stays the run's failure; only an outcome in doubt is asked again.
    return link.settleChange(Change::FactoryReset, "the factory reset", "", [&] {
        // An error verdict is a byte no echo guards: no valid answer, which the line must not
        // contradict by calling it one.
        const std::string first =
            saidError ? "the error it answered is a byte no echo guards, so it tells nothing, and "
                      : "";
        bool errorAgain = false;
        if (link.setDefaults(&errorAgain)) {
            return ReadBack{LostReplyFinding::CarriedOut,
                            first + "asked again, it answered that its defaults are restored"};
        }
        std::string then;
        switch (link.lastExchangeEnd()) {
            case ComManager::ExchangeEnd::NotDone:
                // Refused the second time (a session that ended): what the first did is not known.
                then = "asked again, it refused";
                break;
            case ComManager::ExchangeEnd::NotSent:
                then = "it could not be asked again";
                break;
            case ComManager::ExchangeEnd::Accepted:
            case ComManager::ExchangeEnd::Unanswered:
                then = errorAgain ? "asked again, it answered with an error again (some settings "
                                    "may have been restored)"
                                  : "asked again, it did not answer";
                break;
        }
        return ReadBack{LostReplyFinding::Unknown, first + then};
    });
}

}  // namespace srx
