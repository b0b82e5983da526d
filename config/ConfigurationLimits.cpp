#include "config/ConfigurationLimits.h"

#include <string>
#include <vector>

#include "config/Enumerations.h"
#include "config/JsonNumber.h"
#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr int64_t kU32 = 0xFFFFFFFFll;

struct Limit {
    const char* key;
    int64_t min;
    int64_t max;
    uint32_t fromPv;  // checked, like written, from this parameters version on
};

// clang-format off
const Limit kControllerLimits[] = {
    {"num_sensors",              0, kU32,    0},
    {"sensor_intra_distance",    0, kU32,    0},
    {"barrier_length",           0, kU32,    0},
    {"restart_timeout",          0, 4294967, 0},  // times 1000 must stay within 32 bits
    {"area_size_x",              0, 0xFFFF,  0},
    {"area_size_y",              0, 0xFFFF,  0},
    {"country",                  0, kU32,    2},
    {"masking_enable",   INT32_MIN, kU32,    2},  // read back signed: -1 is 0xFFFFFFFF
    {"time_muting_input_low_1",  0, 2550,    5},  // one byte of tens
    {"time_muting_input_low_2",  0, 2550,    5},
    {"time_muting_input_low_3",  0, 2550,    5},
    {"time_muting_input_high_1", 0, 2047999, 5},  // 11 bits of thousands
    {"time_muting_input_high_2", 0, 2047999, 5},
    {"time_muting_input_high_3", 0, 2047999, 5},
    {"time_muting_input_diff_1", 0, 1310719, 5},  // 17 bits of tens
    {"time_muting_input_diff_2", 0, 1310719, 5},
    {"time_muting_input_diff_3", 0, 1310719, 5},
};

const Limit kSensorLimits[] = {
    {"id",                 1,    6,     0},
    {"x",                  0,    20470, 0},
    {"y",                  0,    20470, 0},
    {"rotation",           0,    1023,  0},
    {"alarm_distance",     0,    kU32,  0},
    {"pre_alarm_distance", 0,    kU32,  0},
    {"height",             0,    3100,  3},  // five bits of hundreds
    {"tilt",               -180, 843,   3},  // ten bits after adding 180
    {"working_mode",       0,    31,    5},  // five bits
};
// clang-format on

bool within(const ParamRecord& record, const Limit& limit, uint32_t pv, const std::string& owner) {
    const nlohmann::json* value = record.find(limit.key);
    if (pv < limit.fromPv || value == nullptr || jsonNumberWithin(*value, limit.min, limit.max)) {
        return true;
    }
    Logger::instance().log(0, "Configuration refused: %s\"%s\" is %s, outside %lld..%lld",
                           owner.c_str(), limit.key, dumpCompact(*value).c_str(),
                           static_cast<long long>(limit.min), static_cast<long long>(limit.max));
    return false;
}

Logger& logger() {
    return Logger::instance();
}

// An enumerated setting is written only when it names a value of its table; a name outside it
// would be passed over while the request reported success.
bool namesKnownValue(const SystemConfiguration& c, const char* key,
                     bool (*known)(const std::string&), const char* accepted) {
    const nlohmann::json* value = c.find(key);
    if (value == nullptr || (value->is_string() && known(value->get<std::string>()))) {
        return true;
    }
    logger().log(0, "Configuration refused: \"%s\" is %s; accepted is %s", key,
                 dumpCompact(*value).c_str(), accepted);
    return false;
}

// Whether name is one of an enumeration's names, through its own name-to-code lookup.
template <typename Code, bool (*FromName)(const std::string&, Code&)>
bool isName(const std::string& name) {
    Code code;
    return FromName(name, code);
}

bool enumerationsKnown(const SystemConfiguration& c) {
    const auto barrier = isName<BarrierSensitivity, barrierSensitivityFromName>;
    const auto restart = isName<RestartSensitivity, restartSensitivityFromName>;
    const auto output = isName<OutputFunction, outputFunctionFromName>;
    const auto input = isName<InputFunction, inputFunctionFromName>;
    const char* sensitivities = "\"very-high\", \"high\" or \"normal\"";
    const char* outputs = "\"not-configured\", \"pre-alarm\", \"muting_fb\" or \"diagnostic\"";
    const char* inputs =
        "\"not-configured\", \"stop\", \"restart\", \"muting1\", \"muting2\" or \"muting3\"";
    return namesKnownValue(c, "barrier_sensitivity", barrier, sensitivities) &&
           namesKnownValue(c, "restart_sensitivity", restart, sensitivities) &&
           namesKnownValue(c, "output1", output, outputs) &&
           namesKnownValue(c, "output2", output, outputs) &&
           namesKnownValue(c, "input1", input, inputs) &&
           namesKnownValue(c, "input2", input, inputs) &&
           namesKnownValue(c, "input3", input, inputs);
}

// The keys a parameters version writes unconditionally: refused before any write when absent,
// rather than ending the apply half way.
bool requiredKeysPresent(const SystemConfiguration& c, uint32_t pv) {
    struct Required {
        const char* key;
        uint32_t fromPv;
    };
    static const Required kRequired[] = {
        {"country", 2},
        {"masking_enable", 2},
        {"acc_enable", 3},
        {"time_muting_input_low_1", 5},
        {"time_muting_input_low_2", 5},
        {"time_muting_input_low_3", 5},
        {"time_muting_input_high_1", 5},
        {"time_muting_input_diff_1", 5},
        {"time_muting_input_high_2", 5},
        {"time_muting_input_diff_2", 5},
        {"time_muting_input_high_3", 5},
        {"time_muting_input_diff_3", 5},
    };
    for (const Required& r : kRequired) {
        if (pv >= r.fromPv && c.find(r.key) == nullptr) {
            logger().log(0,
                         "Configuration refused: \"%s\" is required at parameters version %u and "
                         "above",
                         r.key, static_cast<unsigned>(r.fromPv));
            return false;
        }
    }
    return true;
}

// Both area sizes share one variable: one alone would be passed over.
bool areaSizesPaired(const SystemConfiguration& c) {
    const bool x = c.find("area_size_x") != nullptr;
    const bool y = c.find("area_size_y") != nullptr;
    if (x == y) {
        return true;
    }
    logger().log(0, "Configuration refused: \"%s\" is given without \"%s\"; give both or neither",
                 x ? "area_size_x" : "area_size_y", x ? "area_size_y" : "area_size_x");
    return false;
}

// The group as the request gives it (the record keeps it plus 2, modulo 2^32).
bool groupWithin(const nlohmann::json& sensor, const std::string& owner) {
    const auto group = sensor.find("group");
    if (group == sensor.end() || jsonNumberWithin(*group, 0, kU32)) {
        return true;
    }
    logger().log(0, "Configuration refused: %s\"group\" is %s, outside 0..4294967295",
                 owner.c_str(), dumpCompact(*group).c_str());
    return false;
}

// What the controller's field of view slot can say: the narrow (50) or the wide (110) one.
bool fieldOfViewKnown(const SensorConfiguration& sensor, uint32_t pv, const std::string& owner) {
    const nlohmann::json* fov = sensor.find("fov");
    if (pv < 3 || fov == nullptr ||
        (jsonNumberWithin(*fov, 50, 50) || jsonNumberWithin(*fov, 110, 110))) {
        return true;
    }
    logger().log(0, "Configuration refused: %s\"fov\" is %s; accepted is 50 or 110", owner.c_str(),
                 dumpCompact(*fov).c_str());
    return false;
}

}  // namespace

bool checkConfigurationLimits(const SystemConfiguration& configuration, bool simulatedSensors) {
    const uint32_t pv = configuration.getParamVers();
    for (const Limit& limit : kControllerLimits) {
        if (!within(configuration, limit, pv, "")) {
            return false;
        }
    }
    if (!simulatedSensors && !within(configuration, Limit{"alarm_depth", 0, kU32, 0}, pv, "")) {
        return false;
    }
    if (!requiredKeysPresent(configuration, pv) || !enumerationsKnown(configuration) ||
        !areaSizesPaired(configuration)) {
        return false;
    }
    std::vector<SensorConfiguration> sensors;
    const nlohmann::json* list = configuration.find("sensors");
    if (simulatedSensors || !configuration.getSensors(sensors) || list == nullptr) {
        return true;  // nothing of the sensors is written
    }
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < sensors.size(); ++i) {
        const nlohmann::json* id = sensors[i].find("id");
        const std::string owner =
            "sensor " +
            (id != nullptr ? dumpCompact(*id) : "at position " + std::to_string(i + 1)) + " ";
        for (const Limit& limit : kSensorLimits) {
            if (!within(sensors[i], limit, pv, owner)) {
                return false;
            }
        }
        if (!groupWithin((*list)[i], owner) || !fieldOfViewKnown(sensors[i], pv, owner)) {
            return false;
        }
        // Two entries for one sensor would write its variables twice, the last one winning.
        uint32_t number = 0;
        if (sensors[i].getId(number)) {
            for (uint32_t seen : ids) {
                if (seen == number) {
                    logger().log(0, "Configuration refused: two sensors have \"id\" %u",
                                 static_cast<unsigned>(number));
                    return false;
                }
            }
            ids.push_back(number);
        }
    }
    return true;
}

}  // namespace srx
