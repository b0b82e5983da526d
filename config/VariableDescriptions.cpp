#include "config/VariableDescriptions.h"

#include <cctype>
#include <map>
#include <vector>

#include "config/ConfigurationKeys.h"
#include "util/JsonText.h"

namespace srx {

namespace {

// One field of a variable: the key it carries, for which sensor (0: controller-wide), and
// whether it is a sensor's copy of a controller-wide key.
struct Field {
    // Points into a key table and is used after the loop that stored it, so the table's entries
    // must outlive the Field.
    const ConfigurationKey* key;
    uint32_t sensor;
    bool copy;
    // The mask applies after the shift, so it is written right-aligned: bits 31..21 are shift 21
    // with mask 0x7FF.
    VariableField where;
};

// Every field of every variable, by variable, in the key table's order.
std::map<uint8_t, std::vector<Field>> fieldsByVariable() {
    std::map<uint8_t, std::vector<Field>> fields;
    for (const ConfigurationKey& key : controllerKeys()) {
        VariableField where;
        // A key with no locate function, or whose locate returns false, gives no field.
        if (key.locate != nullptr && key.locate(0, where)) {
            fields[where.index].push_back(Field{&key, 0, false, where});
        }
    }
    // Controller-wide fields are already in, so they come first in each variable. Then each sensor
    // adds its own keys followed by its copies, which keeps the fields of a shared variable in
    // sensor order.
    for (uint32_t id = 1; id <= 6; ++id) {
        for (const ConfigurationKey& key : sensorKeys()) {
            VariableField where;
            if (key.locate != nullptr && key.locate(id, where)) {
                fields[where.index].push_back(Field{&key, id, false, where});
            }
        }
        for (const ConfigurationKey& key : controllerKeys()) {
            VariableField where;
            if (key.sensorCopy != nullptr && key.sensorCopy(id, where)) {
                // The key is a controller-wide one although the sensor is not 0; the copy flag
                // makes the later functions use copyOffset and copyFromPv.
                fields[where.index].push_back(Field{&key, id, true, where});
            }
        }
    }
    return fields;
}

std::string lowerFirst(std::string text) {
    if (!text.empty()) {
        // The cast to unsigned char is needed because tolower is undefined for a negative char,
        // which a non-ASCII first byte can be.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// "restart time-out", "x of sensor 2", "barrier sensitivity of sensor 2".
std::string fieldName(const Field& f) {
    return lowerFirst(f.key->label) +
           (f.sensor != 0 ? " of sensor " + std::to_string(f.sensor) : std::string());
}

// A number with its unit: "1450 mm", "5 (1/1024 turn)" for a unit that is a fraction.
std::string withUnit(const std::string& number, const char* unit) {
    if (unit[0] == '\0') {
        return number;
    }
    return std::isdigit(static_cast<unsigned char>(unit[0])) ? number + " × " + unit
                                                             : number + " " + unit;
}

std::string shown(const nlohmann::json& value) {
    return value.is_string() ? "\"" + value.get<std::string>() + "\"" : dumpCompact(value);
}

// What one field holds: "8000 ms (8 s)", "102 (\"normal\")", "1 (true)".
std::string fieldValue(const Field& f, uint32_t raw) {
    const ConfigurationKey& key = *f.key;
    if (f.copy) {
        const uint32_t code = static_cast<uint32_t>(static_cast<int64_t>(raw) - key.copyOffset);
        const char* name = key.enumeration->name(code);
        uint32_t back = 0;
        const bool named = name != nullptr && key.enumeration->code(name, back) && back == code;
        return std::to_string(raw) + " (" + (named ? "\"" + std::string(name) + "\"" : "no name") +
               ")";
    }
    switch (key.codec) {
        case Codec::Linear: {
            const std::string value = dumpCompact(exactFieldValue(key, raw));
            if (key.divisor > 1 || key.multiplier > 1) {
                return withUnit(std::to_string(raw), key.fieldUnit) + " (" +
                       withUnit(value, key.unit) + ")";
            }
            if (key.offset != 0) {
                return withUnit(value, key.unit) + " (kept as " + std::to_string(raw) + ")";
            }
            return withUnit(value, key.unit);
        }
        case Codec::Code: {
            const nlohmann::json exact = exactFieldValue(key, raw);
            return std::to_string(raw) + " (" + (exact.is_string() ? shown(exact) : "no name") +
                   ")";
        }
        case Codec::OneIsTrue:
            return std::to_string(raw) + (raw == 1 ? " (true)" : " (false)");
        case Codec::PasswordFlag:
            // Written, it changes nothing: the controller sets it as it sets a password.
            return std::to_string(raw) + (raw == 1 ? " (true" : " (false") +
                   "; only the controller sets it)";
        case Codec::FovBit:
            return std::to_string(raw) + " (" + shown(decodeField(key, raw)) + " " + key.unit + ")";
        case Codec::None:
            break;
    }
    return std::to_string(raw);
}

// "31..21", or "all" for the whole word.
std::string bitsOf(const VariableField& where) {
    if (where.mask == 0xFFFFFFFFu) {
        return "all";
    }
    int width = 0;
    // Counts the mask's ones from bit 0 up and stops at the first zero, so the mask has to be
    // unbroken. Shift 21 with mask 0x7FF gives width 11 and "31..21"; a one-bit mask gives a
    // single number. The width test comes first because shifting a 32-bit word by 32 is undefined.
    while (width < 32 && ((where.mask >> width) & 1u) != 0) {
        ++width;
    }
    const int low = where.shift;
    const int high = where.shift + width - 1;
    return high == low ? std::to_string(low) : std::to_string(high) + ".." + std::to_string(low);
}

// An enumeration's codes with their names: "100 very-high, 101 high, 102 normal".
std::string codes(const Enumeration& e) {
    std::string text;
    // Codes are found by trying 0 to 255, so a larger one would not be listed. The way back from
    // name to code drops those that merely share another code's name.
    for (uint32_t code = 0; code < 256; ++code) {
        const char* name = e.name(code);
        uint32_t back = 0;
        if (name != nullptr && e.code(name, back) && back == code) {
            text += (text.empty() ? "" : ", ") + std::to_string(code) + " " + name;
        }
    }
    return text;
}

// How the field holds the key's value, in words.
std::string kept(const Field& f) {
    const ConfigurationKey& key = *f.key;
    if (f.copy) {
        return "its code" +
               (key.copyOffset == 0
                    ? std::string()
                    : std::string(key.copyOffset < 0 ? " - " : " + ") +
                          std::to_string(key.copyOffset < 0 ? -key.copyOffset : key.copyOffset)) +
               " (" + codes(*key.enumeration) + ")";
    }
    switch (key.codec) {
        case Codec::Linear: {
            // The terms appear in the order divide, multiply, add, and those without effect are
            // left out: a multiplier of 1000 alone gives "value × 1000".
            std::string text = "value";
            if (key.divisor > 1) {
                text += " / " + std::to_string(key.divisor);
            }
            if (key.multiplier > 1) {
                text += " × " + std::to_string(key.multiplier);
            }
            if (key.offset != 0) {
                text += " + " + std::to_string(key.offset);
            }
            return text;
        }
        case Codec::Code:
            return "its code (" + codes(*key.enumeration) + ")";
        case Codec::OneIsTrue:
            return "1 for true, 0 for false";
        case Codec::PasswordFlag:
            return "1 while a password is set (read only)";
        case Codec::FovBit:
            return "1 for 50, 0 for 110";
        case Codec::None:
            break;
    }
    return "";
}

std::string rangeOf(const ConfigurationKey& key) {
    // The order of these tests decides the text: an enumeration or a flag states its values even
    // when it is read only, while a read-only number gets an empty cell.
    if (key.enumeration != nullptr) {
        return key.enumeration->accepted;
    }
    if (key.kind == KeyKind::Flag) {
        return "true or false";
    }
    if (key.reportedOnly) {
        return "";
    }
    // Listed choices take precedence over min and max: 50 and 110 give "50 or 110".
    if (!key.choices.empty()) {
        std::string text;
        for (size_t i = 0; i < key.choices.size(); ++i) {
            text += (i == 0 ? "" : " or ") + std::to_string(key.choices[i]);
        }
        return text;
    }
    std::string text = std::to_string(key.min) + " to " + std::to_string(key.max);
    if (key.step > 1) {
        text += " in steps of " + std::to_string(key.step);
    }
    return text;
}

}  // namespace

std::string describeVariable(uint8_t index, uint32_t value) {
    const std::map<uint8_t, std::vector<Field>> fields = fieldsByVariable();
    const auto it = fields.find(index);
    // Empty text tells the caller that no key uses this variable.
    if (it == fields.end()) {
        return "";
    }
    std::string text;
    for (const Field& f : it->second) {
        // Shifted down first, then masked: with shift 21 and mask 0x7FF, the word 0x00600000 gives
        // 3.
        const uint32_t raw = (value >> f.where.shift) & f.where.mask;
        text += (text.empty() ? "" : "; ") + fieldName(f) + ": " + fieldValue(f, raw);
    }
    return text;
}

std::string variablesDocument() {
    std::string md =
        "# The controller variables the configuration uses\n\n"
        "Generated from the key table (`config/ConfigurationKeys.cpp`); the test suite holds this "
        "file equal to it, and `scripts/regenerate.sh` writes it again after a change to the "
        "table.\n\n"
        "Each row is one field of a variable: its bits (31 is the most significant; \"all\" is "
        "the whole 32-bit word), the configuration key it carries (of which sensor), how the "
        "field holds the key's value, the key's unit (and the field's, where it differs), the "
        "values the key accepts, and the parameters version it is written from. A variable "
        "written whole holds 0 in the bits no field names; the slots of 45, 46 and 49 and the "
        "tilts of 47 and 48 hold fields of several sensors, so an apply changes only its "
        "sensor's bits. `-g` and `-s` name a variable's fields on a second line, e.g. "
        "`restart time-out: 8000 ms (8 s)`.\n\n"
        "| variable | bits | key | field holds | unit | accepted | written from version |\n"
        "| --- | --- | --- | --- | --- | --- | --- |\n";
    for (const auto& variable : fieldsByVariable()) {
        for (const Field& f : variable.second) {
            const ConfigurationKey& key = *f.key;
            const std::string subject =
                "`" + std::string(key.name) + "`" +
                (f.sensor != 0 ? " of sensor " + std::to_string(f.sensor) : std::string());
            std::string unit = key.unit;
            if (key.fieldUnit[0] != '\0') {
                unit += std::string(unit.empty() ? "" : ", ") + "field in " + key.fieldUnit;
            }
            const uint32_t from = f.copy ? key.copyFromPv : key.fromPv;
            md += "| " + std::to_string(variable.first) + " | " + bitsOf(f.where) + " | " +
                  subject + (f.copy ? " (the sensor's copy)" : "") + " | " + kept(f) + " | " +
                  unit + " | " + rangeOf(key) + " | " +
                  (key.reportedOnly ? std::string("read only") : std::to_string(from)) + " |\n";
        }
    }
    return md;
}

}  // namespace srx
