/*
 * Turns numeric fault categories and sub-code bit positions into fixed English text. A string's
 * position in its array is its code, so the order of the entries is the mapping itself. Both
 * sub-code functions take their table from one selector, which keeps the reported count and the
 * names that can be looked up in step. The strings are static: callers get pointers that stay
 * valid and must not be freed.
 */
#include "commands/FaultCodes.h"

#include <cstddef>

namespace srx {

namespace {

const char* const kCategories[] = {
    "Power error",      "Temperature error",   "Relay error",         "CAN error",
    "Peripheral error", "Signal error",        "SYSTEM BOOT",         "NO ERROR",
    "FEE error",        "SYSTEM SAFETY ALARM", "Accelerometer error",
};

// The same bit means different things in the two power tables: bit 10 is "ADC CONVERSION ERROR"
// for the controller but "VOPAMP UNDERVOLTAGE" for a sensor.
const char* const kPowerController[] = {
    "VIN UNDERVOLTAGE",        "VIN OVERVOLTAGE",        "V12 UNDERVOLTAGE",     "V12 OVERVOLTAGE",
    "V12 SENSOR UNDERVOLTAGE", "V12 SENSOR OVERVOLTAGE", "VUSB UNDERVOLTAGE",    "VUSB OVERVOLTAGE",
    "VREF UNDERVOLTAGE",       "VREF OVERVOLTAGE",       "ADC CONVERSION ERROR",
};
const char* const kPowerSensor[] = {
    "VIN UNDERVOLTAGE",      "VIN OVERVOLTAGE",      "V3.3 UNDERVOLTAGE",    "V3.3 OVERVOLTAGE",
    "V1.2 UNDERVOLTAGE",     "V1.2 OVERVOLTAGE",     "V+ UNDERVOLTAGE",      "V+ OVERVOLTAGE",
    "VDCDC UNDERVOLTAGE",    "VDCDC OVERVOLTAGE",    "VOPAMP UNDERVOLTAGE",  "VOPAMP OVERVOLTAGE",
    "VADC REF UNDERVOLTAGE", "VADC REF OVERVOLTAGE", "ADC CONVERSION ERROR",
};
const char* const kTemperature[] = {"TEMPERATURE TOO LOW", "TEMPERATURE TOO HIGH"};
const char* const kRelay[] = {"RELAY1 BAD MOSFET STATUS", "RELAY2 BAD MOSFET STATUS",
                              "RELAY1 INCONSISTENT FEEDBACK", "RELAY2 INCONSISTENT FEEDBACK",
                              "RELAYS SHORT-CIRCUIT"};
const char* const kCan[] = {"TIMEOUT",   "CROSS CHECK",        "SEQUENCE NUMBER",
                            "CRC CHECK", "COMMUNICATION LOST", "PROTOCOL ERROR"};
const char* const kSignal[] = {"MASKING",    "HEAD FAULT",     "HEAD POWER OFF", "SIGNAL DYNAMIC",
                               "SIGNAL MIN", "SIGNAL MIN MAX", "SIGNAL MAX",     "SIGNAL AVG"};
const char* const kFee[] = {"FEE COMMIT ERROR", "FEE COMMIT NULL", "FEE READ ERROR",
                            "FEE WRITE ERROR", "FEE INTEGRITY ERROR"};
const char* const kAccelerometer[] = {"PITCH ANGLE ERROR", "ROLL ANGLE ERROR",
                                      "ACCELEROMETER READ ERROR"};

struct SubCodeTable {
    const char* const* names;
    unsigned size;
};

// N is deduced from the array, so a name appended to a table extends its bound with no count to
// maintain.
template <size_t N>
SubCodeTable table(const char* const (&names)[N]) {
    return SubCodeTable{names, static_cast<unsigned>(N)};
}

SubCodeTable subCodeTable(uint32_t category, bool controller) {
    switch (category) {
        case 0:
            return controller ? table(kPowerController) : table(kPowerSensor);
        case 1:
            return table(kTemperature);
        case 2:
            return table(kRelay);
        case 3:
            return table(kCan);
        case 5:
            return table(kSignal);
        case 8:
            return table(kFee);
        case 10:
            return table(kAccelerometer);
        // Categories 4, 6, 7, 9 and those above 10 end here. Size 0 makes every bit fail the bound
        // check, so the null names pointer is never indexed.
        default:
            return SubCodeTable{nullptr, 0};
    }
}

}  // namespace

const char* faultCategoryName(uint32_t code) {
    // The bound comes from the array: 10 is its last entry and 11 already gives the fallback. A
    // new category has to be appended at the index of its enum value.
    return code < sizeof(kCategories) / sizeof(kCategories[0]) ? kCategories[code]
                                                               : "UNKNOWN ERROR";
}

const char* sensorStatusName(uint32_t code) {
    // Only 6 and 9 are remapped; 7 reads "NO ERROR" from the table anyway, and an out-of-range
    // code still comes back as "UNKNOWN ERROR".
    if (code == static_cast<uint32_t>(FaultCategory::SystemBoot) ||
        code == static_cast<uint32_t>(FaultCategory::SystemSafetyAlarm)) {
        return "NO ERROR";
    }
    return faultCategoryName(code);
}

const char* faultSubCodeName(uint32_t category, bool controller, unsigned bit) {
    const SubCodeTable t = subCodeTable(category, controller);
    return bit < t.size ? t.names[bit] : nullptr;
}

unsigned faultSubCodeCount(uint32_t category, bool controller) {
    return subCodeTable(category, controller).size;
}

}  // namespace srx
