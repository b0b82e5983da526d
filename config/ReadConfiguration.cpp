#include "config/ReadConfiguration.h"

#include <cstdio>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "config/ConfigurationKeys.h"
#include "config/VariableMap.h"
#include "link/ComManager.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint32_t kStoredGroupOfGroupOne = 3;
constexpr const char* kNotAvailable = "n.a.";
constexpr const char* kPreProduction = "pre-production";

// Where a read takes what it decodes: the controller over the link, or what an earlier read of
// it found (then nothing is sent and no progress is said).
class Reader {
  public:
    Reader(ComManager& link, HeldVariables& held) : link_(&link), held_(held) {}
    Reader(const SystemConfiguration& earlier, HeldVariables& held)
        : earlier_(&earlier), held_(held) {}

    bool live() const { return link_ != nullptr; }
    bool read(uint8_t index, uint32_t& value) {
        if (!live()) {
            const auto known = held_.find(index);
            if (known == held_.end()) {
                return false;
            }
            value = known->second;
            return true;
        }
        int32_t raw = 0;
        if (!link_->getVariable(index, raw)) {
            return false;
        }
        value = static_cast<uint32_t>(raw);
        held_[index] = value;
        if (counted_ > 0) {
            report(++done_);
        }
        return true;
    }
    // From here, each variable read is a step of the stage "reading the controller" (counted
    // variables in all), until stopCounting.
    void countVariables(int counted) {
        counted_ = counted;
        report(done_ = 0);
    }
    void stopCounting() { counted_ = 0; }
    // The sensors to be read, as soon as the controller has said how many it has.
    void sensorsCounted(uint32_t count) {
        sensors_ = static_cast<int>(count < var::kMaxSensors ? count : var::kMaxSensors);
    }
    void sensorsRead(int done, int total) {
        if (live()) {
            link_->reportStatus(DialogueStatus{"reading the sensors", done, total, "sensors", 0});
        }
    }
    std::string revision(int node, int kind) {
        if (!live()) {
            const std::string text =
                earlierText(node, kind == 1 ? "firmware_vers" : "hardware_vers");
            return text == kNotAvailable ? std::string() : text;
        }
        int32_t raw = 0;
        if (link_->getRevision(node, kind, raw)) {
            return formatRevision(static_cast<uint32_t>(raw));
        }
        noteIfUnanswered(node);
        return std::string();
    }
    bool serial(int node, std::string& text) {
        if (!live()) {
            text = earlierText(node, node == 0 ? "controller_id" : "serial_number");
            return !text.empty() && text != kNotAvailable;
        }
        uint32_t value = 0;
        if (link_->getSerialNumber(node, value, text)) {
            return true;
        }
        noteIfUnanswered(node);
        return false;
    }
    // The sensors whose "n.a." is a lost answer, not the controller's word that no sensor holds
    // the ID: what is read of them is no sign of an absent sensor.
    const std::set<int>& unanswered() const { return unanswered_; }
    // Whether the earlier read found the sensor (a read of more sensors than it found asks the
    // controller).
    bool knows(int node) const {
        std::vector<SensorConfiguration> sensors;
        return earlier_ != nullptr && earlier_->getSensors(sensors) &&
               static_cast<size_t>(node) <= sensors.size();
    }

  private:
    void noteIfUnanswered(int node) {
        if (node > 0 && !link_->stoppedByUser() && !link_->refusedForNoSensor()) {
            unanswered_.insert(node);
        }
    }
    void report(int done) {
        if (live()) {
            link_->reportStatus(
                DialogueStatus{"reading the controller", done, counted_, "variables", 0, sensors_});
        }
    }
    std::string earlierText(int node, const char* key) const {
        if (node == 0) {
            return earlier_->getString(key);
        }
        std::vector<SensorConfiguration> sensors;
        if (!earlier_->getSensors(sensors) || static_cast<size_t>(node) > sensors.size()) {
            return std::string();
        }
        return sensors[static_cast<size_t>(node) - 1].getString(key);
    }

    ComManager* link_ = nullptr;
    const SystemConfiguration* earlier_ = nullptr;
    HeldVariables& held_;
    int counted_ = 0;
    int done_ = 0;
    int sensors_ = -1;
    std::set<int> unanswered_;
};

// Whether the read asks for a key's variable at parameters version pv.
bool asksVariable(const ConfigurationKey& key, uint32_t pv) {
    return key.locate != nullptr && key.codec != Codec::None && readAt(key, pv);
}

// How many variables readKeys asks for one record: its keys' distinct variables.
int variablesAsked(const std::vector<ConfigurationKey>& keys, uint32_t id, uint32_t pv) {
    std::set<uint8_t> indices;
    for (const ConfigurationKey& key : keys) {
        if (asksVariable(key, pv)) {
            VariableField field;
            key.locate(id, field);
            indices.insert(field.index);
        }
    }
    return static_cast<int>(indices.size());
}

// The keys of one record that live in variables, in the table's order, which is the order the
// controller is asked in; each variable is asked for once per record (x, y and rotation share
// one). Keys the version does not read take the value the read reports below it, or stay out.
// False when a read failed.
bool readKeys(Reader& reader, const std::vector<ConfigurationKey>& keys, uint32_t id, uint32_t pv,
              ParamRecord& record) {
    std::map<uint8_t, uint32_t> asked;
    for (const ConfigurationKey& key : keys) {
        if (key.locate == nullptr || key.codec == Codec::None) {
            continue;
        }
        if (!readAt(key, pv)) {
            if (key.hasBelow) {
                storeKey(key,
                         key.kind == KeyKind::Flag
                             ? nlohmann::json(key.below != 0)
                             : nlohmann::json(static_cast<uint32_t>(key.below)),
                         record);
            }
            continue;
        }
        VariableField field;
        key.locate(id, field);
        auto it = asked.find(field.index);
        if (it == asked.end()) {
            uint32_t word = 0;
            if (!reader.read(field.index, word)) {
                return false;
            }
            it = asked.emplace(field.index, word).first;
            if (std::string(key.name) == "num_sensors") {
                Logger::instance().log(1, "Number of sensors %d", static_cast<int>(word));
                reader.sensorsCounted(word);
            }
        }
        const nlohmann::json value =
            decodeField(key, var::field(it->second, field.shift, field.mask));
        if (!value.is_null()) {
            storeKey(key, value, record);  // a code no name stands for leaves the key out
        }
    }
    return true;
}

// One sensor's settings. They are variables of the controller, so a failed read fails the whole
// configuration: a configuration missing them would be written back and refused. Only the
// sensor's own revision and serial reads may fail ("n.a.": the sensor may be absent).
bool readSensor(Reader& reader, int id, uint32_t pv, const KeyTable& keys, SensorConfiguration& s) {
    s.setId(static_cast<uint32_t>(id));
    if (!readKeys(reader, keys.sensor, static_cast<uint32_t>(id), pv, s)) {
        return false;
    }
    const std::string firmware = reader.revision(id, 1);
    const std::string hardware = reader.revision(id, 2);
    s.setFirmwareVers(firmware.empty() ? kNotAvailable : firmware);
    s.setHardwareVers(hardware.empty() ? kNotAvailable : hardware);
    std::string serial;
    s.setSerialNumber(reader.serial(id, serial) ? serial : kNotAvailable);
    return true;
}

// The configuration at the parameters version c holds, decoded from what reader gives, into c.
// False when a read failed. link: the controller the reader asks, if it asks one.
bool readWith(Reader& reader, ComManager* link, bool simulatedSensors, const KeyTable& keys,
              SystemConfiguration& c) {
    const uint32_t pv = c.getParamVers();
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

    reader.countVariables(variablesAsked(keys.controller, 0, pv));
    if (!readKeys(reader, keys.controller, 0, pv, c)) {
        return false;
    }
    reader.stopCounting();

    uint32_t count = 0;
    c.getNumSensors(count);
    // The variable layout holds six sensors; a larger count would address other variables.
    const uint32_t readable = count < var::kMaxSensors ? count : var::kMaxSensors;
    std::vector<SensorConfiguration> sensors;
    for (uint32_t i = 0; i < readable; ++i) {
        const int id = static_cast<int>(i) + 1;
        SensorConfiguration s;
        if (!simulatedSensors) {
            reader.sensorsRead(static_cast<int>(i), static_cast<int>(readable));
        }
        if (simulatedSensors) {
            s.setId(static_cast<uint32_t>(id));
            s.setGroup(kStoredGroupOfGroupOne);
            s.setFirmwareVers(kPreProduction);
            s.setHardwareVers(kPreProduction);
        } else if (!reader.live() && !reader.knows(id)) {
            return false;  // the earlier read did not find it: it must be asked
        } else if (!readSensor(reader, id, pv, keys, s)) {
            // A read the user stopped is said as a stop by the run, not as a fault.
            if (link != nullptr && !link->stoppedByUser()) {
                Logger::instance().log(0, "Cannot read the settings of sensor %d", id);
            }
            return false;
        }
        sensors.push_back(s);
    }
    if (!simulatedSensors && readable > 0) {
        reader.sensorsRead(static_cast<int>(readable), static_cast<int>(readable));
    }
    c.setSensors(sensors, keys);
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

bool askParametersVersion(ComManager& link, bool& answered, uint32_t& pv) {
    int32_t revision = 0;
    if (link.getParametersRevision(revision)) {
        answered = true;
        pv = static_cast<uint32_t>(revision);
        return true;
    }
    if (link.stoppedByUser()) {
        return false;
    }
    Logger::instance().log(
        1, "Connected to a pre-production fw whose configuration version is unknown");
    answered = false;
    pv = 0;
    return true;
}

bool readConfiguration(bool mock, bool simulatedSensors, SystemConfiguration& configuration,
                       ComManager& link, ConfigurationRead* details, const KeyTable& keys) {
    ConfigurationRead unused;
    ConfigurationRead& found = details != nullptr ? *details : unused;
    found.pvAnswered = false;
    found.variables.clear();
    if (mock) {
        configuration = mockConfiguration();
        found.pvAnswered = true;
        return true;
    }
    Logger& log = Logger::instance();
    Reader reader(link, found.variables);
    SystemConfiguration c;
    c.setFirmwareUpdtTimestamp("01234567890");
    c.setChecksum("abcd");
    c.setCfgPcName("Test-PC");

    uint32_t pv = 0;
    if (found.knownPv) {
        // The same controller answered for it earlier in this run.
        pv = found.pv;
        found.pvAnswered = true;
    } else if (!askParametersVersion(link, found.pvAnswered, pv)) {
        return false;  // said by the run as a stop
    } else if (!found.pvAnswered) {
        // A lost reply looks the same as a controller that has no version: what a later version
        // keeps is not shown, which the one who reads the configuration must know.
        log.log(0,
                "The controller did not say its parameters version: the configuration is read "
                "as version 0 (a pre-production controller), without what later versions keep; "
                "if the controller has a version, check the link and read it again");
    }
    c.setParamVers(pv);
    if (!readWith(reader, &link, simulatedSensors, keys, c)) {
        return false;
    }
    // Said once the read is whole, so that a failure after it is said as the run says it.
    if (!reader.unanswered().empty()) {
        std::string ids;
        for (int node : reader.unanswered()) {
            ids += (ids.empty() ? "" : ", ") + std::to_string(node);
        }
        log.log(0,
                "Sensor(s) %s did not answer who they are (a lost answer, not a sensor the "
                "controller says is absent): their revisions or serial numbers read \"n.a.\"; "
                "check the link and read the configuration again",
                ids.c_str());
    }
    configuration = c;
    return true;
}

}  // namespace srx

namespace srx {

bool configurationHolding(const SystemConfiguration& earlier, const HeldVariables& variables,
                          bool simulatedSensors, SystemConfiguration& configuration,
                          const KeyTable& keys) {
    HeldVariables held = variables;
    Reader reader(earlier, held);
    SystemConfiguration c;
    c.setFirmwareUpdtTimestamp(earlier.getFirmwareUpdtTimestamp());
    c.setChecksum(earlier.getChecksum());
    c.setCfgPcName(earlier.getCfgPcName());
    c.setParamVers(earlier.getParamVers());
    if (!readWith(reader, nullptr, simulatedSensors, keys, c)) {
        return false;
    }
    configuration = c;
    return true;
}

}  // namespace srx
