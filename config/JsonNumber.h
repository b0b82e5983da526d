#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace srx {

// Number conversions of the configuration and the request parameters. Booleans give 0 or 1,
// integers their low 32 bits, floating-point numbers are truncated toward zero (NaN gives 0,
// values beyond 64 bits saturate first). Any other JSON type raises the library's type error 302
// "type must be number, but is ...".
uint32_t jsonToUnsigned32(const nlohmann::json& value);
int32_t jsonToInteger32(const nlohmann::json& value);

// Whether the number the value stands for (booleans 0 or 1, floating-point numbers truncated
// toward zero) lies in min..max, before any cut to 32 bits. Other types raise type error 302.
bool jsonNumberWithin(const nlohmann::json& value, int64_t min, int64_t max);

// What a JSON value is as a whole number, the one rule of the configuration and the request
// parameters: a fraction is refused, never cut (100.0 is 100, as JSON Schema's integer takes
// it). Booleans are not numbers here; a caller that takes them says so.
enum class NumberForm { Whole, Fraction, Beyond64Bits, NotANumber };
NumberForm numberForm(const nlohmann::json& value, int64_t& out);

// numberForm gives Whole; out holds the number.
bool wholeNumber(const nlohmann::json& value, int64_t& out);

}  // namespace srx
