#include "config/ConfigurationKeys.h"

#include "config/Enumerations.h"

namespace srx {

namespace {

constexpr int64_t kU32 = 0xFFFFFFFFll;

template <typename Code, bool (*FromName)(const std::string&, Code&)>
bool isName(const std::string& name) {
    Code code;
    return FromName(name, code);
}

const char* const kSensitivities = "\"very-high\", \"high\" or \"normal\"";
const char* const kOutputs = "\"not-configured\", \"pre-alarm\", \"muting_fb\" or \"diagnostic\"";
const char* const kInputs =
    "\"not-configured\", \"stop\", \"restart\", \"muting1\", \"muting2\" or \"muting3\"";

ConfigurationKey makeKey(const char* name, KeyKind kind) {
    ConfigurationKey k;
    k.name = name;
    k.kind = kind;
    return k;
}

ConfigurationKey reported(const char* name, KeyKind kind) {
    ConfigurationKey k = makeKey(name, kind);
    k.max = kU32;
    k.reportedOnly = true;
    return k;
}

ConfigurationKey number(const char* name, int64_t min, int64_t max, uint32_t step = 1) {
    ConfigurationKey k = makeKey(name, KeyKind::Number);
    k.min = min;
    k.max = max;
    k.step = step;
    return k;
}

ConfigurationKey required(ConfigurationKey k, uint32_t fromPv = 0) {
    k.required = true;
    k.fromPv = fromPv;
    return k;
}

// A key written from pv on; below it the read reports value whatever the controller holds.
ConfigurationKey gated(ConfigurationKey k, uint32_t pv, int64_t value) {
    k = required(k, pv);
    k.hasBelow = true;
    k.below = value;
    return k;
}

ConfigurationKey enumeration(const char* name, const char* accepted,
                             bool (*test)(const std::string&)) {
    ConfigurationKey k = makeKey(name, KeyKind::Name);
    k.accepted = accepted;
    k.isName = test;
    return k;
}

std::vector<ConfigurationKey> makeControllerKeys() {
    const auto barrier = isName<BarrierSensitivity, barrierSensitivityFromName>;
    const auto restart = isName<RestartSensitivity, restartSensitivityFromName>;
    const auto output = isName<OutputFunction, outputFunctionFromName>;
    const auto input = isName<InputFunction, inputFunctionFromName>;
    std::vector<ConfigurationKey> keys = {
        reported("param_vers", KeyKind::Number),
        reported("firmware_vers", KeyKind::Text),
        reported("hardware_vers", KeyKind::Text),
        reported("firmware_updt_timestamp", KeyKind::Text),
        reported("checksum", KeyKind::Text),
        reported("cfg_timestamp", KeyKind::Text),
        // Not a variable: the commit carries it.
        reported("cfg_pc_name", KeyKind::Text),
        reported("controller_id", KeyKind::Text),
        reported("password_set", KeyKind::Flag),
        // The variable layout holds six sensors.
        required(number("num_sensors", 0, 6)),
        number("sensor_intra_distance", 0, kU32),
        reported("scan_depth", KeyKind::Number),
        number("alarm_depth", 0, kU32),
        reported("prealarm_depth", KeyKind::Number),
        number("barrier_length", 0, kU32),
        number("restart_timeout", 0, 4294967),  // times 1000 must stay within 32 bits
        number("area_size_x", 0, 0xFFFF),
        number("area_size_y", 0, 0xFFFF),
        enumeration("barrier_sensitivity", kSensitivities, barrier),
        enumeration("restart_sensitivity", kSensitivities, restart),
        enumeration("output1", kOutputs, output),
        enumeration("output2", kOutputs, output),
        enumeration("input1", kInputs, input),
        enumeration("input2", kInputs, input),
        enumeration("input3", kInputs, input),
        // Written as is; read back signed, so -1 stands for 0xFFFFFFFF.
        gated(number("masking_enable", INT32_MIN, kU32), 2, 3),
        // Written from 3 on only: below, the read reports true whatever variable 44 holds.
        gated(makeKey("acc_enable", KeyKind::Flag), 3, 1),
        gated(number("country", 0, kU32), 2, 1),
    };
    // Low and diff times are kept in tens, high times in thousands.
    static const char* const kMuting[3][3] = {
        {"time_muting_input_low_1", "time_muting_input_low_2", "time_muting_input_low_3"},
        {"time_muting_input_high_1", "time_muting_input_high_2", "time_muting_input_high_3"},
        {"time_muting_input_diff_1", "time_muting_input_diff_2", "time_muting_input_diff_3"},
    };
    for (int n = 0; n < 3; ++n) {
        keys.push_back(gated(number(kMuting[0][n], 0, 2550, 10), 5, 0));  // one byte of tens
    }
    for (int n = 0; n < 3; ++n) {
        keys.push_back(gated(number(kMuting[1][n], 0, 2047000, 1000), 5, 0));  // 11 bits
    }
    for (int n = 0; n < 3; ++n) {
        keys.push_back(gated(number(kMuting[2][n], 0, 1310710, 10), 5, 0));  // 17 bits
    }
    keys.push_back(required(makeKey("sensors", KeyKind::SensorList)));
    return keys;
}

std::vector<ConfigurationKey> makeSensorKeys() {
    ConfigurationKey fov = required(number("fov", 50, 110), 3);
    fov.choices = {50, 110};  // the slot has one bit for it
    return {
        required(number("id", 1, 6)),
        required(number("group", 0, kU32)),  // the controller keeps it plus 2, modulo 2^32
        reported("firmware_vers", KeyKind::Text),
        reported("hardware_vers", KeyKind::Text),
        reported("serial_number", KeyKind::Text),
        required(number("x", 0, 20470, 10)),  // 11 bits of tens
        required(number("y", 0, 20470, 10)),
        required(number("rotation", 0, 1023)),
        required(number("alarm_distance", 0, kU32)),
        required(number("pre_alarm_distance", 0, kU32)),
        fov,
        required(number("height", 0, 3100, 100), 3),  // five bits of hundreds
        required(number("tilt", -180, 843), 3),       // ten bits after adding 180
        required(number("working_mode", 0, 31), 5),   // five bits
    };
}

const ConfigurationKey* findIn(const std::vector<ConfigurationKey>& keys, const std::string& name) {
    for (const ConfigurationKey& key : keys) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

}  // namespace

const std::vector<ConfigurationKey>& controllerKeys() {
    static const std::vector<ConfigurationKey> keys = makeControllerKeys();
    return keys;
}

const std::vector<ConfigurationKey>& sensorKeys() {
    static const std::vector<ConfigurationKey> keys = makeSensorKeys();
    return keys;
}

const ConfigurationKey* findControllerKey(const std::string& name) {
    return findIn(controllerKeys(), name);
}

const ConfigurationKey* findSensorKey(const std::string& name) {
    return findIn(sensorKeys(), name);
}

bool writtenAt(const ConfigurationKey& key, uint32_t pv) {
    return !key.reportedOnly && pv >= key.fromPv;
}

bool findUnknownConfigurationMember(const nlohmann::json& configuration, std::string& where) {
    if (!configuration.is_object()) {
        return false;
    }
    for (auto it = configuration.begin(); it != configuration.end(); ++it) {
        if (findControllerKey(it.key()) == nullptr) {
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
        if (!sensor.is_object()) {
            continue;
        }
        for (auto it = sensor.begin(); it != sensor.end(); ++it) {
            if (findSensorKey(it.key()) == nullptr) {
                where = "member \"" + it.key() + "\" of the sensor at position " +
                        std::to_string(i + 1) + " of \"sensors\"";
                return true;
            }
        }
    }
    return false;
}

}  // namespace srx
