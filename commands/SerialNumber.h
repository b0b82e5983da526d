#pragma once

#include <cstdint>
#include <string>

namespace srx {

// A 5-character serial number on the wire: bits 17..23 c0, bits 10..16 c1, bits 0..9 the number
// c2c3c4 (0..999). Characters are taken as signed bytes, as the controller firmware does.
uint32_t packSerialNumber(const char serial[5]);

// Always five characters; a number part of 1000 or more gives ':' or beyond as third character.
std::string unpackSerialNumber(uint32_t value);

}  // namespace srx
