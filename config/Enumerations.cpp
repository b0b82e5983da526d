/*
 * Translates between configuration names and numeric codes in both directions. One table per
 * enumeration serves both ways, searched from the top by shared templates, and the public
 * functions only pick the table and, for the sensitivities, a fallback name.
 */
#include "config/Enumerations.h"

#include <cstring>

namespace srx {

namespace {

struct Entry {
    const char* name;
    uint32_t code;
};

// Codes are stored beside the names because they need not match the position: these start at 100.
// They must agree with the enum values in the header, since fromName casts them unchecked.
constexpr Entry kBarrier[] = {{"very-high", 100}, {"high", 101}, {"normal", 102}};
constexpr Entry kRestart[] = {{"very-high", 0}, {"high", 1}, {"normal", 2}};
constexpr Entry kOutput[] = {
    {"not-configured", 0}, {"pre-alarm", 1}, {"muting_fb", 2}, {"diagnostic", 3}};
constexpr Entry kInput[] = {{"not-configured", 0}, {"stop", 1},    {"restart", 2},
                            {"muting1", 3},        {"muting2", 4}, {"muting3", 5}};

template <size_t N>
bool codeOf(const Entry (&table)[N], const std::string& name, uint32_t& code) {
    for (const Entry& e : table) {
        if (name == e.name) {
            code = e.code;
            return true;
        }
    }
    return false;
}

template <size_t N>
const char* nameOf(const Entry (&table)[N], uint32_t code) {
    for (const Entry& e : table) {
        if (e.code == code) {
            return e.name;
        }
    }
    return nullptr;
}

// The search fills a plain integer first, because a uint32_t reference cannot bind to an enum
// variable. An unknown name leaves the caller's code untouched.
template <typename E, size_t N>
bool fromName(const Entry (&table)[N], const std::string& name, E& code) {
    uint32_t raw = 0;
    if (!codeOf(table, name, raw)) {
        return false;
    }
    code = static_cast<E>(raw);
    return true;
}

}  // namespace

bool barrierSensitivityFromName(const std::string& name, BarrierSensitivity& code) {
    return fromName(kBarrier, name, code);
}
bool restartSensitivityFromName(const std::string& name, RestartSensitivity& code) {
    return fromName(kRestart, name, code);
}
bool outputFunctionFromName(const std::string& name, OutputFunction& code) {
    return fromName(kOutput, name, code);
}
bool inputFunctionFromName(const std::string& name, InputFunction& code) {
    return fromName(kInput, name, code);
}

const char* barrierSensitivityName(uint32_t code) {
    const char* name = nameOf(kBarrier, code);
    // The fallback makes the round trip lossy: code 7 reads as "very-high", which translates back
    // to 100.
    return name != nullptr ? name : "very-high";
}
const char* restartSensitivityName(uint32_t code) {
    const char* name = nameOf(kRestart, code);
    return name != nullptr ? name : "high";
}
const char* outputFunctionName(uint32_t code) {
    // No fallback here, so callers must test for null before building a string from the result.
    return nameOf(kOutput, code);
}
const char* inputFunctionName(uint32_t code) {
    return nameOf(kInput, code);
}

}  // namespace srx
