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
    // Only what writing the expected configuration writes, at its own parameters version: the
    // keys it holds, reported-only ones never, with simulated sensors neither the sensors nor
    // "alarm_depth". Otherwise every setting either side holds.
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
