#pragma once

#include "config/SystemConfiguration.h"

namespace srx {

// Every value that applying would write must fit its field: a value that would spill into a
// neighbour's bits, be cut or wrap, a negative value for an unsigned field, and a sensor id
// outside 1..6 are refused with a level-0 line naming the key and the sensor. Checks only what
// the apply would write at the configuration's parameters version. False on the first refusal.
bool checkConfigurationLimits(const SystemConfiguration& configuration, bool simulatedSensors);

}  // namespace srx
