#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "config/Enumerations.h"
#include "config/ParamRecord.h"
#include "config/SensorConfiguration.h"

namespace srx {

enum class MutingTimeKind : int { Low = 1, High = 2, Diff = 3 };

// The controller-wide settings and, under "sensors", the list of sensors.
class SystemConfiguration : public ParamRecord {
  public:
    // 0 when absent (a pre-production firmware without a parameters version).
    uint32_t getParamVers() const;
    void setParamVers(uint32_t value) { setUnsigned("param_vers", value); }

    SRX_TEXT_KEY(FirmwareVers, "firmware_vers")
    SRX_TEXT_KEY(HardwareVers, "hardware_vers")
    SRX_TEXT_KEY(FirmwareUpdtTimestamp, "firmware_updt_timestamp")
    SRX_TEXT_KEY(Checksum, "checksum")
    SRX_TEXT_KEY(CfgTimestamp, "cfg_timestamp")
    SRX_TEXT_KEY(CfgPcName, "cfg_pc_name")
    SRX_TEXT_KEY(ControllerId, "controller_id")

    // Stored inverted: 0 when a password is set, 1 when none is.
    bool getPasswordSet(bool& value) const;
    void setPasswordSet(bool value) { setUnsigned("password_set", value ? 0u : 1u); }

    SRX_UNSIGNED_KEY(NumSensors, "num_sensors")
    SRX_UNSIGNED_KEY(SensorIntraDistance, "sensor_intra_distance")
    SRX_UNSIGNED_KEY(ScanDepth, "scan_depth")
    SRX_UNSIGNED_KEY(AlarmDepth, "alarm_depth")
    SRX_UNSIGNED_KEY(PrealarmDepth, "prealarm_depth")
    SRX_UNSIGNED_KEY(BarrierLength, "barrier_length")
    SRX_UNSIGNED_KEY(RestartTimeout, "restart_timeout")
    SRX_UNSIGNED_KEY(AreaSizeX, "area_size_x")
    SRX_UNSIGNED_KEY(AreaSizeY, "area_size_y")
    SRX_UNSIGNED_KEY(MaskingEnable, "masking_enable")
    SRX_UNSIGNED_KEY(Country, "country")

    bool getBarrierSensitivity(BarrierSensitivity& code) const;
    void setBarrierSensitivity(uint32_t code);
    bool getRestartSensitivity(RestartSensitivity& code) const;
    void setRestartSensitivity(uint32_t code);
    // output is 1 or 2, input 1 to 3.
    bool getOutput(int output, OutputFunction& code) const;
    void setOutput(int output, uint32_t code);
    bool getInput(int input, InputFunction& code) const;
    void setInput(int input, uint32_t code);

    // True only for the stored value 1.
    bool getAccEnable(bool& value) const;
    void setAccEnable(bool value) { setUnsigned("acc_enable", value ? 1u : 0u); }

    // n is the input 1 to 3; outside 1..3 (or an unknown kind) nothing is read or stored.
    bool getTimeMuting(MutingTimeKind kind, int n, uint32_t& value) const;
    void setTimeMuting(uint32_t value, MutingTimeKind kind, int n);

    // True (list filled) when "sensors" holds a JSON array; false (list untouched) otherwise.
    bool getSensors(std::vector<SensorConfiguration>& sensors) const;
    void setSensors(const std::vector<SensorConfiguration>& sensors);

    // Takes every member of a JSON object unchanged (type error 302 for another type).
    bool fromJson(const nlohmann::json& value);
    // Writes the known keys into target, which becomes an object if it was null.
    void toJson(nlohmann::json& target) const;

  private:
    // The sensors as last parsed and the array they were parsed from: however often a run asks
    // for a configuration's sensors (and its copies'), each array is parsed, and logged, once.
    struct ParsedSensors {
        nlohmann::json source;
        std::vector<SensorConfiguration> sensors;
    };
    mutable std::shared_ptr<const ParsedSensors> parsed_;
};

}  // namespace srx
