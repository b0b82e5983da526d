#include "config/SystemConfiguration.h"

#include "config/ConfigurationKeys.h"
#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

const char* const kOutputKeys[] = {"output1", "output2"};
const char* const kInputKeys[] = {"input1", "input2", "input3"};

// "time_muting_input_high_2"; null outside the three families and inputs.
const char* mutingKey(MutingTimeKind kind, int n) {
    // The order must follow the MutingTimeKind values, because kind minus 1 is the index: Diff (3)
    // takes element 2.
    static const char* const kFamilies[] = {"low", "high", "diff"};
    const int k = static_cast<int>(kind);
    if (k < 1 || k > 3 || n < 1 || n > 3) {
        return nullptr;
    }
    // The name assembled here is gone when the function returns, so the pointer handed out is the
    // table entry's own name.
    const ConfigurationKey* key = findControllerKey(std::string("time_muting_input_") +
                                                    kFamilies[k - 1] + "_" + std::to_string(n));
    return key != nullptr ? key->name : nullptr;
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
    // The type has to be tested before the numeric read: getUnsigned turns a JSON true into 1,
    // which the inversion below would report as no password.
    if (given != nullptr && given->is_boolean()) {
        value = given->get<bool>();
        return true;
    }
    uint32_t stored = 0;
    if (!getUnsigned("password_set", stored)) {
        return false;
    }
    // Only 1 means that no password is set. setPasswordSet(true) stores 0, which comes back as
    // true, and so does any other number.
    value = stored != 1;
    return true;
}

bool SystemConfiguration::getBarrierSensitivity(BarrierSensitivity& code) const {
    // has answers for a missing key before getString could turn it into empty text and pass that
    // to the name lookup.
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
    // The range test must stay ahead of has, since it guards the array index: output 2 uses
    // element 1, while 0 or 3 returns before kOutputKeys is touched.
    if (output < 1 || output > 2 || !has(kOutputKeys[output - 1])) {
        return false;
    }
    return outputFunctionFromName(getString(kOutputKeys[output - 1]), code);
}

void SystemConfiguration::setOutput(int output, uint32_t code) {
    const char* name = outputFunctionName(code);
    // An output outside 1..2 or a code without a name is dropped without a sign to the caller, and
    // the name stored earlier stays.
    if (output >= 1 && output <= 2 && name != nullptr) {
        setString(kOutputKeys[output - 1], name);
    }
}

bool SystemConfiguration::getInput(int input, InputFunction& code) const {
    // As in getOutput, the range test protects the index: input 3 uses element 2.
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
    // A JSON true also counts as enabled, as getUnsigned gives 1 for it.
    value = stored == 1;
    return true;
}

bool SystemConfiguration::getTimeMuting(MutingTimeKind kind, int n, uint32_t& value) const {
    const char* key = mutingKey(kind, n);
    if (key == nullptr) {
        // A kind or input out of range sets value to 0, while a valid key that is merely absent
        // leaves it untouched; both return false.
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
    if (parsed_ == nullptr || parsed_->source != *array) {
        Logger& log = Logger::instance();
        log.log(1, "Scanning sensors array");
        auto parsed = std::make_shared<ParsedSensors>();
        for (const nlohmann::json& element : *array) {
            SensorConfiguration sensor;
            log.log(1, "Parsing sensor obj");
            const bool ok = sensor.fromJson(element);
            log.log(1, "Parsing done");
            if (ok) {
                parsed->sensors.push_back(sensor);
            }
        }
        parsed->source = *array;
        parsed_ = parsed;
    }
    sensors.insert(sensors.end(), parsed_->sensors.begin(), parsed_->sensors.end());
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
    // Any earlier list is replaced. An empty vector stores an empty array, for which getSensors
    // returns true and adds nothing.
    setValue("sensors", array);
}

bool SystemConfiguration::fromJson(const nlohmann::json& value) {
    values_ = value.get<Map>();
    return true;
}

void SystemConfiguration::toJson(nlohmann::json& target) const {
    if (target.is_null()) {
        // An empty record thus gives an empty object and not null. A target that already is an
        // object keeps its other members.
        target = nlohmann::json::object();
    }
    for (const ConfigurationKey& key : controllerKeys()) {
        if (key.kind != KeyKind::SensorList) {
            nlohmann::json value;
            if (emitKey(key, *this, value)) {
                target[key.name] = std::move(value);
            }
            continue;
        }
        // The list is rebuilt from parsed sensors, so each element carries only keys of the sensor
        // table. Without a stored array the key is left out.
        std::vector<SensorConfiguration> sensors;
        if (getSensors(sensors)) {
            nlohmann::json array = nlohmann::json::array();
            for (const SensorConfiguration& sensor : sensors) {
                nlohmann::json value;
                sensor.toJson(value);
                array.push_back(std::move(value));
            }
            target[key.name] = std::move(array);
        }
    }
}

}  // namespace srx
