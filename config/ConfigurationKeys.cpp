/*
 * Builds the table of rows describing the members of a configuration, and converts values between
 * JSON, the record and the fields of the controller's numbered variables as those rows direct.
 * Small helpers compose a row: makeKey sets the basics, wrappers such as scaled, required and
 * gated refine a copy, and a locator function ties the row to a variable's bits. The codec decides
 * how encodeField and decodeField treat a field, the emission how storeKey and emitKey treat the
 * record, so a key's two settings have to agree. The table is built on first use and shared as a
 * constant through configurationKeys.
 */
#include "config/ConfigurationKeys.h"

#include "config/Enumerations.h"
#include "config/JsonNumber.h"

namespace srx {

namespace {

// Held in 64 bits because a row's min and max are int64_t: the same row type must express both
// 4294967295 and negative limits.
constexpr int64_t kU32 = 0xFFFFFFFFll;
constexpr uint32_t kSlotMask = 0x1F;
constexpr uint32_t kTiltMask = 0x3FF;

// ---- Where the controller keeps each key ----

// A controller-wide field: the same for every id.
template <uint8_t Index, uint8_t Shift = 0, uint32_t Mask = 0xFFFFFFFFu>
bool at(uint32_t, VariableField& f) {
    // The id is ignored, so configurationVariables can pass 0 for the controller-wide keys and
    // still get true.
    f = VariableField{Index, Shift, Mask};
    return true;
}

// The sensor locators fill the field first and return this result, so after a false the field
// holds wrapped, meaningless numbers and must not be used.
bool validId(uint32_t id) {
    return id >= 1 && id <= 6;
}

// A sensor's 5-bit slot of variables 45, 46 and 49: sensor 1 in bits 29..25, sensor 6 in 4..0.
uint8_t slotShift(uint32_t id) {
    // Sensor 1 gives (6 - 1) * 5 = 25 and sensor 6 gives 0. An id above 6 wraps in unsigned
    // arithmetic, which is why slot returns validId along with the shift.
    return static_cast<uint8_t>((6 - id) * 5);
}

bool group(uint32_t id, VariableField& f) {
    // Sensors 1 to 6 have variables 25 to 30, a whole 32-bit variable each, since shift and mask
    // keep their defaults.
    f = VariableField{static_cast<uint8_t>(24 + id)};
    return validId(id);
}

// The position word: x / 10 in bits 31..21, y / 10 in 20..10, rotation in 9..0.
template <uint8_t Shift, uint32_t Mask>
bool position(uint32_t id, VariableField& f) {
    // Sensors 1 to 6 have variables 36 to 41. The x, y and rotation keys of one sensor share its
    // variable, so writing one of them must keep the bits of the other two.
    f = VariableField{static_cast<uint8_t>(35 + id), Shift, Mask};
    return validId(id);
}

// Alarm and pre-alarm distances alternate from variable 0: sensor 1 has 0 and 1, sensor 2 has 2
// and 3, sensor 6 has 10 and 11. The controller-wide scan_depth and prealarm_depth rows read
// sensor 1's pair.
bool alarmDistance(uint32_t id, VariableField& f) {
    f = VariableField{static_cast<uint8_t>(2 * id - 2)};
    return validId(id);
}

bool preAlarmDistance(uint32_t id, VariableField& f) {
    f = VariableField{static_cast<uint8_t>(2 * id - 1)};
    return validId(id);
}

// Bits of a sensor's slot: Low is the first bit within the slot.
template <uint8_t Index, uint8_t Low, uint32_t Mask>
bool slot(uint32_t id, VariableField& f) {
    // For the restart code (Low 1) of sensor 2 the slot starts at bit 20, so the shift is 21. Low
    // plus the width of Mask must stay within five bits, or the field would run into the
    // neighbouring sensor's slot.
    f = VariableField{Index, static_cast<uint8_t>(slotShift(id) + Low), Mask};
    return validId(id);
}

// Tilt: sensors 1..3 in variable 47, 4..6 in 48, ten bits each from the top.
bool tilt(uint32_t id, VariableField& f) {
    // Sensor 3 lands in variable 47 at shift 0, and sensor 4 starts variable 48 at shift 20.
    f = VariableField{static_cast<uint8_t>(47 + (id - 1) / 3),
                      static_cast<uint8_t>((2 - (id - 1) % 3) * 10), kTiltMask};
    return validId(id);
}

// ---- The enumerations ----

template <typename E, bool (*FromName)(const std::string&, E&)>
bool codeOf(const std::string& name, uint32_t& code) {
    // Left without a value until FromName succeeds, and not read otherwise. The template gives
    // each typed name lookup the one function signature an Enumeration can point to; code is left
    // as it was when the name is unknown.
    E e;
    if (!FromName(name, e)) {
        return false;
    }
    code = static_cast<uint32_t>(e);
    return true;
}

// Rows keep a pointer to these enumeration objects, not a copy, so the objects have to live as
// long as the table; hence namespace scope.
const Enumeration kBarrier{"\"very-high\", \"high\" or \"normal\"",
                           codeOf<BarrierSensitivity, barrierSensitivityFromName>,
                           barrierSensitivityName,
                           {"very-high", "high", "normal"}};
const Enumeration kRestart{"\"very-high\", \"high\" or \"normal\"",
                           codeOf<RestartSensitivity, restartSensitivityFromName>,
                           restartSensitivityName,
                           {"very-high", "high", "normal"}};
const Enumeration kOutput{"\"not-configured\", \"pre-alarm\", \"muting_fb\" or \"diagnostic\"",
                          codeOf<OutputFunction, outputFunctionFromName>,
                          outputFunctionName,
                          {"not-configured", "pre-alarm", "muting_fb", "diagnostic"}};
const Enumeration kInput{
    "\"not-configured\", \"stop\", \"restart\", \"muting1\", \"muting2\" or \"muting3\"",
    codeOf<InputFunction, inputFunctionFromName>,
    inputFunctionName,
    {"not-configured", "stop", "restart", "muting1", "muting2", "muting3"}};

// ---- Building the rows ----

ConfigurationKey makeKey(const char* name, KeyKind kind, Emission emission, const char* label) {
    // What is not set here keeps its default: no locator and codec None. Such a row is neither
    // read from nor written to a variable until a caller gives it both.
    ConfigurationKey k;
    k.name = name;
    k.kind = kind;
    k.emission = emission;
    k.label = label;
    return k;
}

// Makes a row that writtenAt refuses at every version. A caller that wants it read from a variable
// still has to add a locator and a codec, as password_set and scan_depth do.
ConfigurationKey reported(const char* name, KeyKind kind, Emission emission, const char* label) {
    ConfigurationKey k = makeKey(name, kind, emission, label);
    k.max = kU32;
    k.reportedOnly = true;
    return k;
}

// With divisor and multiplier 1 and offset 0, the Linear codec stores the value unchanged. Keys
// that can be negative must replace the Unsigned emission afterwards.
ConfigurationKey number(const char* name, const char* label, const char* unit, int64_t min,
                        int64_t max, bool (*locate)(uint32_t, VariableField&)) {
    ConfigurationKey k = makeKey(name, KeyKind::Number, Emission::Unsigned, label);
    k.min = min;
    k.max = max;
    k.unit = unit;
    k.locate = locate;
    k.codec = Codec::Linear;
    return k;
}

// Kept coarser than the key (x in tens: divisor 10) or finer (seconds as milliseconds:
// multiplier 1000); the grid of the key follows.
ConfigurationKey scaled(ConfigurationKey k, uint32_t divisor, uint32_t multiplier,
                        const char* fieldUnit) {
    // The limits stay in the key's own unit. With divisor 10 an x of 1230 is kept as 123; with
    // multiplier 1000 a time-out of 9 s is kept as 9000.
    k.divisor = divisor;
    k.multiplier = multiplier;
    // Dividing drops the remainder, so the step records which values survive the round trip: with
    // divisor 10, both 1230 and 1235 would be kept as 123.
    k.step = divisor;
    k.fieldUnit = fieldUnit;
    return k;
}

// Sets fromPv even when the argument is omitted, so wrapping a gated row in required again would
// reset its version to 0.
ConfigurationKey required(ConfigurationKey k, uint32_t fromPv = 0) {
    k.required = true;
    k.fromPv = fromPv;
    return k;
}

// A key written from pv on; below it the read reports value whatever the controller holds.
ConfigurationKey gated(ConfigurationKey k, uint32_t pv, int64_t value) {
    // Going through required makes the key mandatory from pv on as well as written from there. For
    // a flag the value below is 1 for true, as in the acc_enable row.
    k = required(k, pv);
    k.hasBelow = true;
    k.below = value;
    return k;
}

// The codec stores the name's numeric code, while the Name emission keeps the name itself in the
// record.
ConfigurationKey enumeration(const char* name, const char* label, const Enumeration& e,
                             bool (*locate)(uint32_t, VariableField&)) {
    ConfigurationKey k = makeKey(name, KeyKind::Name, Emission::Name, label);
    k.enumeration = &e;
    k.locate = locate;
    k.codec = Codec::Code;
    return k;
}

// The report's table the key is shown in.
ConfigurationKey shownIn(ReportTable table, ConfigurationKey k) {
    k.report = table;
    return k;
}

ConfigurationKey noted(ConfigurationKey k, const char* note) {
    k.note = note;
    return k;
}

constexpr ReportTable kController = ReportTable::Controller;
constexpr ReportTable kBarrierTable = ReportTable::Barrier;
constexpr ReportTable kInputs = ReportTable::InputsAndRegional;
constexpr ReportTable kSensors = ReportTable::Sensors;
constexpr ReportTable kNowhere = ReportTable::None;

// A row's position matters: the vector's order is the order in which keys are read and written.
// Rows that need more than the helpers offer are prepared first as local variables and then placed
// in the list.
std::vector<ConfigurationKey> makeControllerKeys() {
    ConfigurationKey password =
        reported("password_set", KeyKind::Flag, Emission::InvertedFlag, "Password set");
    password.locate = at<33>;
    // This codec is what makes configurationVariables leave variable 33 out, and encodeField
    // refuses to produce a field for it.
    password.codec = Codec::PasswordFlag;
    ConfigurationKey scanDepth = reported("scan_depth", KeyKind::Number, Emission::Unsigned,
                                          "Scan depth (sensor 1's alarm distance)");
    // The same variable as sensor 1's alarm_distance. Being reported only, this row cannot write
    // it, so the value changes through the sensor's row alone.
    scanDepth.locate = at<0>;
    scanDepth.codec = Codec::Linear;
    scanDepth.unit = "mm";
    ConfigurationKey prealarmDepth = reported("prealarm_depth", KeyKind::Number, Emission::Unsigned,
                                              "Pre-alarm depth (sensor 1's)");
    prealarmDepth.locate = at<1>;
    prealarmDepth.codec = Codec::Linear;
    prealarmDepth.unit = "mm";
    ConfigurationKey alarmDepth = number("alarm_depth", "Alarm depth", "mm", 0, kU32, at<15>);
    // Unlike the scan depth this has a variable of its own, 15, and is written; the flag ties that
    // writing to real sensors, as for the located sensor keys.
    alarmDepth.realSensorsOnly = true;
    // Written as is; read back signed, so -1 stands for 0xFFFFFFFF.
    ConfigurationKey masking = number("masking_enable", "Masking", "", INT32_MIN, kU32, at<43>);
    // Replaces the Unsigned emission set by number. The range spans both readings of the same 32
    // bits, so a stored 4294967295 comes back as -1, which is itself an accepted input.
    masking.emission = Emission::SignedFromUnsigned;
    // Written from 3 on only: below, the read reports true whatever variable 44 holds.
    ConfigurationKey acc = makeKey("acc_enable", KeyKind::Flag, Emission::OneIsTrue, "Acc");
    acc.locate = at<44>;
    // A field other than 1 decodes as false, so a stored 2 is not taken for true; exactFieldValue
    // is the function that shows the 2.
    acc.codec = Codec::OneIsTrue;
    // Not a variable: the commit carries it, and the controller keeps 23 bytes of it.
    ConfigurationKey pcName =
        reported("cfg_pc_name", KeyKind::Text, Emission::Text, "PC name of the commit");
    pcName.maxBytes = 23;

    // Each sensor's field-of-view slot also holds the sensitivities: bits 1..2 the restart code,
    // bits 3..4 the barrier code less 100.
    ConfigurationKey barrier =
        enumeration("barrier_sensitivity", "Barrier sensitivity", kBarrier, at<16>);
    // For sensor 1 this is shift 25 + 3 = 28, for sensor 6 shift 3. The key's main field remains
    // variable 16; these two bits are a copy that has to follow it.
    barrier.sensorCopy = slot<45, 3, 0x3>;
    barrier.copyFromPv = 3;
    // Two bits hold 0 to 3 only, so the offset brings a code such as 100 down to 0 before it is
    // placed in the slot.
    barrier.copyOffset = -100;
    ConfigurationKey restart =
        enumeration("restart_sensitivity", "Restart sensitivity", kRestart, at<17>);
    // For sensor 1 this is shift 26. With the field-of-view bit at 0 and the barrier copy at 3,
    // the three fields fill the five-bit slot without overlap, and all three start at parameters
    // version 3.
    restart.sensorCopy = slot<45, 1, 0x3>;
    restart.copyFromPv = 3;

    // The report's tables: who the controller is, the barrier, then the inputs, outputs and
    // regional settings; the fixed texts of a read are shown nowhere.
    std::vector<ConfigurationKey> keys = {
        shownIn(kController,
                noted(reported("param_vers", KeyKind::Number, Emission::UnsignedNonZero,
                               "Parameters version"),
                      "Parameters version of the controller firmware; absent for a "
                      "pre-production firmware (0). controller_cfg_set refuses a configuration "
                      "whose param_vers is above the controller's.")),
        shownIn(kController,
                noted(reported("firmware_vers", KeyKind::Text, Emission::Text, "Firmware revision"),
                      "Controller firmware revision major.minor, or \"pre-production\".")),
        shownIn(kController,
                noted(reported("hardware_vers", KeyKind::Text, Emission::Text, "Hardware revision"),
                      "Controller hardware revision major.minor, or \"pre-production\".")),
        shownIn(kNowhere, noted(reported("firmware_updt_timestamp", KeyKind::Text, Emission::Text,
                                         "Firmware update time stamp"),
                                "The fixed text \"01234567890\": the controller is not asked for a "
                                "firmware update time; kept because hosts parse the member.")),
        shownIn(kNowhere,
                noted(reported("checksum", KeyKind::Text, Emission::Text, "Configuration hash"),
                      "controller_cfg_get and the other actions that report the configuration: "
                      "the fixed text \"abcd\" (\"abcd1234\" with -mock), not read from the "
                      "controller, kept because hosts parse the member. controller_cfg_set: the "
                      "Base64 hash of the commit it made (also in config-hash). The hash of the "
                      "newest commit is in the configuration log (configurations_log_get).")),
        shownIn(kNowhere, reported("cfg_timestamp", KeyKind::Text, Emission::Text,
                                   "Configuration time stamp")),
        shownIn(kNowhere,
                noted(pcName,
                      "controller_cfg_get and the other actions that report the configuration: "
                      "the fixed text \"Test-PC\", not read from the controller. "
                      "controller_cfg_set: the PC name its commit carried, which is the "
                      "request's cfg_pc_name cut to the 23 bytes the controller keeps (never "
                      "inside a UTF-8 character); a cut is said on standard error. The newest "
                      "commit's PC name is in the configuration log.")),
        shownIn(kController,
                noted(reported("controller_id", KeyKind::Text, Emission::Text, "Serial number"),
                      "Serial number of the controller.")),
        shownIn(kController, password),
        // The variable layout holds six sensors.
        shownIn(kController,
                noted(required(number("num_sensors", "Sensors", "", 0, 6, at<12>)),
                      "Number of sensors, 0 to 6; controller_cfg_set requires it, and the "
                      "sensors' ids are 1 to num_sensors.")),
        shownIn(kBarrierTable,
                number("sensor_intra_distance", "Distance between sensors", "mm", 0, kU32, at<13>)),
        shownIn(kBarrierTable, scanDepth),
        shownIn(kBarrierTable, alarmDepth),
        shownIn(kBarrierTable, number("barrier_length", "Barrier length", "mm", 0, kU32, at<14>)),
        // Times 1000 must stay within 32 bits.
        shownIn(kBarrierTable,
                scaled(number("restart_timeout", "Restart time-out", "s", 0, 4294967, at<18>), 1,
                       1000, "ms")),
        shownIn(kInputs, enumeration("output1", "Output 1", kOutput, at<23>)),
        shownIn(kInputs, enumeration("output2", "Output 2", kOutput, at<24>)),
        shownIn(kInputs, enumeration("input1", "Input 1", kInput, at<20>)),
        shownIn(kInputs, enumeration("input2", "Input 2", kInput, at<21>)),
        shownIn(kInputs, enumeration("input3", "Input 3", kInput, at<22>)),
        shownIn(kBarrierTable, barrier),
        shownIn(kBarrierTable, restart),
        shownIn(kBarrierTable, prealarmDepth),
        shownIn(kInputs, gated(number("country", "Country code", "", 0, kU32, at<42>), 2, 1)),
        shownIn(kInputs, noted(gated(masking, 2, 3),
                               "The controller's 32-bit value, written signed; controller_cfg_set "
                               "takes -2147483648 to 4294967295.")),
        shownIn(kInputs, gated(acc, 3, 1)),
    };
    // Low times in one byte each of variable 50; high and diff times of input n in variable
    // 50 + n, high in bits 27..17 (seconds), diff in 16..0 (tens of ms).
    struct MutingFamily {
        // The three arrays run in parallel: element n of each belongs to muting input n + 1.
        const char* names[3];
        const char* labels[3];
        // The variable index is a template argument of at, so it cannot be computed from the
        // loop's n; each locator has to be written out.
        bool (*locate[3])(uint32_t, VariableField&);
        // In the key's unit, milliseconds, and equal to the mask times the divisor: 255 * 10 =
        // 2550, 2047 * 1000 = 2047000 and 131071 * 10 = 1310710. Change mask, divisor and limit
        // together, or accepted values would no longer fit the field.
        int64_t max;
        uint32_t divisor;
        const char* fieldUnit;
        const char* note;
    };
    const MutingFamily families[] = {
        {{"time_muting_input_low_1", "time_muting_input_low_2", "time_muting_input_low_3"},
         {"Muting time low, input 1", "Muting time low, input 2", "Muting time low, input 3"},
         {at<50, 0, 0xFF>, at<50, 8, 0xFF>, at<50, 16, 0xFF>},
         2550,
         10,
         "10 ms",
         "Kept in tens (one byte): a multiple of 10, 0 to 2550."},
        {{"time_muting_input_high_1", "time_muting_input_high_2", "time_muting_input_high_3"},
         {"Muting time high, input 1", "Muting time high, input 2", "Muting time high, input 3"},
         {at<51, 17, 0x7FF>, at<52, 17, 0x7FF>, at<53, 17, 0x7FF>},
         2047000,
         1000,
         "s",
         "Kept in thousands (11 bits): a multiple of 1000, 0 to 2047000."},
        {{"time_muting_input_diff_1", "time_muting_input_diff_2", "time_muting_input_diff_3"},
         {"Muting time difference, input 1", "Muting time difference, input 2",
          "Muting time difference, input 3"},
         {at<51, 0, 0x1FFFF>, at<52, 0, 0x1FFFF>, at<53, 0, 0x1FFFF>},
         1310710,
         10,
         "10 ms",
         "Kept in tens (17 bits): a multiple of 10, 0 to 1310710."},
    };
    // Appends the rows family by family: the three low times, then the high ones, then the
    // differences. Each is required from version 5 and reported as 0 below it. A high time of
    // 30000 ms, for example, is kept as 30 in bits 27..17 of its variable.
    for (const MutingFamily& family : families) {
        for (int n = 0; n < 3; ++n) {
            keys.push_back(
                shownIn(kInputs, noted(gated(scaled(number(family.names[n], family.labels[n], "ms",
                                                           0, family.max, family.locate[n]),
                                                    family.divisor, 1, family.fieldUnit),
                                             5, 0),
                                       family.note)));
        }
    }
    // Both halves of variable 35: one is never written without the other.
    keys.push_back(shownIn(
        kBarrierTable, number("area_size_x", "Area along x", "mm", 0, 0xFFFF, at<35, 16, 0xFFFF>)));
    keys.push_back(shownIn(
        kBarrierTable, number("area_size_y", "Area along y", "mm", 0, 0xFFFF, at<35, 0, 0xFFFF>)));
    // Shown in a table of its own, one sensor a row.
    keys.push_back(shownIn(
        kNowhere, required(makeKey("sensors", KeyKind::SensorList, Emission::Sensors, "Sensors"))));
    // The "sensors" row has neither locator nor codec, so the walk over variables passes it by. It
    // still has to be in the table, because findUnknownConfigurationMember accepts a member only
    // when a row names it.
    return keys;
}

// Describes one sensor; the same rows serve all six, with the id passed to the locator choosing
// the variable and the bits.
std::vector<ConfigurationKey> makeSensorKeys() {
    // Has no locator, so the id is not itself stored in a variable: it only selects where the
    // sensor's other values go.
    ConfigurationKey id = required(makeKey("id", KeyKind::Number, Emission::Unsigned, "Id"));
    id.min = 1;
    id.max = 6;
    // The controller keeps it plus 2, modulo 2^32.
    ConfigurationKey groupKey = required(number("group", "Group", "", 0, kU32, group));
    // The emission describes the record and the offset the variable's field, and both add 2: a
    // group of 5 is 7 in either place. Changing one without the other would shift the group by two
    // on its way through.
    groupKey.emission = Emission::StoredPlusTwo;
    groupKey.offset = 2;
    ConfigurationKey fov =
        required(number("fov", "Field of view", "degrees", 50, 110, slot<45, 0, 1>), 3);
    fov.choices = {50, 110};  // the slot has one bit for it
    // Replaces the Linear codec set by number. 50 and 110 are both even, so storing the value's
    // lowest bit would make them indistinguishable.
    fov.codec = Codec::FovBit;
    ConfigurationKey tiltKey = required(number("tilt", "Tilt", "", -180, 843, tilt), 3);
    tiltKey.emission = Emission::Signed;
    // Shifts -180..843 to 0..1023, exactly the range of the ten-bit mask. The Signed emission is
    // needed for the way back, where 0 - 180 must be read as a negative number.
    tiltKey.offset = 180;  // ten bits
    const char* const kGrid10 =
        "Kept in tens (11 bits): a multiple of 10, 0 to 20470; controller_cfg_set refuses any "
        "other value.";
    std::vector<ConfigurationKey> keys = {
        shownIn(kSensors, id),
        shownIn(kSensors, noted(groupKey,
                                "The sensor's group; the controller keeps group + 2, so "
                                "its stored 0 and 1 read as 4294967294 and "
                                "4294967295.")),
        shownIn(kSensors,
                noted(reported("firmware_vers", KeyKind::Text, Emission::Text, "Firmware revision"),
                      "major.minor, \"n.a.\" (no answer) or \"pre-production\".")),
        shownIn(kSensors,
                noted(reported("hardware_vers", KeyKind::Text, Emission::Text, "Hardware revision"),
                      "major.minor, \"n.a.\" (no answer) or \"pre-production\".")),
        shownIn(kSensors,
                noted(reported("serial_number", KeyKind::Text, Emission::Text, "Serial number"),
                      "Five characters, or \"n.a.\" when the sensor did not answer.")),
        shownIn(kSensors,
                noted(required(scaled(number("x", "x", "mm", 0, 20470, position<21, 0x7FF>), 10, 1,
                                      "10 mm")),
                      kGrid10)),
        shownIn(kSensors,
                noted(required(scaled(number("y", "y", "mm", 0, 20470, position<10, 0x7FF>), 10, 1,
                                      "10 mm")),
                      kGrid10)),
        shownIn(kSensors, required(number("rotation", "Rotation", "1/1024 turn", 0, 1023,
                                          position<0, 0x3FF>))),
        shownIn(kSensors,
                required(number("alarm_distance", "Alarm distance", "mm", 0, kU32, alarmDistance))),
        shownIn(kSensors, required(number("pre_alarm_distance", "Pre-alarm distance", "mm", 0, kU32,
                                          preAlarmDistance))),
        shownIn(kSensors, fov),
        shownIn(
            kSensors,
            noted(required(scaled(number("height", "Height", "mm", 0, 3100, slot<46, 0, kSlotMask>),
                                  100, 1, "100 mm"),
                           3),
                  "Kept in hundreds (5 bits): a multiple of 100, 0 to 3100.")),
        shownIn(kSensors, tiltKey),
        shownIn(
            kSensors,
            required(number("working_mode", "Working mode", "", 0, 31, slot<49, 0, kSlotMask>), 5)),
    };
    // What a sensor keeps in the controller's variables is there only with real sensors.
    for (ConfigurationKey& k : keys) {
        // Setting the flag in a loop covers any row later added with a locator. Versions and
        // serial numbers have none and keep the flag false.
        if (k.locate != nullptr && std::string(k.name) != "id") {
            k.realSensorsOnly = true;
        }
    }
    return keys;
}

// Compares names exactly, case included, and returns the first match, so a name must be unique
// within its part of the table. The pointer refers into the vector and lasts only while that
// vector is unchanged; null means no such key.
const ConfigurationKey* findIn(const std::vector<ConfigurationKey>& keys, const std::string& name) {
    for (const ConfigurationKey& key : keys) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

}  // namespace

// The two parts are searched separately because they share names: firmware_vers and hardware_vers
// exist both for the controller and for a sensor, with different notes.
const ConfigurationKey* KeyTable::findController(const std::string& name) const {
    return findIn(controller, name);
}

const ConfigurationKey* KeyTable::findSensor(const std::string& name) const {
    return findIn(sensor, name);
}

const KeyTable& configurationKeys() {
    // A local static is initialised once, on the first call, even if several threads arrive
    // together. It lasts until the program ends, so references and key pointers taken from it can
    // be kept.
    static const KeyTable table{makeControllerKeys(), makeSensorKeys()};
    return table;
}

const std::vector<ConfigurationKey>& controllerKeys() {
    return configurationKeys().controller;
}

const std::vector<ConfigurationKey>& sensorKeys() {
    return configurationKeys().sensor;
}

const ConfigurationKey* findControllerKey(const std::string& name) {
    return configurationKeys().findController(name);
}

const ConfigurationKey* findSensorKey(const std::string& name) {
    return configurationKeys().findSensor(name);
}

bool writtenAt(const ConfigurationKey& key, uint32_t pv) {
    // The country key, for example, is written from version 2 on and not at 1. The realSensorsOnly
    // flag is not considered here, so a caller that writes has to look at it separately.
    return !key.reportedOnly && key.locate != nullptr && pv >= key.fromPv;
}

bool readAt(const ConfigurationKey& key, uint32_t pv) {
    // Differs from writtenAt only in admitting reported keys: scan_depth is read but not written.
    // A true result also guarantees that locate may be called.
    return key.locate != nullptr && pv >= key.fromPv;
}

// With the program's table the list grows with the version: 42 and 43 join at 2, 44 to 48 at 3,
// and 49 to 53 at 5.
std::vector<uint8_t> configurationVariables(uint32_t pv, const KeyTable& keys) {
    // One flag for each value an 8-bit index can take. Marking flags removes duplicates, such as
    // scan_depth and sensor 1's alarm_distance both naming variable 0, and scanning them in order
    // gives the increasing sequence.
    std::vector<bool> used(256, false);
    const auto add = [&](const ConfigurationKey& key, uint32_t id) {
        VariableField field;
        // The order of the tests matters: readAt establishes that locate is not null before it is
        // called. The sensitivities' sensorCopy is not consulted, but its variable 45 is listed
        // anyway through fov, which starts at the same version 3.
        if (readAt(key, pv) && key.codec != Codec::PasswordFlag && key.locate(id, field)) {
            used[field.index] = true;
        }
    };
    for (const ConfigurationKey& key : keys.controller) {
        add(key, 0);
    }
    // Goes through all six ids whatever num_sensors says, because the number of sensors is a
    // stored value and not known here.
    for (uint32_t id = 1; id <= 6; ++id) {
        for (const ConfigurationKey& key : keys.sensor) {
            add(key, id);
        }
    }
    std::vector<uint8_t> indices;
    for (size_t i = 0; i < used.size(); ++i) {
        if (used[i]) {
            indices.push_back(static_cast<uint8_t>(i));
        }
    }
    return indices;
}

// Produces the field as a plain number; placing it under the locator's mask and shift is left to
// the caller. With the enumerations defined here, field is unchanged when the result is false.
bool encodeField(const ConfigurationKey& key, const nlohmann::json& value, uint32_t& field) {
    switch (key.codec) {
        case Codec::Linear: {
            if (!value.is_number()) {
                return false;
            }
            // An unsigned value keeps its low 32 bits as a positive 64-bit number, so 4294967295
            // does not turn into -1 before the division. Negative and fractional numbers go
            // through jsonToInteger32.
            const int64_t v = value.is_number_unsigned()
                                  ? static_cast<int64_t>(value.get<uint64_t>() & 0xFFFFFFFFu)
                                  : static_cast<int64_t>(jsonToInteger32(value));
            // In 32 bits, as the controller keeps it: a group of 4294967295 is kept as 1.
            field = static_cast<uint32_t>(v / key.divisor * key.multiplier + key.offset);
            return true;
        }
        case Codec::Code:
            // The string test has to come first, since get<std::string> throws on another JSON
            // type.
            return value.is_string() && key.enumeration->code(value.get<std::string>(), field);
        case Codec::OneIsTrue:
            if (!value.is_boolean()) {
                return false;
            }
            field = value.get<bool>() ? 1 : 0;
            return true;
        case Codec::FovBit:
            if (!value.is_number()) {
                return false;
            }
            // Any number but 50 clears the bit, so 80 would be stored as 110. The row's choices
            // have to be checked before this point.
            field = jsonToUnsigned32(value) == 50 ? 1 : 0;
            return true;
        case Codec::PasswordFlag:
        case Codec::None:
            break;
    }
    return false;
}

// Expects the field already shifted down and masked. JSON null is the answer when there is nothing
// to tell: a code without a name, or a key with codec None.
nlohmann::json decodeField(const ConfigurationKey& key, uint32_t field) {
    switch (key.codec) {
        case Codec::Linear: {
            // Unsigned subtraction wraps on purpose: a stored group of 1 becomes 4294967295, and a
            // tilt field of 0 becomes the bit pattern of -180.
            const uint32_t unshifted = field - static_cast<uint32_t>(key.offset);
            if (key.emission == Emission::Signed) {
                // The scale factors are cast as well, because a signed value divided by an
                // unsigned one would be converted to unsigned and a negative tilt would come out
                // as a huge number.
                return static_cast<int32_t>(unshifted) / static_cast<int32_t>(key.multiplier) *
                       static_cast<int32_t>(key.divisor);
            }
            if (key.emission == Emission::SignedFromUnsigned) {
                return static_cast<int32_t>(unshifted);
            }
            // Whole-number division first, so a finer field loses its fraction: 8999 ms reads as 8
            // s. A coarser field is multiplied back, 123 becoming 1230.
            return unshifted / key.multiplier * key.divisor;
        }
        case Codec::Code: {
            const char* name = key.enumeration->name(field);
            return name != nullptr ? nlohmann::json(name) : nlohmann::json();
        }
        case Codec::OneIsTrue:
        case Codec::PasswordFlag:
            return field == 1;
        case Codec::FovBit:
            return (field & 1u) != 0 ? 50 : 110;
        case Codec::None:
            break;
    }
    return nlohmann::json();
}

nlohmann::json exactFieldValue(const ConfigurationKey& key, uint32_t field) {
    switch (key.codec) {
        case Codec::Linear:
            // Applies only to keys stored finer than their unit, and only off the whole step: 9000
            // ms goes through decodeField and stays the integer 9, while 2500 ms becomes 2.5.
            if (key.multiplier > 1 && field % key.multiplier != 0) {
                return static_cast<double>(field - static_cast<uint32_t>(key.offset)) /
                       key.multiplier * key.divisor;
            }
            return decodeField(key, field);
        case Codec::Code: {
            const char* name = key.enumeration->name(field);
            // Turns the name back into its code and compares, so a name is returned only if it
            // stands for exactly this field; otherwise the number itself is.
            uint32_t code = 0;
            // The read names codes it does not know ("very-high" for 7): the code tells.
            return name != nullptr && key.enumeration->code(name, code) && code == field
                       ? nlohmann::json(name)
                       : nlohmann::json(field);
        }
        case Codec::OneIsTrue:
            // A field of 2 is returned as the number 2, where decodeField would flatten it to
            // false.
            return field <= 1 ? nlohmann::json(field == 1) : nlohmann::json(field);
        case Codec::FovBit:
        case Codec::PasswordFlag:
        case Codec::None:
            break;
    }
    return decodeField(key, field);
}

// Works from the emission alone, since the record has a form of its own, separate from the
// variable's bits. The value is assigned only on the paths that return true, so a caller may leave
// the member out on false.
bool emitKey(const ConfigurationKey& key, const ParamRecord& record, nlohmann::json& value) {
    uint32_t number = 0;
    int32_t signedNumber = 0;
    switch (key.emission) {
        case Emission::Unsigned:
            if (!record.getUnsigned(key.name, number)) {
                return false;
            }
            value = number;
            return true;
        case Emission::UnsignedNonZero:
            if (!record.getUnsigned(key.name, number) || number == 0) {
                return false;
            }
            value = number;
            return true;
        case Emission::Signed:
            if (!record.getInteger(key.name, signedNumber)) {
                return false;
            }
            value = signedNumber;
            return true;
        case Emission::SignedFromUnsigned:
            if (!record.getUnsigned(key.name, number)) {
                return false;
            }
            // Reinterprets the 32 bits as signed: 4294967295 becomes -1, while values up to
            // 2147483647 are unchanged.
            value = static_cast<int32_t>(number);
            return true;
        case Emission::Text: {
            const std::string text = record.getString(key.name);
            if (text.empty()) {
                return false;
            }
            value = text;
            return true;
        }
        case Emission::InvertedFlag: {
            // Given as JSON (a request, a saved file) it holds the flag as it says it; read from
            // a controller it holds it the other way round.
            const nlohmann::json* given = record.find(key.name);
            // Must be tried before the numeric form, because a boolean already has the right sense
            // and inverting it would report the opposite. The numeric form agrees with storeKey:
            // true is stored as 0, which is not 1 and so gives true again.
            if (given != nullptr && given->is_boolean()) {
                value = *given;
                return true;
            }
            if (!record.getUnsigned(key.name, number)) {
                return false;
            }
            value = number != 1;
            return true;
        }
        case Emission::OneIsTrue:
            if (!record.getUnsigned(key.name, number)) {
                return false;
            }
            value = number == 1;
            return true;
        case Emission::Name: {
            uint32_t code = 0;
            // The code is looked up only to prove that the name is a known one, and is then
            // discarded; the record's own text is what gets emitted.
            if (!record.has(key.name) || !key.enumeration->code(record.getString(key.name), code)) {
                return false;
            }
            value = record.getString(key.name);
            return true;
        }
        case Emission::StoredPlusTwo:
            if (!record.getUnsigned(key.name, number)) {
                return false;
            }
            // Wraps below 2: a record holding 0 gives 4294967294 and one holding 1 gives
            // 4294967295.
            value = static_cast<uint32_t>(number - 2);
            return true;
        case Emission::Sensors:
            break;
    }
    return false;
}

// The inverse of emitKey for the emissions whose record form differs from JSON; the others keep
// the JSON value as it is. The value's type must have been checked before, since get<bool> throws
// on anything but a boolean.
void storeKey(const ConfigurationKey& key, const nlohmann::json& value, ParamRecord& record) {
    switch (key.emission) {
        case Emission::InvertedFlag:
            record.setUnsigned(key.name, value.get<bool>() ? 0u : 1u);
            return;
        case Emission::OneIsTrue:
            record.setUnsigned(key.name, value.get<bool>() ? 1u : 0u);
            return;
        case Emission::StoredPlusTwo:
            // A group of 5 is kept as 7, the same number the controller's variable holds, and
            // emitKey takes the 2 off again.
            record.setUnsigned(key.name, jsonToUnsigned32(value) + 2);
            return;
        case Emission::SignedFromUnsigned:
            record.setUnsigned(key.name, jsonToUnsigned32(value));
            return;
        case Emission::Unsigned:
        case Emission::UnsignedNonZero:
        case Emission::Signed:
        case Emission::Text:
        case Emission::Name:
        case Emission::Sensors:
            break;
    }
    record.setValue(key.name, value);
}

// Checks the controller-wide members first and the sensors only when those are all known. The JSON
// library iterates an object in sorted key order by default, so the member reported is the first
// by name, not by position in the text. When the result is false, where is left untouched.
bool findUnknownConfigurationMember(const nlohmann::json& configuration, std::string& where,
                                    const KeyTable& keys) {
    if (!configuration.is_object()) {
        return false;
    }
    for (auto it = configuration.begin(); it != configuration.end(); ++it) {
        if (keys.findController(it.key()) == nullptr) {
            where = "member \"" + it.key() + "\"";
            return true;
        }
    }
    const auto sensors = configuration.find("sensors");
    if (sensors == configuration.end() || !sensors->is_array()) {
        return false;
    }
    for (size_t i = 0; i < sensors->size(); ++i) {
        const nlohmann::json& sensor = (*sensors)[i];
        // A skipped entry still counts towards the position, so the number reported is the place
        // in the array, starting at 1, and not the sensor's id.
        if (!sensor.is_object()) {
            continue;
        }
        for (auto it = sensor.begin(); it != sensor.end(); ++it) {
            if (keys.findSensor(it.key()) == nullptr) {
                where = "member \"" + it.key() + "\" of the sensor at position " +
                        std::to_string(i + 1) + " of \"sensors\"";
                return true;
            }
        }
    }
    return false;
}

}  // namespace srx
