#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "config/ConfigurationKeys.h"

namespace srx {

// The configuration's part of the JSON schemas in docs/schema, made from the key table: what
// each key accepts (its JSON type, its range and grid, its names) and the sensor object. The
// rest of each schema is written by hand; scripts/regenerate.sh writes this part into the files
// and the test suite holds them equal to it.

// The "properties" of a configuration object, one a controller-wide key, in the table's order.
nlohmann::ordered_json configurationPropertiesSchema(const KeyTable& keys = configurationKeys());
// The schema of one sensor object.
nlohmann::ordered_json sensorSchema(const KeyTable& keys = configurationKeys());

// The schema files that hold a configuration part, by their names in docs/schema.
const std::vector<std::string>& schemasWithConfiguration();
// The text of the schema file named (one of schemasWithConfiguration) with its configuration
// part made from keys, and everything else as it was. False, with error saying why, when the
// text is not that schema (not JSON, or without the place the part goes).
bool withConfigurationPart(const std::string& name, const std::string& text, std::string& out,
                           std::string& error, const KeyTable& keys = configurationKeys());

// docs/protocol.md with its list of every configuration member (between its two marker lines)
// made from keys: each key, what it is, its unit and the version it is written from.
bool withConfigurationMembers(const std::string& text, std::string& out, std::string& error,
                              const KeyTable& keys = configurationKeys());

}  // namespace srx
