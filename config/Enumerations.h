#pragma once

#include <cstdint>
#include <string>

namespace srx {

enum class BarrierSensitivity : uint32_t { VeryHigh = 100, High = 101, Normal = 102 };
enum class RestartSensitivity : uint32_t { VeryHigh = 0, High = 1, Normal = 2 };
enum class OutputFunction : uint32_t {
    NotConfigured = 0,
    PreAlarm = 1,
    MutingFb = 2,
    Diagnostic = 3
};
enum class InputFunction : uint32_t {
    NotConfigured = 0,
    Stop = 1,
    Restart = 2,
    Muting1 = 3,
    Muting2 = 4,
    Muting3 = 5,
};

// Name to code: exact, case-sensitive; false for a name outside the table.
bool barrierSensitivityFromName(const std::string& name, BarrierSensitivity& code);
bool restartSensitivityFromName(const std::string& name, RestartSensitivity& code);
bool outputFunctionFromName(const std::string& name, OutputFunction& code);
bool inputFunctionFromName(const std::string& name, InputFunction& code);

// Code to name, with each enumeration's fallback for codes the controller may report: any barrier
// code but 101 and 102 is "very-high", any restart code but 0 and 2 is "high"; output codes above
// 3 and input codes above 5 have no name (null).
const char* barrierSensitivityName(uint32_t code);
const char* restartSensitivityName(uint32_t code);
const char* outputFunctionName(uint32_t code);
const char* inputFunctionName(uint32_t code);

}  // namespace srx
