#pragma once

#include <cstdint>
#include <string>

namespace srx {

// What a controller variable's value says, field by field, in the words of the key table: for
// variable 18 holding 8000, "restart time-out: 8000 ms (8 s)"; for a word that packs several
// fields, each of them, "; " between. Empty for a variable the configuration does not use.
std::string describeVariable(uint8_t index, uint32_t value);

// docs/variables.md: every variable the configuration uses, its fields, keys, units, scales,
// ranges and the parameters version each is written from, generated from the key table.
std::string variablesDocument();

}  // namespace srx
