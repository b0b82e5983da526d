#pragma once

#include <cstdint>
#include <string>

#include "config/ConfigurationKeys.h"
#include "config/SystemConfiguration.h"

namespace srx {

// What the check knows besides the configuration. The sensors are checked with simulated sensors
// too, so that a rehearsal refuses what the real system would.
struct CheckScope {
    // The parameters version the controller answered. Not known before the controller was asked
    // (a file is judged before anything is sent), nor for a controller that did not answer.
    bool controllerPvKnown = false;
    uint32_t controllerPv = 0;
};

// Everything about a configuration that can be judged before anything is written, as an apply
// judges it: every member's type, range and grid, the enumeration names, texts without control
// characters, the members required at the configuration's parameters version, those it would not
// write, the count and ids of the sensors, and, once the controller's version is known, what
// that version would keep and this configuration leaves unwritten. One level-0 line per refusal,
// naming the key and the sensor; true when there is none. After it, the typed reads of the
// configuration raise no type error. A comparison and a report judge the same way, so that no
// configuration an apply would refuse is ever called equal, or drawn.
bool checkConfiguration(const SystemConfiguration& configuration, const CheckScope& scope,
                        const KeyTable& keys = configurationKeys());

// The first member of configuration that a controller's parameters version decides, as a refusal
// names it ("\"country\"", "sensor 2 \"fov\""), or empty: what cannot be compared with, or written
// to, a controller that does not say its version (a pre-production one, or an answer lost).
std::string versionDecidedMember(const SystemConfiguration& configuration,
                                 const KeyTable& keys = configurationKeys());

}  // namespace srx
