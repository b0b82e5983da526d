/*
 * Asks a controller over the link who it and its sensors are, and turns the result into JSON.
 * readControllerIdentity collects the answers in a local structure and copies it to the caller
 * only on success, so a failed read leaves the caller's object as it was. The serial number goes
 * first, because without it only the question about the bootloader is left to ask. Sensors that
 * stay silent do not fail the read, while most missing controller answers do. identityToJson needs
 * no link and works from the finished structure alone.
 */
#include "app/ControllerIdentity.h"

#include "config/ReadConfiguration.h"
#include "config/VariableMap.h"
#include "firmware/BootloaderSteps.h"
#include "util/Logger.h"
#include "link/ComManager.h"
#include "util/Digest.h"

namespace srx {

namespace {

constexpr int kRevisionFirmware = 1;
constexpr int kRevisionHardware = 2;
constexpr int kConfigurationLogStartAttempts = 3;

// Writes text only after an answer, so a caller's preset such as "n.a." survives a failed request.
bool readRevision(ComManager& link, int node, int kind, std::string& text) {
    int32_t value = 0;
    if (!link.getRevision(node, kind, value)) {
        return false;
    }
    text = formatRevision(static_cast<uint32_t>(value));
    return true;
}

SensorIdentity readSensor(ComManager& link, uint32_t id) {
    SensorIdentity sensor;
    sensor.id = id;
    const int node = static_cast<int>(id);
    uint32_t raw = 0;
    // A local string takes the answer, so a failed call cannot disturb the "n.a." already in
    // sensor.serial.
    std::string serial;
    bool answered = false;
    if (link.getSerialNumber(node, raw, serial)) {
        sensor.serial = serial;
        answered = true;
    }
    // The request stands left of the || so that it is sent whatever came before; with the operands
    // swapped, an answered serial number would skip both revisions.
    answered = readRevision(link, node, kRevisionFirmware, sensor.firmware) || answered;
    answered = readRevision(link, node, kRevisionHardware, sensor.hardware) || answered;
    bool inBootloader = false;
    // Asked only when all three requests failed. If this question fails too, the sensor is listed
    // with "n.a." texts and inBootloader false.
    if (!answered && sensorInBootloader(link, node, inBootloader)) {
        sensor.inBootloader = inBootloader;
    }
    return sensor;
}

}  // namespace

bool newestCommit(const std::vector<ConfigurationLogRecord>& records, ConfigurationLogRecord& out) {
    // The controller appends each commit: the last record is the newest, whatever time the
    // committing PC's clock gave it.
    if (records.empty()) {
        // out is left untouched here, so the caller must look at the result before using it.
        return false;
    }
    out = records.back();
    return true;
}

bool readNewestCommit(ComManager& link, bool& hasCommit, ConfigurationLogRecord& newest) {
    std::vector<ConfigurationLogRecord> records;
    if (!link.downloadConfigurationLog(records, kConfigurationLogStartAttempts)) {
        return false;
    }
    // An empty log still counts as a successful read; hasCommit is set only once the download
    // worked.
    hasCommit = newestCommit(records, newest);
    return true;
}

bool readControllerIdentity(ComManager& link, bool withCommits, ControllerIdentity& identity) {
    ControllerIdentity read;
    uint32_t raw = 0;
    if (!link.getSerialNumber(0, raw, read.serial)) {
        // A controller that answers nothing may be one a stopped update left in its bootloader.
        bool inBootloader = false;
        // A lost link is not asked again. A controller found in its bootloader counts as
        // identified, so the caller gets true with just that flag set.
        if (!link.linkLost() && controllerInBootloader(link, inBootloader) && inBootloader) {
            read.inBootloader = true;
            read.serial.clear();
            identity = read;
            return true;
        }
        return false;
    }
    int32_t value = 0;
    // Kept apart from the value, because paramVers stays 0 both when the controller says 0 and
    // when it says nothing.
    const bool versionSaid = link.getParametersRevision(value);
    if (versionSaid) {
        read.paramVers = static_cast<uint32_t>(value);
    }
    if (!versionSaid && link.stoppedByUser()) {
        return false;  // said by the run as a stop
    }
    // The controller's requests as steps of "reading the controller": the serial number and the
    // parameters version were asked; the revisions (not of a pre-production firmware that says
    // its version), the password flag, the session state and the sensor count follow.
    const int requests = versionSaid && read.paramVers == 0 ? 5 : 7;
    // Two requests are done by now. With 7 in all, step(true) reports 2, the revisions 3 and 4,
    // the last three requests 5 to 7; with 5 in all, those three report 3 to 5.
    int asked = 2;
    // The request runs as the argument, before the body, so the status reports a finished request,
    // failed ones included; the answer is passed through for the conditions below.
    const auto step = [&link, &asked, requests](bool answered) {
        link.reportStatus(
            DialogueStatus{"reading the controller", asked++, requests, "requests", 0});
        return answered;
    };
    step(true);
    if (!versionSaid) {
        // A lost answer looks like a pre-production controller: the revisions, asked all the
        // same, tell them apart where they answer.
        if (!step(readRevision(link, 0, kRevisionFirmware, read.firmware)) ||
            !step(readRevision(link, 0, kRevisionHardware, read.hardware))) {
            read.firmware = read.hardware = "pre-production";
        }
        Logger::instance().log(0,
                               "The controller did not say its parameters version: a "
                               "pre-production controller, or an answer lost on the link; its "
                               "firmware reads %s. Check the link and run it again",
                               read.firmware.c_str());
    } else if (read.paramVers == 0) {
        read.firmware = read.hardware = "pre-production";
    } else if (!step(readRevision(link, 0, kRevisionFirmware, read.firmware)) ||
               !step(readRevision(link, 0, kRevisionHardware, read.hardware))) {
        return false;
    }
    int32_t flag = 0;
    int32_t count = 0;
    uint8_t session = 0;
    // The || chain stops at the first failed request, so nothing further is sent after it.
    if (!step(link.getVariable(var::kPasswordFlag, flag)) || !step(link.getSessionState(session)) ||
        !step(link.getVariable(var::kNumSensors, count))) {
        return false;
    }
    read.passwordSet = flag == 1;
    read.sessionOpen = session != 0;
    // The layout holds six sensors, whatever the count says.
    read.numSensors = static_cast<uint32_t>(count);
    // numSensors keeps the count as said while the loop is capped: a count of 9 is still reported
    // as 9, with six sensors read. A negative count turns into a huge unsigned number and is
    // capped the same way.
    const uint32_t listed = read.numSensors < var::kMaxSensors
                                ? read.numSensors
                                : static_cast<uint32_t>(var::kMaxSensors);
    for (uint32_t id = 1; id <= listed; ++id) {
        // Reported before the sensor is read, so with three sensors the lines say 0, 1 and 2 of 3;
        // the report after the loop adds 3 of 3.
        link.reportStatus(DialogueStatus{"reading the sensors", static_cast<int>(id) - 1,
                                         static_cast<int>(listed), "sensors", 0});
        read.sensors.push_back(readSensor(link, id));
    }
    if (listed > 0) {
        link.reportStatus(DialogueStatus{"reading the sensors", static_cast<int>(listed),
                                         static_cast<int>(listed), "sensors", 0});
    }
    if (withCommits) {
        // When commits are asked for, a failed log read fails the whole identity, even though the
        // rest was read.
        if (!readNewestCommit(link, read.hasCommit, read.newestCommit)) {
            return false;
        }
        read.commitsRead = true;
    }
    identity = read;
    return true;
}

nlohmann::json identityToJson(const ControllerIdentity& identity) {
    nlohmann::json o;
    o["in_bootloader"] = identity.inBootloader;
    if (identity.inBootloader) {
        return o;
    }
    o["controller_id"] = identity.serial;
    o["firmware_vers"] = identity.firmware;
    o["hardware_vers"] = identity.hardware;
    // Version 0 is left out rather than written as a number, whether it was said or went
    // unanswered.
    if (identity.paramVers != 0) {
        o["param_vers"] = identity.paramVers;
    }
    o["password_set"] = identity.passwordSet;
    o["session_open"] = identity.sessionOpen;
    o["num_sensors"] = identity.numSensors;
    nlohmann::json sensors = nlohmann::json::array();
    for (const SensorIdentity& s : identity.sensors) {
        sensors.push_back({{"id", s.id},
                           {"serial_number", s.serial},
                           {"firmware_vers", s.firmware},
                           {"hardware_vers", s.hardware},
                           {"in_bootloader", s.inBootloader}});
    }
    o["sensors"] = sensors;
    // Three cases for the reader: no key when the commits were not read, null when the log is
    // empty, an object otherwise.
    if (identity.commitsRead) {
        if (identity.hasCommit) {
            const ConfigurationLogRecord& c = identity.newestCommit;
            o["newest_commit"] = {{"timestamp", c.timestamp},
                                  {"hash", base64String(c.hash.data(), c.hash.size())},
                                  {"pc-name", c.pcName}};
        } else {
            o["newest_commit"] = nullptr;
        }
    }
    return o;
}

}  // namespace srx
