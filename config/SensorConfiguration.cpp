#include "config/SensorConfiguration.h"

#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint32_t kGroupOffset = 2;  // the controller numbers groups from 2

}  // namespace

bool SensorConfiguration::fromJson(const nlohmann::json& value) {
    Logger& log = Logger::instance();
    log.log(1, "Parsing sensor param %p", static_cast<const void*>(&value));
    log.log(1, "Param to be parsed: %s", dumpCompact(value).c_str());
    Map members = value.get<Map>();
    values_ = std::move(members);
    uint32_t group = 0;
    if (getUnsigned("group", group)) {
        setUnsigned("group", group + kGroupOffset);
    }
    log.log(1, "Parse ok");
    return true;
}

void SensorConfiguration::toJson(nlohmann::json& target) const {
    uint32_t number = 0;
    int32_t signedNumber = 0;
    if (getId(number)) {
        target["id"] = number;
    }
    if (getGroup(number)) {
        target["group"] = static_cast<uint32_t>(number - kGroupOffset);
    }
    for (const char* key : {"firmware_vers", "hardware_vers", "serial_number"}) {
        const std::string text = getString(key);
        if (!text.empty()) {
            target[key] = text;
        }
    }
    for (const char* key :
         {"x", "y", "rotation", "alarm_distance", "pre_alarm_distance", "fov", "height"}) {
        if (getUnsigned(key, number)) {
            target[key] = number;
        }
    }
    if (getTilt(signedNumber)) {
        target["tilt"] = signedNumber;
    }
    if (getWorkingMode(number)) {
        target["working_mode"] = number;
    }
}

}  // namespace srx
