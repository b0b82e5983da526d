/*
 * Turns a key table into JSON schema fragments and a Markdown table, and puts them into document
 * texts handed in by the caller. Each key becomes one small schema, these are gathered into
 * objects or name lists in table order, and the result replaces a member that must already exist
 * in the parsed file. The Markdown list takes the place of what stands between two marker lines.
 * Both text functions set their output only on success and the error only on failure. The ordered
 * JSON type keeps hand-written members in their order.
 */
#include "config/ConfigurationSchema.h"

#include <cstdint>

#include "config/VariableMap.h"

namespace srx {

namespace {

using Schema = nlohmann::ordered_json;

Schema keySchema(const ConfigurationKey& key) {
    Schema s = Schema::object();
    switch (key.kind) {
        case KeyKind::Number:
            // A key with choices gets the enum alone, without type or range. The break leaves only
            // the switch, so the note below is still added.
            if (!key.choices.empty()) {
                s["enum"] = key.choices;
                break;
            }
            s["type"] = "integer";
            if (key.emission == Emission::SignedFromUnsigned) {
                // Taken as any 32 bits, given back signed: a read never shows more.
                s["minimum"] = INT32_MIN;
                s["maximum"] = INT32_MAX;
            } else {
                // A version 0 is no version: the key is left out.
                s["minimum"] =
                    key.emission == Emission::UnsignedNonZero && key.min < 1 ? 1 : key.min;
                s["maximum"] = key.max;
            }
            // A multipleOf counts from zero: with a step of 5 it admits 0, 5 and 10 whatever the
            // minimum. JSON Schema requires it to be above zero, and 1 would say nothing more than
            // integer does.
            if (key.step > 1) {
                s["multipleOf"] = key.step;
            }
            break;
        case KeyKind::Text:
            // An empty text is left out of the JSON form.
            s["type"] = "string";
            s["minLength"] = 1;
            // A maxBytes of 0 means the schema states no upper length.
            if (key.maxBytes != 0) {
                s["maxLength"] = key.maxBytes;
            }
            break;
        case KeyKind::Flag:
            s["type"] = "boolean";
            break;
        case KeyKind::Name:
            // The enumeration is followed without a check, so a key of this kind must have one.
            s["enum"] = key.enumeration->names;
            break;
        case KeyKind::SensorList:
            s["type"] = "array";
            s["maxItems"] = var::kMaxSensors;
            // The reference resolves only in a file that defines $defs/sensor, which is why that
            // definition is written along with the properties. The double braces make an object of
            // one pair; single braces would make an array of two strings.
            s["items"] = {{"$ref", "#/$defs/sensor"}};
            break;
    }
    if (key.note[0] != '\0') {
        s["description"] = key.note;
    }
    return s;
}

// Members stand in the order of the table, so moving a key there moves it in the schema too.
Schema propertiesOf(const std::vector<ConfigurationKey>& keys) {
    Schema properties = Schema::object();
    for (const ConfigurationKey& key : keys) {
        properties[key.name] = keySchema(key);
    }
    return properties;
}

Schema namesOf(const std::vector<ConfigurationKey>& keys) {
    Schema names = Schema::array();
    for (const ConfigurationKey& key : keys) {
        names.push_back(key.name);
    }
    return names;
}

// The member at path, which must be an object; null when a step is missing.
Schema* objectAt(Schema& root, const std::vector<const char*>& path) {
    Schema* at = &root;
    for (const char* step : path) {
        // The test comes before the index because operator[] on a non-const object would insert a
        // missing member, and a wrong path would then change the document instead of failing.
        if (!at->is_object() || !at->contains(step)) {
            return nullptr;
        }
        at = &(*at)[step];
    }
    return at->is_object() ? at : nullptr;
}

// One replacement in a parsed schema. An empty path means the root object itself.
struct Place {
    std::vector<const char*> path;  // the object whose member is replaced
    const char* member;
    Schema value;
};

// Both markers are searched for as exact text, newline included, so a change to either wording
// here must be made in the document as well.
const char* const kListStart =
    "<!-- The list below is made from the key table by scripts/regenerate.sh. -->\n";
const char* const kListEnd = "<!-- End of the list made from the key table. -->\n";

// "from version 3", "not written to a variable" (reported, or carried by the commit), or
// nothing for a key written at every version.
std::string writtenFrom(const ConfigurationKey& key) {
    // Tested first, so a key that is only reported never shows a version, even if its fromPv is
    // set.
    if (key.reportedOnly) {
        return "not written to a variable";
    }
    return key.fromPv == 0 ? std::string() : "from version " + std::to_string(key.fromPv);
}

// The owner goes before the backquoted name, so a sensor's key reads as sensor followed by its
// name, while a controller key has nothing in front.
std::string memberRows(const std::vector<ConfigurationKey>& keys, const char* owner) {
    std::string rows;
    for (const ConfigurationKey& key : keys) {
        rows += std::string("| ") + owner + "`" + key.name + "` | " + key.label + " | " + key.unit +
                " | " + writtenFrom(key) + " |\n";
    }
    return rows;
}

}  // namespace

Schema configurationPropertiesSchema(const KeyTable& keys) {
    return propertiesOf(keys.controller);
}

// With additionalProperties false, a sensor member that is not in the table is refused.
Schema sensorSchema(const KeyTable& keys) {
    return Schema{{"type", "object"},
                  {"additionalProperties", false},
                  {"properties", propertiesOf(keys.sensor)}};
}

const std::vector<std::string>& schemasWithConfiguration() {
    static const std::vector<std::string> names = {"configuration.schema.json", "reply.schema.json",
                                                   "request.schema.json"};
    return names;
}

bool withConfigurationPart(const std::string& name, const std::string& text, std::string& out,
                           std::string& error, const KeyTable& keys) {
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // catches together with valid JSON that is not an object.
    Schema root = Schema::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        error = name + " is not a JSON object";
        return false;
    }
    std::vector<Place> places;
    int indent = 2;
    if (name == "configuration.schema.json") {
        // The whole file is a configuration: a saved one.
        places = {{{}, "properties", configurationPropertiesSchema(keys)},
                  {{"$defs"}, "sensor", sensorSchema(keys)}};
    } else if (name == "reply.schema.json") {
        places = {{{"$defs", "configuration"}, "properties", configurationPropertiesSchema(keys)},
                  {{"$defs"}, "sensor", sensorSchema(keys)}};
    } else if (name == "request.schema.json") {
        // A request's configuration is judged by its members' names only; the values are the
        // program's to judge, with the reasons a schema cannot give.
        indent = 4;
        places = {{{"$defs", "configuration", "propertyNames"}, "enum", namesOf(keys.controller)},
                  {{"$defs", "configuration", "properties", "sensors", "items", "propertyNames"},
                   "enum",
                   namesOf(keys.sensor)}};
    } else {
        error = name + " holds no configuration";
        return false;
    }
    // Replacing an existing member keeps its position in the ordered object. A missing one is an
    // error and is not added, and since the edits are made on the parsed copy, a failure at the
    // second place leaves out untouched by the first.
    for (Place& place : places) {
        Schema* object = objectAt(root, place.path);
        if (object == nullptr || !object->contains(place.member)) {
            error = name + " has no \"" + place.member + "\" where the configuration's goes";
            return false;
        }
        (*object)[place.member] = std::move(place.value);
    }
    // The whole document is serialised again, so hand-written parts keep their content and order
    // but take their whitespace from this indent.
    out = root.dump(indent) + "\n";
    return true;
}

bool withConfigurationMembers(const std::string& text, std::string& out, std::string& error,
                              const KeyTable& keys) {
    const size_t start = text.find(kListStart);
    // The search for the end begins at the start marker, so an end marker standing earlier is not
    // taken. A missing start is passed on as npos, and one test covers both cases.
    const size_t end = start == std::string::npos ? start : text.find(kListEnd, start);
    if (end == std::string::npos) {
        error = "protocol.md has no list of the configuration members (its marker lines)";
        return false;
    }
    const std::string list = std::string(kListStart) +
                             "\n| member | what it is | unit | written to the controller |\n| --- "
                             "| --- | --- | --- |\n" +
                             memberRows(keys.controller, "") + memberRows(keys.sensor, "sensor ") +
                             "\n";
    // The list brings its own start marker, while the end marker comes from the kept tail. Both
    // survive, so a second run finds them and gives the same text.
    out = text.substr(0, start) + list + text.substr(end);
    return true;
}

}  // namespace srx
