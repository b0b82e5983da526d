#include "config/ApplyConfiguration.h"

#include <vector>

#include "config/ConfigurationCheck.h"
#include "config/ReadConfiguration.h"
#include "config/VariableMap.h"
#include "link/ComManager.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint32_t kAngleFixPauseMs = 200;

// Counts what it wrote, so that an apply the link stops half way can say what it left behind.
class Writer {
  public:
    explicit Writer(ComManager& link) : link_(link) {}

    bool write(uint8_t index, uint32_t value) {
        if (!link_.setVariable(index, static_cast<int32_t>(value))) {
            return false;
        }
        ++written_;
        return true;
    }
    int written() const { return written_; }
    // Read-modify-write of a field that shares its variable with other sensors; the new field
    // may depend on the one the controller holds.
    bool updateField(uint8_t index, int shift, uint32_t mask,
                     const std::function<uint32_t(uint32_t)>& field) {
        int32_t raw = 0;
        if (!link_.getVariable(index, raw)) {
            return false;
        }
        const uint32_t word = static_cast<uint32_t>(raw);
        return write(index,
                     var::replaceField(word, shift, mask, field(var::field(word, shift, mask))));
    }
    bool writeField(uint8_t index, int shift, uint32_t mask, uint32_t value) {
        return updateField(index, shift, mask, [value](uint32_t) { return value; });
    }

  private:
    ComManager& link_;
    int written_ = 0;
};

// Step 1: the settings of the whole system, each only when present (enumerations: when named).
bool writeControllerSettings(Writer& w, const SystemConfiguration& c, bool simulatedSensors) {
    uint32_t v = 0;
    if (c.getNumSensors(v) && !w.write(var::kNumSensors, v)) {
        return false;
    }
    if (c.getSensorIntraDistance(v) && !w.write(var::kSensorIntraDistance, v)) {
        return false;
    }
    if (!simulatedSensors && c.getAlarmDepth(v) && !w.write(var::kAlarmDepth, v)) {
        return false;
    }
    if (c.getBarrierLength(v) && !w.write(var::kBarrierLength, v)) {
        return false;
    }
    if (c.getRestartTimeout(v) && !w.write(var::kRestartTimeout, v * var::kRestartTimeoutScale)) {
        return false;
    }
    for (int n = 1; n <= 2; ++n) {
        OutputFunction code;
        if (c.getOutput(n, code) &&
            !w.write(static_cast<uint8_t>(var::kOutput1 + n - 1), static_cast<uint32_t>(code))) {
            return false;
        }
    }
    for (int n = 1; n <= 3; ++n) {
        InputFunction code;
        if (c.getInput(n, code) &&
            !w.write(static_cast<uint8_t>(var::kInput1 + n - 1), static_cast<uint32_t>(code))) {
            return false;
        }
    }
    BarrierSensitivity barrier;
    if (c.getBarrierSensitivity(barrier) &&
        !w.write(var::kBarrierSensitivity, static_cast<uint32_t>(barrier))) {
        return false;
    }
    RestartSensitivity restart;
    if (c.getRestartSensitivity(restart) &&
        !w.write(var::kRestartSensitivity, static_cast<uint32_t>(restart))) {
        return false;
    }
    return true;
}

// Step 2 (pv 2 and above): each key required. The acc flag only from pv 3 on, where the
// configuration read has it: below, the read reports it as true whatever variable 44 holds, so
// writing it there would change a value that no read can show or write back.
bool writeRegionalSettings(Writer& w, const SystemConfiguration& c, uint32_t pv) {
    uint32_t v = 0;
    bool flag = false;
    return c.getCountry(v) && w.write(var::kCountry, v) && c.getMaskingEnable(v) &&
           w.write(var::kMasking, v) &&
           (pv < 3 || (c.getAccEnable(flag) && w.write(var::kAccFlag, flag ? 1 : 0)));
}

// Step 3 (pv 5 and above): every muting time required.
bool writeMutingTimes(Writer& w, const SystemConfiguration& c) {
    uint32_t low[3] = {};
    for (int n = 1; n <= 3; ++n) {
        if (!c.getTimeMuting(MutingTimeKind::Low, n, low[n - 1])) {
            return false;
        }
    }
    const uint32_t lowWord = low[0] / var::kMutingLowScale + (low[1] / var::kMutingLowScale) * 256 +
                             (low[2] / var::kMutingLowScale) * 65536;
    if (!w.write(var::kMutingLow, lowWord)) {
        return false;
    }
    for (int n = 1; n <= 3; ++n) {
        uint32_t high = 0;
        uint32_t diff = 0;
        if (!c.getTimeMuting(MutingTimeKind::High, n, high) ||
            !c.getTimeMuting(MutingTimeKind::Diff, n, diff)) {
            return false;
        }
        const uint32_t word = ((high / var::kMutingHighScale) << var::kMutingHighShift) +
                              ((diff / var::kMutingDiffScale) & var::kMutingDiffMask);
        if (!w.write(static_cast<uint8_t>(var::kMutingInput1 + n - 1), word)) {
            return false;
        }
    }
    return true;
}

// The sensitivity bits of a field-of-view slot: from the configuration where it names them,
// otherwise the ones the controller already holds.
uint32_t fieldOfViewSlot(const SystemConfiguration& c, uint32_t fov, uint32_t old) {
    uint32_t slot = old & ~var::kFovBit;
    BarrierSensitivity barrier;
    if (c.getBarrierSensitivity(barrier)) {
        slot =
            (slot & 0x07u) | ((static_cast<uint32_t>(barrier) - var::kBarrierCodeBase) * 8 & 0x18u);
    }
    RestartSensitivity restart;
    if (c.getRestartSensitivity(restart)) {
        slot = (slot & 0x19u) | (static_cast<uint32_t>(restart) * 2 & 0x06u);
    }
    return slot | (fov == var::kFovNarrow ? var::kFovBit : 0);
}

// Step 7: one sensor's variables (the checks before writing found every key it needs).
bool writeSensor(Writer& w, const SystemConfiguration& c, const SensorConfiguration& s,
                 uint32_t pv) {
    uint32_t id = 0, group = 0, x = 0, y = 0, rotation = 0, alarm = 0, preAlarm = 0;
    s.getId(id);
    s.getGroup(group);
    s.getX(x);
    s.getY(y);
    s.getRotation(rotation);
    s.getAlarmDistance(alarm);
    s.getPreAlarmDistance(preAlarm);
    const int n = static_cast<int>(id);
    if (!w.write(var::group(n), group) ||
        !w.write(var::position(n), var::packPosition(x, y, rotation)) ||
        !w.write(var::alarmDistance(n), alarm) || !w.write(var::preAlarmDistance(n), preAlarm)) {
        return false;
    }
    if (pv >= 3) {
        uint32_t fov = 0, height = 0;
        int32_t tilt = 0;
        s.getFov(fov);
        s.getHeight(height);
        s.getTilt(tilt);
        const int shift = var::slotShift(n);
        if (!w.updateField(var::kFieldOfView, shift, var::kSlotMask,
                           [&](uint32_t old) { return fieldOfViewSlot(c, fov, old); }) ||
            !w.writeField(var::kHeight, shift, var::kSlotMask, height / var::kHeightScale) ||
            !w.writeField(var::tilt(n), var::tiltShift(n), var::kTiltMask,
                          static_cast<uint32_t>(tilt + var::kTiltOffset))) {
            return false;
        }
    }
    uint32_t mode = 0;
    return pv < 5 || (s.getWorkingMode(mode) &&
                      w.writeField(var::kWorkingMode, var::slotShift(n), var::kSlotMask, mode));
}

// Steps 1 to 7: every variable, in the documented order.
bool writeVariables(Writer& w, const SystemConfiguration& c, uint32_t pv, bool simulatedSensors) {
    if (!writeControllerSettings(w, c, simulatedSensors) ||
        (pv >= 2 && !writeRegionalSettings(w, c, pv)) || (pv >= 5 && !writeMutingTimes(w, c))) {
        return false;
    }
    uint32_t areaX = 0, areaY = 0;
    if (c.getAreaSizeX(areaX) && c.getAreaSizeY(areaY) &&
        !w.write(var::kAreaSize, (areaX << 16) | (areaY & 0xFFFFu))) {
        return false;
    }
    std::vector<SensorConfiguration> sensors;
    c.getSensors(sensors);
    if (simulatedSensors) {
        return true;
    }
    for (const SensorConfiguration& sensor : sensors) {
        if (!writeSensor(w, c, sensor, pv)) {
            return false;
        }
    }
    return true;
}

// What an apply stopped half way leaves in the controller, and what to do about it.
void sayUncommitted(const ComManager& link, int written) {
    if (written == 0) {
        return;  // nothing changed: the run says why the command failed
    }
    const std::string why = link.lastFailure().empty() ? "" : " (" + link.lastFailure() + ")";
    Logger::instance().log(0,
                           "The configuration was applied only in part%s: %d variable(s) were "
                           "written and not committed, and the controller uses them until it "
                           "restarts; check the link, then run the same configuration again",
                           why.c_str(), written);
}

}  // namespace

bool applyConfiguration(bool mock, bool simulatedSensors, const SystemConfiguration& c,
                        ComManager& link, std::string& hash) {
    CheckScope scope;
    if (mock) {
        // Nothing is sent, but a rehearsal on -mock refuses what the controller would.
        scope.controllerPvKnown = true;
        scope.controllerPv = mockConfiguration().getParamVers();
        if (!checkConfiguration(c, scope)) {
            return false;
        }
        hash = "test-hash";
        return true;
    }
    // A pre-production controller does not answer: the configuration's own version then rules.
    int32_t controllerPv = 0;
    scope.controllerPvKnown = link.getParametersRevision(controllerPv);
    scope.controllerPv = static_cast<uint32_t>(controllerPv);
    if (!checkConfiguration(c, scope)) {
        return false;
    }
    Logger& log = Logger::instance();
    Writer w(link);
    if (!writeVariables(w, c, c.getParamVers(), simulatedSensors)) {
        sayUncommitted(link, w.written());
        return false;
    }
    std::string digest;
    if (!link.commit(c.getCfgPcName(), digest)) {
        log.log(0, "Cannot commit variables");
        sayUncommitted(link, w.written());
        return false;
    }
    bool fixed = false;
    for (int i = 0; i < 2; ++i) {
        fixed = link.fixAngle();
        Clock::instance().sleepMs(kAngleFixPauseMs);
    }
    if (!fixed) {
        log.log(0, "Cannot fix angle");
        return false;
    }
    hash = digest;
    return true;
}

}  // namespace srx
