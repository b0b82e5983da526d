#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "config/ConfigurationKeys.h"
#include "config/ReadConfiguration.h"
#include "config/SystemConfiguration.h"

namespace srx {

// One thing two configurations hold differently.
struct ConfigurationDifference {
    std::string key;
    uint32_t sensor = 0;      // the sensor's id; 0 for the controller
    nlohmann::json expected;  // as the expected configuration says it; null where it does not
    nlohmann::json held;      // as the controller holds it; null where it does not
    // Who the controller or a sensor is (serial number, revisions, parameters version): another
    // device, or another firmware, means validating the system again.
    bool identity = false;
};

struct DiffScope {
    bool simulatedSensors = false;
    // Also the reported-only settings the read shows ("password_set", "scan_depth",
    // "prealarm_depth"); the read's fixed texts ("checksum", "cfg_pc_name",
    // "firmware_updt_timestamp") and "cfg_timestamp", which it never fills, never.
    bool reportedKeys = false;
};

// How the controller differs from an expected configuration (one checkConfiguration accepted):
// first who it is, wherever the expected configuration names it; then every setting as an apply
// of it would write it, variable field by variable field, against the variables the read found
// (a restart time-out of 8999 ms is not the 8 s a file says, though the read shows 8); a
// sensor the controller lists and the configuration does not, or the other way round, is one
// difference of its "id". A held value that reads the same as the expected one, yet is held
// otherwise, is given exactly (8.999, or the code no name stands for).
std::vector<ConfigurationDifference> configurationDifferences(
    const SystemConfiguration& expected, const SystemConfiguration& held,
    const HeldVariables& variables, const DiffScope& scope,
    const KeyTable& keys = configurationKeys());

// The same, with the held side in its JSON form: of it only who the devices are and the ids of
// the sensors are compared (the settings come from variables).
std::vector<ConfigurationDifference> configurationDifferences(
    const SystemConfiguration& expected, const nlohmann::json& held, const HeldVariables& variables,
    const DiffScope& scope, const KeyTable& keys = configurationKeys());

// What a configuration read from the controller cannot hold of what the controller holds: a
// restart time-out that is not whole seconds, a code no name stands for, a sensor's
// sensitivities other than the controller-wide ones. expected is what the read says (null where
// it leaves the key out), held what the controller holds. Saved and loaded again, the
// configuration would change these.
std::vector<ConfigurationDifference> settingsTheReadCannotHold(
    const SystemConfiguration& read, const HeldVariables& variables, bool simulatedSensors,
    const KeyTable& keys = configurationKeys());

// "sensor 2 \"x\"" or "\"num_sensors\"".
std::string differenceSubject(const ConfigurationDifference& difference);

}  // namespace srx
