#pragma once

#include <string>

#include "config/ConfigurationWrites.h"
#include "config/ReadConfiguration.h"
#include "config/SystemConfiguration.h"

namespace srx {

class ComManager;

// How far an apply came, for the reply and the lines that say what the controller now holds.
struct ApplyOutcome {
    // The controller's parameters version, when it said it.
    bool controllerPvKnown = false;
    uint32_t controllerPv = 0;
    // Refused before anything was sent: the configuration (checkConfiguration), or a controller
    // that did not say its version for a configuration that has one.
    bool refused = false;
    bool versionUnknown = false;
    // Refused before the first write: the controller has a password and no session is open.
    bool sessionRefused = false;
    // Refused before the first write: the session state could not be read of a controller that
    // has, or may have, a password (the link's reason says why).
    bool sessionUnknown = false;
    // A write or the commit was refused, and the controller has a password and no session.
    bool sessionWanted = false;
    int written = 0;         // variables written
    bool committed = false;  // the controller carried out the commit (its answer, or its log)
    std::string hash;        // the commit's hash, once committed
    bool anglesFixed = false;
    // With what the run read before (ApplyBasis::held): the variables as the controller now holds
    // them, those written read back, and the planned fields it does not hold (the apply then
    // stopped before its commit).
    HeldVariables held;
    std::vector<FieldDifference> notHeld;
    // Every variable written was read back: held is what the controller holds of them.
    bool readBack = false;
};

// What the run read of the controller just before the apply, so that the apply asks none of it
// again and writes only what differs.
struct ApplyBasis {
    // The controller's parameters version, as the read found it.
    bool controllerPvKnown = false;
    uint32_t controllerPv = 0;
    // The run made sure already that the controller takes changes (changesAllowed).
    bool changesChecked = false;
    // Every variable the read asked, as the controller answered.
    HeldVariables held;
};

// Writes a configuration into the controller's variables, commits it under its "cfg_pc_name" and
// has the sensors store their angles. True, with the commit hash text in hash, when all of it was
// done. The configuration is first checked whole against the controller's parameters version
// (checkConfiguration): a refused one sends nothing that changes the controller, and so does a
// configuration with a "param_vers" when the controller does not say its own, and so does a
// controller that has a password and no open session (it would refuse every write and the
// commit). Only the link can
// then stop it half way, which a level-0 line says with what it left behind: variables written
// and not committed, or committed and the angles not stored, or a commit that may have been
// carried out. With mock the configuration is checked and nothing is sent; the hash is
// "test-hash".
// With a basis, the variables the configuration would write are compared with what the basis
// holds: only those it would change are written, each read back before the commit (a read-back
// that differs stops the apply before it, with notHeld saying what), and the commit and angle fix
// follow whatever was written, none included, since what the controller runs may differ from
// what it holds.
bool applyConfiguration(bool mock, bool simulatedSensors, const SystemConfiguration& configuration,
                        ComManager& link, std::string& hash, ApplyOutcome* outcome = nullptr,
                        const ApplyBasis* basis = nullptr,
                        const KeyTable& keys = configurationKeys());

}  // namespace srx
