#include "config/ConfigurationLimits.h"

#include <string>
#include <vector>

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
    {"masking_enable",           0, kU32,    2},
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
    {"group",              2,    kU32,  0},  // stored as the request's group + 2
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
    // The stored group is the request's plus 2: report it as the request gave it.
    const bool group = std::string(limit.key) == "group";
    const std::string shown =
        group ? std::to_string(static_cast<int64_t>(jsonToUnsigned32(*value)) - 2)
              : dumpCompact(*value);
    Logger::instance().log(0, "Configuration refused: %s\"%s\" is %s, outside %lld..%lld",
                           owner.c_str(), limit.key, shown.c_str(),
                           static_cast<long long>(group ? limit.min - 2 : limit.min),
                           static_cast<long long>(group ? limit.max - 2 : limit.max));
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
    std::vector<SensorConfiguration> sensors;
    if (simulatedSensors || !configuration.getSensors(sensors)) {
        return true;  // nothing of the sensors is written
    }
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
    }
    return true;
}

}  // namespace srx
