#pragma once

#include <cstdint>
#include <string>

#include "config/SystemConfiguration.h"

namespace srx {

class ComManager;

// "high.low" of a 32-bit revision word, both halves unsigned.
std::string formatRevision(uint32_t revision);

// The sample configuration that mock mode reports.
SystemConfiguration mockConfiguration();

// Reads the system configuration from the controller (or the mock sample) into configuration.
// False, with configuration left as it was, when a read the configuration cannot do without
// failed.
bool readConfiguration(bool mock, bool simulatedSensors, SystemConfiguration& configuration,
                       ComManager& link);

}  // namespace srx
