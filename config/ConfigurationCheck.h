#pragma once

#include <cstdint>

#include "config/SystemConfiguration.h"

namespace srx {

// What the check knows besides the configuration. The sensors are checked with simulated sensors
// too, so that a rehearsal refuses what the real system would.
struct CheckScope {
    // The parameters version the controller answered; unknown for a pre-production controller,
    // which leaves the configuration's own "param_vers" to decide.
    bool controllerPvKnown = false;
    uint32_t controllerPv = 0;
    // False for a configuration that is only compared or drawn: its values are judged (types,
    // ranges, grids, names), not what writing it would need.
    bool toWrite = true;
};

// Everything about a configuration that can be judged without the controller, before anything is
// written: every member's type, range and grid, the enumeration names, the members required at
// the configuration's parameters version and those it would not write, the count and ids of the
// sensors. One level-0 line per refusal, naming the key and the sensor; true when there is none.
// After it, the typed reads of the configuration raise no type error.
bool checkConfiguration(const SystemConfiguration& configuration, const CheckScope& scope);

}  // namespace srx
