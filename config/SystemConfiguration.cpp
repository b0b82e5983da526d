#include "config/SystemConfiguration.h"

#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

const char* const kOutputKeys[] = {"output1", "output2"};
const char* const kInputKeys[] = {"input1", "input2", "input3"};

const char* mutingKey(MutingTimeKind kind, int n) {
    static const char* const kKeys[3][3] = {
        {"time_muting_input_low_1", "time_muting_input_low_2", "time_muting_input_low_3"},
        {"time_muting_input_high_1", "time_muting_input_high_2", "time_muting_input_high_3"},
        {"time_muting_input_diff_1", "time_muting_input_diff_2", "time_muting_input_diff_3"},
    };
    const int k = static_cast<int>(kind);
    if (k < 1 || k > 3 || n < 1 || n > 3) {
        return nullptr;
    }
    return kKeys[k - 1][n - 1];
}

}  // namespace

uint32_t SystemConfiguration::getParamVers() const {
    uint32_t value = 0;
    return getUnsigned("param_vers", value) ? value : 0;
}

bool SystemConfiguration::getPasswordSet(bool& value) const {
    // A configuration taken from JSON (a request, a saved file) holds the flag as it says it;
    // one read from a controller holds it the other way round (see setPasswordSet).
    const nlohmann::json* given = find("password_set");
    if (given != nullptr && given->is_boolean()) {
        value = given->get<bool>();
        return true;
    }
    uint32_t stored = 0;
    if (!getUnsigned("password_set", stored)) {
        return false;
    }
    value = stored != 1;
    return true;
}

bool SystemConfiguration::getBarrierSensitivity(BarrierSensitivity& code) const {
    return has("barrier_sensitivity") &&
           barrierSensitivityFromName(getString("barrier_sensitivity"), code);
}

void SystemConfiguration::setBarrierSensitivity(uint32_t code) {
    setString("barrier_sensitivity", barrierSensitivityName(code));
}

bool SystemConfiguration::getRestartSensitivity(RestartSensitivity& code) const {
    return has("restart_sensitivity") &&
           restartSensitivityFromName(getString("restart_sensitivity"), code);
}

void SystemConfiguration::setRestartSensitivity(uint32_t code) {
    setString("restart_sensitivity", restartSensitivityName(code));
}

bool SystemConfiguration::getOutput(int output, OutputFunction& code) const {
    if (output < 1 || output > 2 || !has(kOutputKeys[output - 1])) {
        return false;
    }
    return outputFunctionFromName(getString(kOutputKeys[output - 1]), code);
}

void SystemConfiguration::setOutput(int output, uint32_t code) {
    const char* name = outputFunctionName(code);
    if (output >= 1 && output <= 2 && name != nullptr) {
        setString(kOutputKeys[output - 1], name);
    }
}

bool SystemConfiguration::getInput(int input, InputFunction& code) const {
    if (input < 1 || input > 3 || !has(kInputKeys[input - 1])) {
        return false;
    }
    return inputFunctionFromName(getString(kInputKeys[input - 1]), code);
}

void SystemConfiguration::setInput(int input, uint32_t code) {
    const char* name = inputFunctionName(code);
    if (input >= 1 && input <= 3 && name != nullptr) {
        setString(kInputKeys[input - 1], name);
    }
}

bool SystemConfiguration::getAccEnable(bool& value) const {
    uint32_t stored = 0;
    if (!getUnsigned("acc_enable", stored)) {
        return false;
    }
    value = stored == 1;
    return true;
}

bool SystemConfiguration::getTimeMuting(MutingTimeKind kind, int n, uint32_t& value) const {
    const char* key = mutingKey(kind, n);
    if (key == nullptr) {
        value = 0;
        return false;
    }
    return getUnsigned(key, value);
}

void SystemConfiguration::setTimeMuting(uint32_t value, MutingTimeKind kind, int n) {
    const char* key = mutingKey(kind, n);
    if (key != nullptr) {
        setUnsigned(key, value);
    }
}

bool SystemConfiguration::getSensors(std::vector<SensorConfiguration>& sensors) const {
    const nlohmann::json* array = find("sensors");
    if (array == nullptr || !array->is_array()) {
        return false;
    }
    Logger& log = Logger::instance();
    log.log(1, "Scanning sensors array");
    std::vector<SensorConfiguration> parsed;
    for (const nlohmann::json& element : *array) {
        SensorConfiguration sensor;
        log.log(1, "Parsing sensor obj");
        const bool ok = sensor.fromJson(element);
        log.log(1, "Parsing done");
        if (ok) {
            parsed.push_back(sensor);
        }
    }
    sensors.insert(sensors.end(), parsed.begin(), parsed.end());
    return true;
}

void SystemConfiguration::setSensors(const std::vector<SensorConfiguration>& sensors) {
    nlohmann::json array = nlohmann::json::array();
    for (const SensorConfiguration& sensor : sensors) {
        nlohmann::json value;
        sensor.toJson(value);
        Logger::instance().log(1, "Adding sensor %s", dumpCompact(value).c_str());
        array.push_back(std::move(value));
    }
    setValue("sensors", array);
}

bool SystemConfiguration::fromJson(const nlohmann::json& value) {
    values_ = value.get<Map>();
    return true;
}

void SystemConfiguration::toJson(nlohmann::json& target) const {
    if (target.is_null()) {
        target = nlohmann::json::object();
    }
    uint32_t number = 0;
    bool flag = false;
    const uint32_t paramVers = getParamVers();
    if (paramVers != 0) {
        target["param_vers"] = paramVers;
    }
    for (const char* key : {"firmware_vers", "hardware_vers", "firmware_updt_timestamp", "checksum",
                            "cfg_timestamp", "cfg_pc_name", "controller_id"}) {
        const std::string text = getString(key);
        if (!text.empty()) {
            target[key] = text;
        }
    }
    if (getPasswordSet(flag)) {
        target["password_set"] = flag;
    }
    for (const char* key :
         {"num_sensors", "sensor_intra_distance", "scan_depth", "alarm_depth", "prealarm_depth",
          "barrier_length", "restart_timeout", "area_size_x", "area_size_y"}) {
        if (getUnsigned(key, number)) {
            target[key] = number;
        }
    }
    BarrierSensitivity barrier;
    if (getBarrierSensitivity(barrier)) {
        target["barrier_sensitivity"] = barrierSensitivityName(static_cast<uint32_t>(barrier));
    }
    RestartSensitivity restart;
    if (getRestartSensitivity(restart)) {
        target["restart_sensitivity"] = restartSensitivityName(static_cast<uint32_t>(restart));
    }
    for (int output = 1; output <= 2; ++output) {
        OutputFunction code;
        if (getOutput(output, code)) {
            target[kOutputKeys[output - 1]] = outputFunctionName(static_cast<uint32_t>(code));
        }
    }
    for (int input = 1; input <= 3; ++input) {
        InputFunction code;
        if (getInput(input, code)) {
            target[kInputKeys[input - 1]] = inputFunctionName(static_cast<uint32_t>(code));
        }
    }
    if (getMaskingEnable(number)) {
        target["masking_enable"] = static_cast<int32_t>(number);
    }
    if (getAccEnable(flag)) {
        target["acc_enable"] = flag;
    }
    if (getCountry(number)) {
        target["country"] = number;
    }
    for (MutingTimeKind kind : {MutingTimeKind::Low, MutingTimeKind::High, MutingTimeKind::Diff}) {
        for (int n = 1; n <= 3; ++n) {
            if (getTimeMuting(kind, n, number)) {
                target[mutingKey(kind, n)] = number;
            }
        }
    }
    std::vector<SensorConfiguration> sensors;
    if (getSensors(sensors)) {
        nlohmann::json array = nlohmann::json::array();
        for (const SensorConfiguration& sensor : sensors) {
            nlohmann::json value;
            sensor.toJson(value);
            array.push_back(std::move(value));
        }
        target["sensors"] = std::move(array);
    }
}

}  // namespace srx
