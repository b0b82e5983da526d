#pragma once

#include <nlohmann/json.hpp>

#include "config/ConfigurationKeys.h"
#include "config/ParamRecord.h"

namespace srx {

// Typed accessors for one key of a record: get<Name>(value) gives presence, set<Name>(value).
#define SRX_UNSIGNED_KEY(Name, key)         \
    bool get##Name(uint32_t& value) const { \
        return getUnsigned(key, value);     \
    }                                       \
    void set##Name(uint32_t value) {        \
        setUnsigned(key, value);            \
    }
#define SRX_TEXT_KEY(Name, key)                \
    std::string get##Name() const {            \
        return getString(key);                 \
    }                                          \
    void set##Name(const std::string& value) { \
        setString(key, value);                 \
    }

// One sensor of the configuration. "group" is kept as the controller numbers it: the JSON value
// plus 2; the group accessors work on that stored value.
class SensorConfiguration : public ParamRecord {
  public:
    SRX_UNSIGNED_KEY(Id, "id")
    SRX_UNSIGNED_KEY(Group, "group")
    SRX_TEXT_KEY(FirmwareVers, "firmware_vers")
    SRX_TEXT_KEY(HardwareVers, "hardware_vers")
    SRX_TEXT_KEY(SerialNumber, "serial_number")
    SRX_UNSIGNED_KEY(X, "x")
    SRX_UNSIGNED_KEY(Y, "y")
    SRX_UNSIGNED_KEY(Rotation, "rotation")
    SRX_UNSIGNED_KEY(AlarmDistance, "alarm_distance")
    SRX_UNSIGNED_KEY(PreAlarmDistance, "pre_alarm_distance")
    SRX_UNSIGNED_KEY(Fov, "fov")
    SRX_UNSIGNED_KEY(Height, "height")
    SRX_UNSIGNED_KEY(WorkingMode, "working_mode")
    bool getTilt(int32_t& value) const { return getInteger("tilt", value); }
    void setTilt(int32_t value) { setInteger("tilt", value); }

    // Replaces the content with the members of a JSON object (type error 302 for another type).
    bool fromJson(const nlohmann::json& value);
    // Writes the known keys into target; leaves it null when none is present.
    void toJson(nlohmann::json& target, const KeyTable& keys = configurationKeys()) const;
};

}  // namespace srx
