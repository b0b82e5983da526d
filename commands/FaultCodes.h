#pragma once

#include <cstdint>

namespace srx {

// Fault and event categories the controller reports for itself and for each sensor.
enum class FaultCategory : uint32_t {
    PowerError = 0,
    TemperatureError = 1,
    RelayError = 2,
    CanError = 3,
    PeripheralError = 4,
    SignalError = 5,
    SystemBoot = 6,
    NoError = 7,
    FeeError = 8,
    SystemSafetyAlarm = 9,
    AccelerometerError = 10,
};

// The category's name; "UNKNOWN ERROR" above 10.
const char* faultCategoryName(uint32_t code);
// As faultCategoryName, but a sensor booting or in safety alarm counts as "NO ERROR".
const char* sensorStatusName(uint32_t code);
// The name of sub-code bit (0..15) of a category; category 0 has one table for the controller
// and one for sensors. Null for a category without a table or a bit beyond its table.
const char* faultSubCodeName(uint32_t category, bool controller, unsigned bit);
// The length of the category's sub-code table; 0 for a category without one.
unsigned faultSubCodeCount(uint32_t category, bool controller);

}  // namespace srx
