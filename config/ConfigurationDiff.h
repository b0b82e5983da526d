#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace srx {

// One setting that two configurations hold differently.
struct ConfigurationDifference {
    std::string key;
    uint32_t sensor = 0;      // the sensor's id; 0 for a controller-wide setting
    nlohmann::json expected;  // null where the expected configuration does not hold the key
    nlohmann::json held;      // null where the held configuration does not
};

struct DiffScope {
    // Only the keys the expected configuration holds are compared, and a sensor only when it
    // lists sensors. writtenOnly: only what writing it writes, at its own parameters version
    // (or the held one's, when that is lower: what a read at that version can show):
    // reported-only keys never, the held sensors it does not list neither, with simulated
    // sensors neither the sensors nor "alarm_depth".
    bool writtenOnly = false;
    bool simulatedSensors = false;
    // Also the reported-only keys (versions, serial numbers, "checksum", ...); not with
    // writtenOnly.
    bool reportedKeys = false;
};

// The settings in which held differs from expected, controller-wide first, then by sensor id.
// Both are configurations in their JSON form (SystemConfiguration::toJson), so that numbers are
// compared by value and enumerations by name; a sensor is matched by its "id".
std::vector<ConfigurationDifference> configurationDifferences(const nlohmann::json& expected,
                                                              const nlohmann::json& held,
                                                              const DiffScope& scope);

// "sensor 2 \"x\"" or "\"num_sensors\"".
std::string differenceSubject(const ConfigurationDifference& difference);

}  // namespace srx
