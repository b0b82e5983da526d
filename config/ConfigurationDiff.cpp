#include "config/ConfigurationDiff.h"

#include <algorithm>
#include <map>

#include "config/ConfigurationKeys.h"

namespace srx {

namespace {

using Json = nlohmann::json;

const Json kAbsent;

const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return kAbsent;
    }
    const auto it = object.find(key);
    return it == object.end() ? kAbsent : *it;
}

bool compared(const ConfigurationKey& key, const Json& expected, uint32_t pv,
              const DiffScope& scope) {
    if (key.kind == KeyKind::SensorList) {
        return false;  // sensor by sensor
    }
    if (member(expected, key.name).is_null()) {
        return false;  // what the expected configuration does not say is not compared
    }
    if (scope.writtenOnly) {
        return writtenAt(key, pv);
    }
    return !key.reportedOnly || scope.reportedKeys;
}

void compareMembers(const std::vector<ConfigurationKey>& keys, const Json& expected,
                    const Json& held, uint32_t sensor, uint32_t pv, const DiffScope& scope,
                    std::vector<ConfigurationDifference>& out) {
    for (const ConfigurationKey& key : keys) {
        if (!compared(key, expected, pv, scope) || std::string(key.name) == "id") {
            continue;
        }
        if (sensor == 0 && scope.writtenOnly && scope.simulatedSensors &&
            std::string(key.name) == "alarm_depth") {
            continue;
        }
        const Json& a = member(expected, key.name);
        const Json& b = member(held, key.name);
        if (a != b) {
            out.push_back(ConfigurationDifference{key.name, sensor, a, b});
        }
    }
}

uint32_t versionOf(const Json& configuration) {
    const Json& value = member(configuration, "param_vers");
    return value.is_number() ? value.get<uint32_t>() : 0;
}

// The sensors of a configuration by id; elements without a whole "id" are left out.
std::map<uint32_t, const Json*> sensorsById(const Json& configuration) {
    std::map<uint32_t, const Json*> sensors;
    const Json& list = member(configuration, "sensors");
    if (!list.is_array()) {
        return sensors;
    }
    for (const Json& sensor : list) {
        const Json& id = member(sensor, "id");
        if (id.is_number_unsigned() || id.is_number_integer()) {
            sensors.emplace(id.get<uint32_t>(), &sensor);
        }
    }
    return sensors;
}

}  // namespace

std::vector<ConfigurationDifference> configurationDifferences(const Json& expected,
                                                              const Json& held,
                                                              const DiffScope& scope) {
    std::vector<ConfigurationDifference> out;
    uint32_t pv = versionOf(expected);
    if (scope.writtenOnly) {
        // A read shows only what the held configuration's version reads: a controller that does
        // not say its version (read as 0) cannot show what a higher one wrote.
        pv = std::min(pv, versionOf(held));
    }
    compareMembers(controllerKeys(), expected, held, 0, pv, scope, out);
    if (scope.writtenOnly && scope.simulatedSensors) {
        return out;
    }
    const std::map<uint32_t, const Json*> want = sensorsById(expected);
    const std::map<uint32_t, const Json*> have = sensorsById(held);
    std::map<uint32_t, bool> ids;
    for (const auto& s : want) {
        ids[s.first] = true;
    }
    // Sensors the controller lists beyond the expected ones differ, unless nothing was said of
    // sensors at all.
    if (!scope.writtenOnly && !member(expected, "sensors").is_null()) {
        for (const auto& s : have) {
            ids[s.first] = true;
        }
    }
    for (const auto& entry : ids) {
        const uint32_t id = entry.first;
        const auto a = want.find(id);
        const auto b = have.find(id);
        if (a == want.end() || b == have.end()) {
            // One side has no such sensor: that is the one difference to say.
            out.push_back(ConfigurationDifference{"id", id, a == want.end() ? Json() : Json(id),
                                                  b == have.end() ? Json() : Json(id)});
            continue;
        }
        compareMembers(sensorKeys(), *a->second, *b->second, id, pv, scope, out);
    }
    return out;
}

std::string differenceSubject(const ConfigurationDifference& difference) {
    const std::string key = "\"" + difference.key + "\"";
    return difference.sensor == 0 ? key : "sensor " + std::to_string(difference.sensor) + " " + key;
}

}  // namespace srx
