#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "config/SystemConfiguration.h"

namespace srx {

class ComManager;

// "high.low" of a 32-bit revision word, both halves unsigned.
std::string formatRevision(uint32_t revision);

// The sample configuration that mock mode reports.
SystemConfiguration mockConfiguration();

// The controller's numbered variables, as it answered for them.
using HeldVariables = std::map<uint8_t, uint32_t>;

// What a configuration read found besides the configuration.
struct ConfigurationRead {
    // In: the parameters version this run already had from the controller, which the read then
    // uses without asking it again.
    bool knownPv = false;
    uint32_t pv = 0;
    // Out: whether the controller said its parameters version (a pre-production one never
    // does; a lost reply looks the same), and every variable read as the controller held it (of
    // a variable read more than once, the last answer).
    bool pvAnswered = false;
    HeldVariables variables;
};

// Asks the controller's parameters version. answered false (pv 0) when it did not say it, which a
// pre-production controller never does and a lost reply looks the same as; logged. False only
// when the user stopped the run.
bool askParametersVersion(ComManager& link, bool& answered, uint32_t& pv);

// Reads the system configuration from the controller (or the mock sample) into configuration.
// False, with configuration left as it was, when a read the configuration cannot do without
// failed. A controller that does not say its parameters version is read as version 0, and a
// level-0 line says that what later versions keep is not shown.
bool readConfiguration(bool mock, bool simulatedSensors, SystemConfiguration& configuration,
                       ComManager& link, ConfigurationRead* details = nullptr,
                       const KeyTable& keys = configurationKeys());

// The configuration as the controller holds it once its variables are those of variables, where
// earlier is what a read of the same controller found (its identity, its sensors' revisions and
// serial numbers): decoded again without a request, as a read of it would find it. False when
// variables lack one the read asks, or when they count a sensor the earlier read did not find.
bool configurationHolding(const SystemConfiguration& earlier, const HeldVariables& variables,
                          bool simulatedSensors, SystemConfiguration& configuration,
                          const KeyTable& keys = configurationKeys());

}  // namespace srx
