#include "config/ReadConfiguration.h"

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "config/VariableMap.h"
#include "link/ComManager.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint32_t kStoredGroupOfGroupOne = 3;
constexpr const char* kNotAvailable = "n.a.";
constexpr const char* kPreProduction = "pre-production";

class Reader {
  public:
    explicit Reader(ComManager& link) : link_(link) {}

    bool read(uint8_t index, uint32_t& value) {
        int32_t raw = 0;
        if (!link_.getVariable(index, raw)) {
            return false;
        }
        value = static_cast<uint32_t>(raw);
        return true;
    }
    std::string revision(int node, int kind) {
        int32_t raw = 0;
        return link_.getRevision(node, kind, raw) ? formatRevision(static_cast<uint32_t>(raw))
                                                  : std::string();
    }
    bool serial(int node, std::string& text) {
        uint32_t value = 0;
        return link_.getSerialNumber(node, value, text);
    }

  private:
    ComManager& link_;
};

// The controller-wide variables of step 5, in the order the controller is asked.
bool readControllerVariables(Reader& reader, SystemConfiguration& c) {
    using Decode = std::function<void(uint32_t)>;
    const std::pair<uint8_t, Decode> variables[] = {
        {var::kPasswordFlag, [&](uint32_t v) { c.setPasswordSet(v == 1); }},
        {var::kNumSensors,
         [&](uint32_t v) {
             c.setNumSensors(v);
             Logger::instance().log(1, "Number of sensors %d", static_cast<int>(v));
         }},
        {var::kSensorIntraDistance, [&](uint32_t v) { c.setSensorIntraDistance(v); }},
        {var::kScanDepth, [&](uint32_t v) { c.setScanDepth(v); }},
        {var::kAlarmDepth, [&](uint32_t v) { c.setAlarmDepth(v); }},
        {var::kBarrierLength, [&](uint32_t v) { c.setBarrierLength(v); }},
        {var::kRestartTimeout,
         [&](uint32_t v) { c.setRestartTimeout(v / var::kRestartTimeoutScale); }},
        {var::kOutput1, [&](uint32_t v) { c.setOutput(1, v); }},
        {var::kOutput1 + 1, [&](uint32_t v) { c.setOutput(2, v); }},
        {var::kInput1, [&](uint32_t v) { c.setInput(1, v); }},
        {var::kInput1 + 1, [&](uint32_t v) { c.setInput(2, v); }},
        {var::kInput1 + 2, [&](uint32_t v) { c.setInput(3, v); }},
        {var::kBarrierSensitivity, [&](uint32_t v) { c.setBarrierSensitivity(v); }},
        {var::kRestartSensitivity, [&](uint32_t v) { c.setRestartSensitivity(v); }},
        {var::kPrealarmDepth, [&](uint32_t v) { c.setPrealarmDepth(v); }},
    };
    // In the order the controller is asked; each read is one the configuration cannot lack.
    for (const auto& variable : variables) {
        uint32_t v = 0;
        if (!reader.read(variable.first, v)) {
            return false;
        }
        variable.second(v);
    }
    return true;
}

bool readMutingTimes(Reader& reader, SystemConfiguration& c) {
    uint32_t v = 0;
    if (!reader.read(var::kMutingLow, v)) {
        return false;
    }
    for (int n = 1; n <= 3; ++n) {
        c.setTimeMuting(var::field(v, 8 * (n - 1), 0xFF) * var::kMutingLowScale,
                        MutingTimeKind::Low, n);
    }
    for (int n = 1; n <= 3; ++n) {
        if (!reader.read(static_cast<uint8_t>(var::kMutingInput1 + n - 1), v)) {
            return false;
        }
        c.setTimeMuting(
            var::field(v, var::kMutingHighShift, var::kMutingHighMask) * var::kMutingHighScale,
            MutingTimeKind::High, n);
        c.setTimeMuting((v & var::kMutingDiffMask) * var::kMutingDiffScale, MutingTimeKind::Diff,
                        n);
    }
    return true;
}

// One sensor's settings. They are variables of the controller, so a failed read fails the whole
// configuration: a configuration missing them would be written back and refused. Only the
// sensor's own revision and serial reads may fail ("n.a.": the sensor may be absent).
bool readSensor(Reader& reader, int id, uint32_t pv, SensorConfiguration& s) {
    s.setId(static_cast<uint32_t>(id));
    uint32_t v = 0;
    if (!reader.read(var::group(id), v)) {
        return false;
    }
    s.setGroup(v);
    if (!reader.read(var::position(id), v)) {
        return false;
    }
    s.setX(var::positionX(v));
    s.setY(var::positionY(v));
    s.setRotation(var::positionRotation(v));
    if (!reader.read(var::alarmDistance(id), v)) {
        return false;
    }
    s.setAlarmDistance(v);
    if (!reader.read(var::preAlarmDistance(id), v)) {
        return false;
    }
    s.setPreAlarmDistance(v);
    if (pv >= 3) {
        if (!reader.read(var::kFieldOfView, v)) {
            return false;
        }
        const uint32_t slot = var::field(v, var::slotShift(id), var::kSlotMask);
        s.setFov((slot & var::kFovBit) != 0 ? var::kFovNarrow : var::kFovWide);
        if (!reader.read(var::kHeight, v)) {
            return false;
        }
        s.setHeight(var::field(v, var::slotShift(id), var::kSlotMask) * var::kHeightScale);
        if (!reader.read(var::tilt(id), v)) {
            return false;
        }
        s.setTilt(static_cast<int32_t>(var::field(v, var::tiltShift(id), var::kTiltMask)) -
                  var::kTiltOffset);
    }
    if (pv >= 5) {
        if (!reader.read(var::kWorkingMode, v)) {
            return false;
        }
        s.setWorkingMode(var::field(v, var::slotShift(id), var::kSlotMask));
    }
    const std::string firmware = reader.revision(id, 1);
    const std::string hardware = reader.revision(id, 2);
    s.setFirmwareVers(firmware.empty() ? kNotAvailable : firmware);
    s.setHardwareVers(hardware.empty() ? kNotAvailable : hardware);
    std::string serial;
    s.setSerialNumber(reader.serial(id, serial) ? serial : kNotAvailable);
    return true;
}

}  // namespace

std::string formatRevision(uint32_t revision) {
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u", revision >> 16, revision & 0xFFFFu);
    return text;
}

SystemConfiguration mockConfiguration() {
    SystemConfiguration c;
    c.setParamVers(5);
    c.setFirmwareVers("1.00");
    c.setHardwareVers("1.0");
    c.setFirmwareUpdtTimestamp("01234567890");
    c.setChecksum("abcd1234");
    c.setCfgPcName("Test-PC");
    c.setControllerId("0");
    c.setNumSensors(1);
    c.setSensorIntraDistance(0);
    c.setScanDepth(1500);
    c.setAlarmDepth(1581);
    c.setPrealarmDepth(500);
    c.setBarrierLength(0);
    c.setAreaSizeX(8000);
    c.setAreaSizeY(4000);
    c.setRestartTimeout(5);
    c.setPasswordSet(true);
    c.setCountry(1);
    c.setMaskingEnable(3);
    c.setAccEnable(true);
    c.setBarrierSensitivity(static_cast<uint32_t>(BarrierSensitivity::Normal));
    c.setRestartSensitivity(static_cast<uint32_t>(RestartSensitivity::Normal));
    c.setOutput(1, static_cast<uint32_t>(OutputFunction::NotConfigured));
    c.setOutput(2, static_cast<uint32_t>(OutputFunction::NotConfigured));
    c.setInput(1, static_cast<uint32_t>(InputFunction::Muting1));
    c.setInput(2, static_cast<uint32_t>(InputFunction::Muting3));
    c.setInput(3, static_cast<uint32_t>(InputFunction::NotConfigured));
    const uint32_t low[] = {200, 0, 200};
    for (int n = 1; n <= 3; ++n) {
        c.setTimeMuting(low[n - 1], MutingTimeKind::Low, n);
        c.setTimeMuting(200000, MutingTimeKind::High, n);
        c.setTimeMuting(400, MutingTimeKind::Diff, n);
    }
    SensorConfiguration s;
    s.setId(1);
    s.setGroup(kStoredGroupOfGroupOne);
    s.setFirmwareVers("1.00");
    s.setHardwareVers("1.0");
    s.setX(2000);
    s.setY(1000);
    s.setRotation(0);
    s.setAlarmDistance(1500);
    s.setPreAlarmDistance(500);
    s.setFov(var::kFovWide);
    s.setHeight(0);
    s.setTilt(0);
    s.setWorkingMode(0);
    c.setSensors({s});
    return c;
}

bool readConfiguration(bool mock, bool simulatedSensors, SystemConfiguration& configuration,
                       ComManager& link) {
    if (mock) {
        configuration = mockConfiguration();
        return true;
    }
    Logger& log = Logger::instance();
    Reader reader(link);
    SystemConfiguration c;
    c.setFirmwareUpdtTimestamp("01234567890");
    c.setChecksum("abcd");
    c.setCfgPcName("Test-PC");

    int32_t revision = 0;
    uint32_t pv = 0;
    if (link.getParametersRevision(revision)) {
        pv = static_cast<uint32_t>(revision);
    } else {
        log.log(1, "Connected to a pre-production fw whose configuration version is unknown");
    }
    c.setParamVers(pv);
    if (pv != 0) {
        const std::string firmware = reader.revision(0, 1);
        if (firmware.empty()) {
            return false;
        }
        c.setFirmwareVers(firmware);
        const std::string hardware = reader.revision(0, 2);
        if (hardware.empty()) {
            return false;
        }
        c.setHardwareVers(hardware);
    } else {
        c.setFirmwareVers(kPreProduction);
        c.setHardwareVers(kPreProduction);
    }
    std::string controllerId;
    if (!reader.serial(0, controllerId)) {
        return false;
    }
    c.setControllerId(controllerId);

    if (!readControllerVariables(reader, c)) {
        return false;
    }
    uint32_t v = 0;
    if (pv >= 2) {
        if (!reader.read(var::kCountry, v)) {
            return false;
        }
        c.setCountry(v);
        if (!reader.read(var::kMasking, v)) {
            return false;
        }
        c.setMaskingEnable(v);
    } else {
        c.setCountry(1);
        c.setMaskingEnable(3);
    }
    if (pv >= 3) {
        if (!reader.read(var::kAccFlag, v)) {
            return false;
        }
        c.setAccEnable(v == 1);
    } else {
        c.setAccEnable(true);
    }
    if (pv >= 5) {
        if (!readMutingTimes(reader, c)) {
            return false;
        }
    } else {
        for (MutingTimeKind kind :
             {MutingTimeKind::Low, MutingTimeKind::High, MutingTimeKind::Diff}) {
            for (int n = 1; n <= 3; ++n) {
                c.setTimeMuting(0, kind, n);
            }
        }
    }
    if (!reader.read(var::kAreaSize, v)) {
        return false;
    }
    c.setAreaSizeX(v >> 16);
    c.setAreaSizeY(v & 0xFFFFu);

    uint32_t count = 0;
    c.getNumSensors(count);
    // The variable layout holds six sensors; a larger count would address other variables.
    const uint32_t readable = count < var::kMaxSensors ? count : var::kMaxSensors;
    std::vector<SensorConfiguration> sensors;
    for (uint32_t i = 0; i < readable; ++i) {
        const int id = static_cast<int>(i) + 1;
        if (simulatedSensors) {
            SensorConfiguration s;
            s.setId(static_cast<uint32_t>(id));
            s.setGroup(kStoredGroupOfGroupOne);
            s.setFirmwareVers(kPreProduction);
            s.setHardwareVers(kPreProduction);
            sensors.push_back(s);
        } else {
            SensorConfiguration s;
            if (!readSensor(reader, id, pv, s)) {
                log.log(0, "Cannot read the settings of sensor %d", id);
                return false;
            }
            sensors.push_back(s);
        }
    }
    c.setSensors(sensors);
    configuration = c;
    return true;
}

}  // namespace srx
