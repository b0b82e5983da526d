/*
 * Lists where a controller differs from an expected configuration, drawing on two sources.
 * Identity, reported settings and sensor ids are compared between the JSON forms of both sides,
 * while the settings are compared by planning the writes of the expected configuration and looking
 * for the fields the held variables do not match. The differences come out in that order, and a
 * sensor known to one side only is noted before the fields are visited so that its settings are
 * not listed too. Comparing a read with itself through the same path shows what the read failed to
 * express.
 */
#include "config/ConfigurationDiff.h"

#include <map>
#include <set>

#include "config/ConfigurationKeys.h"
#include "config/ConfigurationWrites.h"

namespace srx {

namespace {

using Json = nlohmann::json;

// A null that member can return by reference. A key that is present but null therefore looks the
// same as a missing one.
const Json kAbsent;

// The reference points into object, which must outlive it.
const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return kAbsent;
    }
    const auto it = object.find(key);
    return it == object.end() ? kAbsent : *it;
}

// The sensors of a configuration's JSON form by id; elements without a whole "id" are left out.
std::map<uint32_t, const Json*> sensorsById(const Json& configuration) {
    // The pointers refer to elements of configuration, so it must stay alive and unchanged while
    // the map is used. When an id occurs twice, emplace keeps the first element.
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

// Who a device is: its serial number, revisions and (the controller's) parameters version.
bool isIdentity(const ConfigurationKey& key) {
    static const std::set<std::string> kIdentity = {"controller_id", "serial_number",
                                                    "firmware_vers", "hardware_vers", "param_vers"};
    return kIdentity.count(key.name) != 0;
}

// The reported-only settings a read shows of what the controller holds.
bool isReportedSetting(const ConfigurationKey& key) {
    static const std::set<std::string> kShown = {"password_set", "scan_depth", "prealarm_depth"};
    return kShown.count(key.name) != 0;
}

// Judges only what want names. A key that want has and have lacks is a difference with a null held
// side; the reverse is passed over.
void compareReported(const std::vector<ConfigurationKey>& keys, const Json& want, const Json& have,
                     uint32_t sensor, const DiffScope& scope,
                     std::vector<ConfigurationDifference>& out) {
    for (const ConfigurationKey& key : keys) {
        const bool identity = isIdentity(key);
        // Identity keys are compared whatever the scope says; the other reported settings need
        // scope.reportedKeys.
        if (!identity && !(scope.reportedKeys && isReportedSetting(key))) {
            continue;
        }
        const Json& a = member(want, key.name);
        const Json& b = member(have, key.name);
        if (!a.is_null() && a != b) {
            out.push_back(ConfigurationDifference{key.name, sensor, a, b, identity});
        }
    }
}

// The value a field difference shows for the controller: exactly what it holds (8.999 where the
// read shows 8 s; the code no name stands for where the read names another).
Json heldValue(const PlannedField& planned, uint32_t field) {
    const ConfigurationKey& key = *planned.key;
    uint32_t value = field;
    if (planned.copy) {
        // A copied field carries the setting shifted by copyOffset, so the shift is taken off
        // before the value is shown: with an offset of 1, a field of 5 shows as 4. The subtraction
        // is done in 64 bits so that it starts from the full unsigned field value.
        value = static_cast<uint32_t>(static_cast<int64_t>(field) - key.copyOffset);
    }
    return exactFieldValue(key, value);
}

}  // namespace

// Turns the held side into JSON with the same key table, so that both sides use the same names,
// and leaves the comparison to the other overload.
std::vector<ConfigurationDifference> configurationDifferences(const SystemConfiguration& expected,
                                                              const SystemConfiguration& held,
                                                              const HeldVariables& variables,
                                                              const DiffScope& scope,
                                                              const KeyTable& keys) {
    Json have;
    held.toJson(have, keys);
    return configurationDifferences(expected, have, variables, scope, keys);
}

std::vector<ConfigurationDifference> configurationDifferences(const SystemConfiguration& expected,
                                                              const nlohmann::json& have,
                                                              const HeldVariables& variables,
                                                              const DiffScope& scope,
                                                              const KeyTable& keys) {
    std::vector<ConfigurationDifference> out;
    Json want;
    expected.toJson(want, keys);
    // Both maps point into want and have, which live until the function returns.
    const std::map<uint32_t, const Json*> wanted = sensorsById(want);
    const std::map<uint32_t, const Json*> had = sensorsById(have);
    // An expected configuration without "sensors" says nothing about them, so the held ones are
    // not reported as extra.
    const bool sensorsCompared = !scope.simulatedSensors && want.contains("sensors");

    compareReported(keys.controller, want, have, 0, scope, out);
    if (sensorsCompared) {
        for (const auto& s : wanted) {
            const auto h = had.find(s.first);
            // Sensors without a counterpart are left to the id comparison below.
            if (h != had.end()) {
                compareReported(keys.sensor, *s.second, *h->second, s.first, scope, out);
            }
        }
    }

    // A sensor only one side lists is one difference, not one per setting.
    std::set<uint32_t> missing;
    if (sensorsCompared) {
        // The union of both id sets, in ascending order: with 1 and 2 expected and 2 and 3 held,
        // sensors 1 and 3 give one difference each.
        std::set<uint32_t> ids;
        for (const auto& s : wanted) {
            ids.insert(s.first);
        }
        for (const auto& s : had) {
            ids.insert(s.first);
        }
        for (uint32_t id : ids) {
            const bool inExpected = wanted.count(id) != 0;
            const bool inHeld = had.count(id) != 0;
            if (inExpected != inHeld) {
                missing.insert(id);
                out.push_back(ConfigurationDifference{"id", id, inExpected ? Json(id) : Json(),
                                                      inHeld ? Json(id) : Json(), false});
            }
        }
    }
    // The plan is made for the parameters version the expected configuration names, not the one in
    // have.
    const std::vector<PlannedWrite> plan =
        planWrites(expected, expected.getParamVers(), scope.simulatedSensors, keys);
    for (const FieldDifference& d : fieldsNotHeld(plan, variables)) {
        const PlannedField& p = d.planned;
        // Sensor 0 stands for the controller and is never skipped here.
        if (p.sensor != 0 && missing.count(p.sensor) != 0) {
            continue;
        }
        // A copy is a controller-wide setting written into a sensor's field, so its expected value
        // is found at the top level of want, not in the sensor's object.
        const Json& source = p.sensor == 0 || p.copy ? want : *wanted.at(p.sensor);
        const Json& a = member(source, p.key->name);
        // A field without a held value is reported with null on the held side.
        out.push_back(ConfigurationDifference{p.key->name, p.sensor, a,
                                              d.held ? heldValue(p, d.heldValue) : Json(), false});
    }
    return out;
}

std::vector<ConfigurationDifference> settingsTheReadCannotHold(const SystemConfiguration& read,
                                                               const HeldVariables& variables,
                                                               bool simulatedSensors,
                                                               const KeyTable& keys) {
    // Written back, the read would write these otherwise than they are held.
    DiffScope scope;
    scope.simulatedSensors = simulatedSensors;
    // With the read on both sides, identity and sensor ids cancel out. What remains are the fields
    // where writing the read back would give something other than what variables holds.
    std::vector<ConfigurationDifference> out =
        configurationDifferences(read, read, variables, scope, keys);
    // A code no name stands for leaves its key out of the read: nothing would be written back.
    for (const ConfigurationKey& key : keys.controller) {
        VariableField field;
        // Only code settings that this version can read, that have a place in a variable and that
        // the read nevertheless lacks are of interest.
        if (key.codec != Codec::Code || !readAt(key, read.getParamVers()) ||
            !key.locate(0, field) || read.has(key.name)) {
            continue;
        }
        const auto word = variables.find(field.index);
        // If the variable itself was not found, there is no code to show and the key is passed
        // over.
        if (word != variables.end()) {
            // The mask applies after the shift: a word of 0x35 with shift 4 and mask 0xF gives
            // code 3.
            out.push_back(ConfigurationDifference{
                key.name, 0, Json(), Json((word->second >> field.shift) & field.mask), false});
        }
    }
    return out;
}

// Names the sensor only when there is one, since 0 means the controller.
std::string differenceSubject(const ConfigurationDifference& difference) {
    const std::string key = "\"" + difference.key + "\"";
    return difference.sensor == 0 ? key : "sensor " + std::to_string(difference.sensor) + " " + key;
}

}  // namespace srx
