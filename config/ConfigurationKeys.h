#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace srx {

// Every member a configuration may hold, with what the controller keeps of it: one table for the
// checks before writing, the refusal of unknown members and the comparison after writing.
enum class KeyKind {
    Number,      // a whole JSON number (a fraction is refused; 100.0 is 100)
    Text,        // a JSON string
    Flag,        // a JSON boolean
    Name,        // one of an enumeration's names
    SensorList,  // the array of sensor objects
};

struct ConfigurationKey {
    const char* name = "";
    KeyKind kind = KeyKind::Number;
    int64_t min = 0;
    int64_t max = 0;
    uint32_t step = 1;  // the grid the controller stores the value on (1: any whole number)
    // Reported by the configuration read only: never written, so never compared after a write.
    bool reportedOnly = false;
    // Written from this parameters version on; below it the read reports `below` whatever the
    // controller holds (no value for keys the read leaves out).
    uint32_t fromPv = 0;
    bool required = false;  // required from fromPv on
    bool hasBelow = false;
    int64_t below = 0;  // Flag: 1 for true
    // Name: the accepted names ("a", "b" or "c") and the test of one; Number: the only values
    // accepted besides the range when not empty ("50 or 110").
    const char* accepted = nullptr;
    bool (*isName)(const std::string&) = nullptr;
    std::vector<int64_t> choices;
};

// The controller-wide keys and the keys of one sensor, in the order the configuration read
// reports them.
const std::vector<ConfigurationKey>& controllerKeys();
const std::vector<ConfigurationKey>& sensorKeys();
const ConfigurationKey* findControllerKey(const std::string& name);
const ConfigurationKey* findSensorKey(const std::string& name);

// Whether the key is written into the controller at parameters version pv.
bool writtenAt(const ConfigurationKey& key, uint32_t pv);

// The first member of a configuration object (or of one of its sensor objects) that no key
// names, as "member "x"" or "member "x" of sensor 2"; false when there is none. Looks only at
// names: values and shapes are the checks' (a sensor that is not an object is passed over).
bool findUnknownConfigurationMember(const nlohmann::json& configuration, std::string& where);

}  // namespace srx
