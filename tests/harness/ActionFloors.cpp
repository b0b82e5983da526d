#include "harness/ActionFloors.h"

#include <set>

#include "config/ConfigurationKeys.h"
#include "firmware/FirmwareImage.h"
#include "link/CommandTiming.h"
#include "sim/Cp2130UsbModel.h"

namespace srx {
namespace sim {

namespace {

using C = CommandCode;

// Waits the actions and dialogues mandate; their code keeps them private, so they are restated
// here with the values of the protocol.
constexpr uint32_t kAngleFixPauseMs = 200;  // after each of the two angle fixes
constexpr int kAngleFixes = 2;
constexpr uint32_t kAfterUpdateMs = 6000;          // the device restarting
constexpr uint32_t kAfterSensorDefaultsMs = 2000;  // before the configuration is read
constexpr uint32_t kCp2130HeaderBytes = 8;         // of every bulk data command

// The distinct variables of the keys, of the controller (id 0) and sensors 1 to sensors.
std::vector<uint8_t> variablesOf(uint32_t pv, int sensors, bool written) {
    std::set<uint8_t> indices;
    const auto add = [&](const ConfigurationKey& key, uint32_t id) {
        VariableField field;
        const bool asked = written ? writtenAt(key, pv) : readAt(key, pv);
        if (asked && key.codec != Codec::None && key.locate(id, field)) {
            indices.insert(field.index);
        }
        // A controller-wide setting each sensor's slot carries too is written there as well.
        if (written && id > 0 && key.sensorCopy != nullptr && pv >= key.copyFromPv &&
            key.sensorCopy(id, field)) {
            indices.insert(field.index);
        }
    };
    for (const ConfigurationKey& key : controllerKeys()) {
        add(key, 0);
        for (int id = 1; id <= sensors; ++id) {
            add(key, static_cast<uint32_t>(id));
        }
    }
    for (int id = 1; id <= sensors; ++id) {
        for (const ConfigurationKey& key : sensorKeys()) {
            add(key, static_cast<uint32_t>(id));
        }
    }
    return std::vector<uint8_t>(indices.begin(), indices.end());
}

// Who the devices are, as a configuration read reports them: the parameters version, the
// controller's revisions (none below version 1) and serial number, each sensor's.
Floor identityFloor(uint32_t pv, int sensors) {
    Floor f;
    f.add(C::GetParametersRevision, 1, "parameters version");
    if (pv != 0) {
        f.add(C::GetRevision, 2, "controller revisions");
    }
    f.add(C::GetSerialNumber, 1, "controller serial number");
    f.add(C::GetRevision, 2 * sensors, "sensor revisions");
    f.add(C::GetSerialNumber, sensors, "sensor serial numbers");
    return f;
}

Floor readAfter(uint32_t pv, int sensors) {
    return configurationReadFloor(pv, sensors);
}

int blocks(uint32_t total) {
    return static_cast<int>(total / kFlashBlockSize) + 1;  // offsets 0, 32, ... up to total
}

int sectors(uint32_t total) {
    return static_cast<int>(total / kFlashSectorSize) + 1;  // blocks at a sector's start
}

int slaves(uint32_t nodeMask) {
    int n = 0;
    for (int j = 0; j < 8; ++j) {
        n += (nodeMask >> j) & 1u ? 1 : 0;
    }
    return n;
}

}  // namespace

Floor& Floor::add(CommandCode code, int count, const std::string& what) {
    const CommandTiming* timing = findCommandTiming(code);
    if (timing != nullptr && count > 0) {
        steps.push_back(FloorStep{what, code, timing->preSendMs, timing->postSendMs, count});
    }
    return *this;
}

Floor& Floor::addBoot(CommandCode code, uint32_t preSendMs, uint32_t postSendMs, int count,
                      const std::string& what) {
    if (count > 0) {
        steps.push_back(FloorStep{what, code, preSendMs, postSendMs, count});
    }
    return *this;
}

Floor& Floor::append(const Floor& other) {
    steps.insert(steps.end(), other.steps.begin(), other.steps.end());
    waitsMs += other.waitsMs;
    return *this;
}

int Floor::exchanges() const {
    int n = 0;
    for (const FloorStep& s : steps) {
        n += s.count;
    }
    return n;
}

std::map<uint8_t, int> Floor::byCode() const {
    std::map<uint8_t, int> counts;
    for (const FloorStep& s : steps) {
        counts[static_cast<uint8_t>(s.code)] += s.count;
    }
    return counts;
}

double Floor::seconds(uint64_t wireUs) const {
    uint64_t us = waitsMs * 1000;
    for (const FloorStep& s : steps) {
        us += static_cast<uint64_t>(s.count) *
              ((static_cast<uint64_t>(s.preSendMs) + s.postSendMs) * 1000 + wireUs);
    }
    return static_cast<double>(us) / 1e6;
}

uint64_t exchangeWireUs(const Cp2130UsbModel& usb) {
    return Cp2130UsbModel::usbTransferUs(kCp2130HeaderBytes + kFrameSize) +
           Cp2130UsbModel::usbTransferUs(kCp2130HeaderBytes) + usb.spiClockUs(kFrameSize) +
           Cp2130UsbModel::usbTransferUs(kFrameSize);
}

std::vector<uint8_t> readVariables(uint32_t pv, int sensors) {
    return variablesOf(pv, sensors, false);
}

std::vector<uint8_t> writtenVariables(uint32_t pv, int sensors) {
    return variablesOf(pv, sensors, true);
}

Floor configurationReadFloor(uint32_t pv, int sensors) {
    Floor f = identityFloor(pv, sensors);
    f.add(C::GetVariable, static_cast<int>(readVariables(pv, sensors).size()),
          "configuration variables");
    return f;
}

Floor loadFloor(uint32_t pv, int sensors, int changed) {
    Floor f;
    // The file is judged against the controller's version and is refused from another one.
    f.add(C::GetParametersRevision, 1, "parameters version");
    f.add(C::GetSerialNumber, 1, "controller serial number");
    f.add(C::GetVariable, static_cast<int>(writtenVariables(pv, sensors).size()),
          "variables the file writes, read before");
    f.add(C::SetVariable, changed, "variables that differ");
    f.add(C::GetVariable, changed, "read back");
    // A read cannot tell a committed value from one only written: the commit is needed even
    // when nothing differs.
    f.add(C::Commit, 1, "commit");
    f.add(C::FixAngle, kAngleFixes, "angle fixes");
    f.wait(kAngleFixes * kAngleFixPauseMs);
    return f;
}

Floor diffFloor(uint32_t pv, int sensors) {
    Floor f = identityFloor(pv, sensors);
    f.add(C::GetVariable, static_cast<int>(writtenVariables(pv, sensors).size()),
          "variables an apply of the file writes");
    return f;
}

Floor identifyFloor(uint32_t pv, int sensors) {
    Floor f = identityFloor(pv, sensors);
    f.add(C::GetVariable, 2, "password flag, number of sensors");
    f.add(C::GetSessionState, 1, "session state");
    return f;
}

Floor reportFloor(uint32_t pv, int sensors, int logRecords) {
    Floor f = readAfter(pv, sensors);
    f.add(C::ConfigurationLogStart, 1, "configuration log start");
    // One request per record, and the one that finds the end.
    f.add(C::ConfigurationLogNext, logRecords > 0 ? logRecords + 1 : 0, "configuration log");
    return f;
}

Floor factoryResetFloor(uint32_t pv, int defaultSensors) {
    Floor f;
    f.add(C::SetDefaults, 1, "restore defaults");
    return f.append(readAfter(pv, defaultSensors));
}

Floor assignNodeIdFloor(uint32_t pv, int sensors) {
    Floor f;
    f.add(C::SetNodeId, 1, "assign");
    return f.append(readAfter(pv, sensors));
}

Floor resetNodeIdsFloor(uint32_t pv, int sensors) {
    Floor f;
    f.add(C::ResetNodeIds, 1, "reset");
    f.append(identityFloor(pv, 0));
    f.add(C::GetVariable, static_cast<int>(readVariables(pv, sensors).size()),
          "configuration variables");
    return f;
}

Floor passwordChangeFloor() {
    Floor f;
    f.add(C::GetRandom, 1, "challenge");
    f.add(C::VerifyPassword, 1, "current password");
    f.add(C::SetPassword, 1, "new password");
    return f;
}

Floor statusFloor() {
    Floor f;
    f.add(C::GetSystemStatus, 1, "status");
    f.add(C::GetVariable, 1, "number of sensors");
    return f;
}

// The bootloader requests carry their own pauses (pre-send, post-send), as the dialogues'
// tables give them.
Floor controllerUpdateFloor(uint32_t appLength, uint32_t pv, int sensors) {
    const uint32_t total = firmwareTotal(appLength);
    Floor f;
    f.addBoot(C::BootGet, 10, 200, 1, "version");
    f.addBoot(C::BootGet, 10, 10, 1, "status");
    f.addBoot(C::BootSet, 10, 10, 1, "force").wait(1000);
    f.addBoot(C::BootGet, 10, 10, 1, "status after forcing");
    f.addBoot(C::BootSet, 20, 10, 1, "prepare erase").wait(500);
    // Each sector: 10 ms, the erase, 200 + 10 ms, its status.
    f.addBoot(C::BootSet, 10, 10, sectors(total), "sector erase").wait(220ull * sectors(total));
    f.addBoot(C::BootGet, 10, 10, sectors(total), "status after a sector erase");
    f.addBoot(C::BootSet, 3, 3, blocks(total), "program block");
    f.addBoot(C::BootSet, 10, 10, 1, "restart");
    f.wait(kAfterUpdateMs + kAfterSensorDefaultsMs);
    return f.append(readAfter(pv, sensors));
}

Floor sensorUpdateFloor(uint32_t appLength, uint32_t nodeMask, uint32_t pv, int sensors) {
    const uint32_t total = firmwareTotal(appLength);
    const int n = slaves(nodeMask);
    Floor f;
    f.addBoot(C::BootGet, 10, 200, n, "version of each sensor");
    f.addBoot(C::BootSet, 10, 100, 1, "force").wait(2000);
    f.addBoot(C::BootGet, 10, 200, n, "status after forcing");
    f.wait(10).addBoot(C::BootSet, 10, 100, 1, "flash erase").wait(2000);
    f.addBoot(C::BootGet, 10, 100, n, "status after erasing").wait(10ull * n);
    f.wait(100);
    // Each sector: 10 ms, the erase, 200 ms, then 10 ms before each sensor's status.
    f.addBoot(C::BootSet, 10, 10, sectors(total), "sector erase")
        .wait((210ull + 10ull * n) * sectors(total));
    f.addBoot(C::BootGet, 10, 10, n * sectors(total), "status after a sector erase");
    f.addBoot(C::BootSet, 3, 3, blocks(total), "set address");
    f.addBoot(C::BootSet, 3, 3, blocks(total), "data block");
    f.addBoot(C::BootSet, 10, 10, 1, "restart");
    f.wait(kAfterUpdateMs);
    int updated = 0;
    for (int node = 1; node <= 6; ++node) {
        updated += (nodeMask >> (node - 1)) & 1u ? 1 : 0;
    }
    f.add(C::SetSensorDefaults, updated, "defaults of each updated sensor");
    f.wait(kAfterSensorDefaultsMs);
    return f.append(readAfter(pv, sensors));
}

}  // namespace sim
}  // namespace srx
