#pragma once

namespace srx {

class ComManager;

// Restores the controller's defaults (-sd, -sdnc, "factory_reset"). Restoring them again is
// harmless, and an answer that says they were restored is decisive whatever came before it, so
// an outcome in doubt (every attempt unanswered, or an answer that says error, a byte no echo
// guards) is settled by asking once more, with a new request: nothing is read before or after.
// Unknown when that is not answered either, or says error again (some settings may have been
// restored).
bool restoreDefaults(ComManager& link);

}  // namespace srx
