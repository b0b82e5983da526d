/*
 * Makes whole controller configurations out of the key table, with the same values on every run.
 * configurationFromTable lets addKeys pick the keys that apply at a version, for the controller
 * and then for each sensor, and valueOf chooses each value by kind and edge. readBackOf turns a
 * sent value into the one to expect from a read.
 */
#include "harness/TableConfigurations.h"

#include <map>
#include <string>
#include <vector>

namespace srx {
namespace sim {

namespace {

using Json = nlohmann::json;

// A fixed spread over a range: the same configuration every run (FNV-1a of the key and id).
uint64_t spread(const std::string& name, uint32_t id) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name + "/" + std::to_string(id)) {
        // Without the cast, a byte above 127 would be extended by its sign where char is signed,
        // and the values would depend on the platform.
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return h;
}

// Division rounds towards zero, so a negative value off the grid needs one step more: for -7 and
// step 5, q is -1, -5 is too high, and the result is -10. The step must be above zero.
int64_t floorTo(int64_t value, int64_t step) {
    const int64_t q = value / step;
    return (q * step > value ? q - 1 : q) * step;
}

// Values worth a try that a spread would hardly meet.
bool hinted(const std::string& name, uint32_t id, Json& value) {
    static const std::map<std::string, std::vector<int64_t>> kHints = {
        // Kept plus 2 modulo 2^32: 4294967294 and 4294967295 are kept as 0 and 1.
        {"group", {4294967294ll, 4294967295ll, 0, 7, 1, 4294967293ll}},
        // Read back signed.
        {"masking_enable", {-1}},
    };
    const auto it = kHints.find(name);
    if (it == kHints.end()) {
        return false;
    }
    // The controller (id 0) takes the first value; sensors go through the list in turn, so with
    // six values sensor 7 takes the first again.
    value = it->second[id == 0 ? 0 : (id - 1) % it->second.size()];
    return true;
}

Json valueOf(const ConfigurationKey& key, uint32_t id, Edge edge) {
    const uint64_t h = spread(key.name, id);
    Json hint;
    if (edge == Edge::Mixed && hinted(key.name, id, hint)) {
        return hint;
    }
    switch (key.kind) {
        case KeyKind::Number: {
            // A list of choices replaces range and step. Its first and last entries serve as the
            // edges, so its order matters.
            if (!key.choices.empty()) {
                return edge == Edge::Lowest    ? key.choices.front()
                       : edge == Edge::Highest ? key.choices.back()
                                               : key.choices[h % key.choices.size()];
            }
            const int64_t step = key.step;
            // Negating twice rounds the minimum up to the grid. With a range of 3 to 23 and step
            // 5, low is 5 and high is 20, which makes four points: 5, 10, 15 and 20.
            const int64_t low = -floorTo(-key.min, step);
            const int64_t high = floorTo(key.max, step);
            if (edge != Edge::Mixed) {
                return edge == Edge::Lowest ? low : high;
            }
            const uint64_t points = static_cast<uint64_t>((high - low) / step) + 1;
            return low + step * static_cast<int64_t>(h % points);
        }
        case KeyKind::Flag:
            return edge == Edge::Lowest ? false : edge == Edge::Highest ? true : h % 2 == 0;
        case KeyKind::Name: {
            const std::vector<const char*>& names = key.enumeration->names;
            return edge == Edge::Lowest    ? names.front()
                   : edge == Edge::Highest ? names.back()
                                           : names[h % names.size()];
        }
        case KeyKind::Text:
            return key.name;
        case KeyKind::SensorList:
            break;
    }
    return Json();
}

// Every key of one object the table writes at pv (or reports a value for below it).
void addKeys(const std::vector<ConfigurationKey>& keys, uint32_t id, uint32_t pv, Edge edge,
             Json& object) {
    for (const ConfigurationKey& key : keys) {
        if (key.reportedOnly || key.locate == nullptr) {
            continue;
        }
        if (writtenAt(key, pv)) {
            object[key.name] = valueOf(key, id, edge);
        } else if (key.hasBelow) {
            // A flag is turned into true or false, so that its JSON type is the same at every
            // version.
            object[key.name] = key.kind == KeyKind::Flag ? Json(key.below != 0) : Json(key.below);
        }
    }
}

}  // namespace

Json configurationFromTable(const KeyTable& keys, uint32_t pv, int sensors, Edge edge) {
    Json c = Json::object();
    addKeys(keys.controller, 0, pv, edge, c);
    // What the configuration is made of: its version, its count and its sensors' ids.
    if (pv != 0) {
        c["param_vers"] = pv;
    }
    // Set after addKeys, so the count asked for wins over a value from the table.
    c["num_sensors"] = sensors;
    Json list = Json::array();
    for (int id = 1; id <= sensors; ++id) {
        // The double braces make an object with one member, not an array.
        Json s = {{"id", id}};
        addKeys(keys.sensor, static_cast<uint32_t>(id), pv, edge, s);
        list.push_back(s);
    }
    c["sensors"] = list;
    return c;
}

Json readBackOf(const ConfigurationKey& key, const Json& sent) {
    // An unsigned 4294967295 comes back as -1; going through 64 bits lets it be read whole before
    // it is narrowed.
    if (key.emission == Emission::SignedFromUnsigned && sent.is_number()) {
        return static_cast<int32_t>(sent.get<int64_t>());
    }
    return sent;
}

}  // namespace sim
}  // namespace srx
