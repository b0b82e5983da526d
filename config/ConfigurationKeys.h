#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "config/ParamRecord.h"

namespace srx {

// Every member a configuration may hold, with what the controller keeps of it: one table for the
// checks before writing, the writing itself, the configuration read, the JSON form, the
// comparisons, the report's rows and the variables' documentation. A new setting is one row here.
enum class KeyKind {
    Number,      // a whole JSON number (a fraction is refused; 100.0 is 100)
    Text,        // a JSON string
    Flag,        // a JSON boolean
    Name,        // one of an enumeration's names
    SensorList,  // the array of sensor objects
};

// How the record keeps a key, and so how its JSON form is written.
enum class Emission {
    Unsigned,            // an unsigned number, when present
    UnsignedNonZero,     // the same, left out when 0 ("param_vers": 0 is no version)
    Signed,              // a signed number ("tilt")
    SignedFromUnsigned,  // kept as the controller's 32 bits, written signed ("masking_enable")
    Text,                // a string, left out when empty
    InvertedFlag,        // kept as 0 for true and 1 for false ("password_set")
    OneIsTrue,           // kept as 1 for true and 0 for false ("acc_enable")
    Name,                // an enumeration name, left out when it names no code
    StoredPlusTwo,       // kept as the JSON value plus 2 ("group")
    Sensors,             // the array of sensor objects
};

// Where the commissioning report shows a key.
enum class ReportTable { None, Controller, Barrier, InputsAndRegional, Sensors };

// A field of one of the controller's numbered variables.
struct VariableField {
    uint8_t index = 0;
    uint8_t shift = 0;
    uint32_t mask = 0xFFFFFFFFu;  // the field's bits, before the shift
};

// How a key's value stands in its field.
enum class Codec {
    None,          // not kept in a variable (versions, serial numbers, texts of the commit)
    Linear,        // field = value / divisor * multiplier + offset, and back
    Code,          // an enumeration name by its code
    OneIsTrue,     // true as 1, false as 0; read back true for 1 only
    FovBit,        // the field of view's bit of a sensor's slot: 50 sets it, 110 clears it
    PasswordFlag,  // read only: 1 while a password is set
};

// The names of one enumeration and their codes.
struct Enumeration {
    const char* accepted;  // "\"a\", \"b\" or \"c\""
    bool (*code)(const std::string& name, uint32_t& code);
    const char* (*name)(uint32_t code);  // the read's name of any code; null: none
    std::vector<const char*> names;      // every name, in the order of their codes
};

struct ConfigurationKey {
    const char* name = "";
    KeyKind kind = KeyKind::Number;
    Emission emission = Emission::Unsigned;
    int64_t min = 0;
    int64_t max = 0;
    uint32_t step = 1;  // the grid the controller stores the value on (1: any whole number)
    // Accepted besides the range when not empty ("50 or 110").
    std::vector<int64_t> choices;
    const Enumeration* enumeration = nullptr;  // Name keys
    // Reported by the configuration read only: never written, so never compared after a write.
    bool reportedOnly = false;
    // Written from this parameters version on; below it the read reports `below` whatever the
    // controller holds (no value for keys the read leaves out).
    uint32_t fromPv = 0;
    bool required = false;  // required from fromPv on
    bool hasBelow = false;
    int64_t below = 0;  // Flag: 1 for true
    // Written only where the sensors are real (not with -mock-sensors).
    bool realSensorsOnly = false;
    // Where the controller keeps it; for a sensor's key, of the sensor with that id.
    bool (*locate)(uint32_t id, VariableField& field) = nullptr;
    Codec codec = Codec::None;
    // A controller-wide key each sensor's variables also carry from copyFromPv on (the
    // sensitivities in each sensor's field-of-view slot), as its code plus copyOffset.
    bool (*sensorCopy)(uint32_t id, VariableField& field) = nullptr;
    uint32_t copyFromPv = 0;
    int32_t copyOffset = 0;
    uint32_t divisor = 1;
    uint32_t multiplier = 1;
    int32_t offset = 0;
    // For people: what it is, its unit, and the unit of the variable's field where that differs.
    const char* label = "";
    const char* unit = "";
    const char* fieldUnit = "";
    // What a host should know of it beyond its type and range, for the schemas; and, for a text,
    // the most bytes the controller keeps of it (0: no limit).
    const char* note = "";
    uint32_t maxBytes = 0;
    ReportTable report = ReportTable::None;
};

// The keys of a configuration: the controller-wide ones and those of one sensor, in the order
// the configuration read asks for them, which is also the order an apply writes them. The
// program has one (configurationKeys()); everything that walks the keys takes the table it walks,
// so that a table with one more key can be tried before it is written into the program.
struct KeyTable {
    std::vector<ConfigurationKey> controller;
    std::vector<ConfigurationKey> sensor;
    const ConfigurationKey* findController(const std::string& name) const;
    const ConfigurationKey* findSensor(const std::string& name) const;
};

const KeyTable& configurationKeys();

// The program's table, by part.
const std::vector<ConfigurationKey>& controllerKeys();
const std::vector<ConfigurationKey>& sensorKeys();
const ConfigurationKey* findControllerKey(const std::string& name);
const ConfigurationKey* findSensorKey(const std::string& name);

// Whether the key is written into the controller at parameters version pv.
bool writtenAt(const ConfigurationKey& key, uint32_t pv);
// Whether the configuration read reads it from the controller at pv (otherwise it reports
// `below`, or leaves the key out).
bool readAt(const ConfigurationKey& key, uint32_t pv);

// The variables the configuration keeps at parameters version pv (six sensors' worth), each
// once, in increasing order; the password flag, which only the controller sets, is not one.
std::vector<uint8_t> configurationVariables(uint32_t pv,
                                            const KeyTable& keys = configurationKeys());

// A value's field, and a field's value, through the key's codec. encodeField gives false for a
// value the codec cannot hold (the checks refuse those first).
bool encodeField(const ConfigurationKey& key, const nlohmann::json& value, uint32_t& field);
nlohmann::json decodeField(const ConfigurationKey& key, uint32_t field);
// What the field holds in the key's unit, exactly where the key's own value is coarser (a
// restart time-out of 8999 ms is 8.999 s; a sensitivity code no name stands for is its code).
nlohmann::json exactFieldValue(const ConfigurationKey& key, uint32_t field);

// A key's JSON form from a record (false where the record does not hold it, or holds what the
// JSON form leaves out), and the JSON form stored in a record as the record keeps it (a group
// plus 2, the password flag inverted, the acc flag as 1 or 0). Not for "sensors". emitKey raises
// the library's type error where the record holds a value of another JSON type.
bool emitKey(const ConfigurationKey& key, const ParamRecord& record, nlohmann::json& value);
void storeKey(const ConfigurationKey& key, const nlohmann::json& value, ParamRecord& record);

// The first member of a configuration object (or of one of its sensor objects) that no key
// names, as "member "x"" or "member "x" of sensor 2"; false when there is none. Looks only at
// names: values and shapes are the checks' (a sensor that is not an object is passed over).
bool findUnknownConfigurationMember(const nlohmann::json& configuration, std::string& where,
                                    const KeyTable& keys = configurationKeys());

}  // namespace srx
