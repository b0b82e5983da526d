/*
 * Turns JSON values into integers, either leniently or strictly. The 32-bit conversions share one
 * helper that reduces a value to 64 bits, and they keep its low half. The range test judges the
 * value before that cut, so it tells whether a conversion would wrap. The form test converts no
 * booleans or fractions and reports the reason instead of throwing.
 */
#include "config/JsonNumber.h"

#include <cmath>

namespace srx {

namespace {

uint64_t lowBits(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 1u : 0u;
        case nlohmann::json::value_t::number_unsigned:
            return value.get<uint64_t>();
        case nlohmann::json::value_t::number_integer:
            // A negative number keeps its two's complement bits: -1 leaves 0xFFFFFFFF in the low
            // half.
            return static_cast<uint64_t>(value.get<int64_t>());
        case nlohmann::json::value_t::number_float: {
            const double d = std::trunc(value.get<double>());
            if (std::isnan(d)) {
                return 0;
            }
            // Casting an out-of-range double is undefined; saturate to the 64-bit range first.
            if (d >= 9223372036854775807.0) {
                // The low 32 bits are all ones here, so 1e30 ends as 4294967295 unsigned and -1
                // signed.
                return static_cast<uint64_t>(INT64_MAX);
            }
            if (d <= -9223372036854775808.0) {
                return static_cast<uint64_t>(INT64_MIN);
            }
            return static_cast<uint64_t>(static_cast<int64_t>(d));
        }
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::string:
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            break;
    }
    // Lets the library raise its own error with its own wording.
    return value.get<uint64_t>();
}

}  // namespace

uint32_t jsonToUnsigned32(const nlohmann::json& value) {
    return static_cast<uint32_t>(lowBits(value));
}

int32_t jsonToInteger32(const nlohmann::json& value) {
    return static_cast<int32_t>(static_cast<uint32_t>(lowBits(value)));
}

bool jsonNumberWithin(const nlohmann::json& value, int64_t min, int64_t max) {
    if (value.is_boolean()) {
        const int64_t v = value.get<bool>() ? 1 : 0;
        return v >= min && v <= max;
    }
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        // A negative max is ruled out before the cast, which would turn -1 into the largest 64-bit
        // value.
        return max >= 0 && v <= static_cast<uint64_t>(max) &&
               (min <= 0 || v >= static_cast<uint64_t>(min));
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        return v >= min && v <= max;
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // Truncation comes first, so 5.9 passes a max of 5 and -0.5 a min of 0.
        return !std::isnan(d) && d >= static_cast<double>(min) && d <= static_cast<double>(max);
    }
    value.get<uint64_t>();  // the library's own type error
    return false;
}

NumberForm numberForm(const nlohmann::json& value, int64_t& out) {
    // Must precede the integer test, which is also true for unsigned values and would read those
    // above INT64_MAX as negative.
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) {
            return NumberForm::Beyond64Bits;
        }
        out = static_cast<int64_t>(v);
        return NumberForm::Whole;
    }
    if (value.is_number_integer()) {
        out = value.get<int64_t>();
        return NumberForm::Whole;
    }
    if (!value.is_number_float()) {
        return NumberForm::NotANumber;
    }
    const double d = value.get<double>();
    // The limit lies just below 2^63, about 9.22e18, which keeps the cast at the end defined. On
    // this and every other refusal, out stays unchanged.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
        return NumberForm::Beyond64Bits;
    }
    if (std::trunc(d) != d) {
        return NumberForm::Fraction;
    }
    out = static_cast<int64_t>(d);
    return NumberForm::Whole;
}

bool wholeNumber(const nlohmann::json& value, int64_t& out) {
    return numberForm(value, out) == NumberForm::Whole;
}

}  // namespace srx
