// Actions 24 and 32 (the controller's and the sensors' status) and 33 (the alarm summary).
#include <array>
#include <string>
#include <vector>

#include "app/SystemActions.h"
#include "commands/FaultCodes.h"
#include "config/VariableMap.h"
#include "firmware/BootloaderSteps.h"
#include "link/ComManager.h"
#include "messages/GetStatusReplyMessage.h"
#include "util/Logger.h"

namespace srx {

namespace {

// Handed to the link as its attempt count by readAlarmSummaryAction; the status read passes no
// such count.
constexpr int kAlarmSummaryAttempts = 3;

// What the controller's status codes leave out, as -identify knows it: how many sensors the
// system has (the reply carries six codes whatever the count), and which of the sensors it
// reports with a CAN error a stopped firmware update left in their bootloader.
struct StatusFindings {
    bool countKnown = false;
    uint32_t count = 0;                                     // as the controller holds it
    std::array<bool, var::kMaxSensors + 1> inBootloader{};  // by node ID
};

// What mock mode reports: a healthy controller, a sensor booting and a sensor with a fault.
void mockStatus(uint32_t& controller, std::vector<SensorStatus>& sensors) {
    // The ids run 1, 2, 3 in vector order, so the compact lines, numbered by position, and the log
    // lines, numbered by id, agree in mock mode.
    controller = static_cast<uint32_t>(FaultCategory::NoError);
    sensors = {{static_cast<uint32_t>(FaultCategory::NoError), 1},
               {static_cast<uint32_t>(FaultCategory::SystemBoot), 2},
               {static_cast<uint32_t>(FaultCategory::SignalError), 3}};
}

// The sensor count, and the sensors whose CAN error is their bootloader (asked only where the
// lines show it). False only when the user stopped the run or the link was lost.
bool findOut(ComManager& link, bool askBootloaders, std::vector<SensorStatus>& sensors,
             StatusFindings& found) {
    int32_t count = 0;
    if (link.getVariable(var::kNumSensors, count)) {
        found.countKnown = true;
        found.count = static_cast<uint32_t>(count);
    } else if (link.stoppedByUser() || link.linkLost()) {
        return false;  // said by the run
    } else {
        Logger::instance().log(0,
                               "The controller did not say how many sensors it has: all six "
                               "are listed as it reports them");
    }
    // The sensors the system has are 1 to its count, as -identify lists them: the codes of the
    // others say nothing about a sensor.
    if (found.countKnown && found.count < sensors.size()) {
        sensors.resize(found.count);
    }
    if (!askBootloaders) {
        return true;
    }
    for (const SensorStatus& sensor : sensors) {
        if (sensor.status != static_cast<uint32_t>(FaultCategory::CanError) || sensor.id < 1 ||
            sensor.id > static_cast<uint32_t>(var::kMaxSensors)) {
            continue;
        }
        bool inBootloader = false;
        if (sensorInBootloader(link, static_cast<int>(sensor.id), inBootloader)) {
            found.inBootloader[sensor.id] = inBootloader;
        } else if (link.stoppedByUser() || link.linkLost()) {
            return false;
        }
    }
    return true;
}

bool inBootloader(const StatusFindings& found, const SensorStatus& sensor) {
    return sensor.id < found.inBootloader.size() && found.inBootloader[sensor.id];
}

// "sensor 6", "sensors 5 and 6", "sensors 2 to 6".
std::string sensorRange(uint32_t first, uint32_t last) {
    if (first == last) {
        return "sensor " + std::to_string(first);
    }
    return "sensors " + std::to_string(first) + (last == first + 1 ? " and " : " to ") +
           std::to_string(last);
}

// The compact lines of -gkstatus, straight to standard output whatever the log echo. Hosts
// parse them: each sensor line keeps its shape, what is known besides comes as a field after
// the name, and the sensors the system does not have are said on a line of their own that
// begins otherwise.
void writeCompactStatus(std::ostream& out, uint32_t controller,
                        const std::vector<SensorStatus>& sensors, const StatusFindings& found) {
    const std::string ok = "NO ERROR";
    const char* name = faultCategoryName(controller);
    if (name == ok) {
        out << "Controller: OK \n";
    } else {
        out << "Controller: ERROR," << controller << "," << name << "\n";
    }
    for (size_t i = 0; i < sensors.size(); ++i) {
        const char* sensorName = sensorStatusName(sensors[i].status);
        out << "Sensor " << i + 1;
        if (sensorName == ok) {
            out << ": OK\n";
        } else {
            out << ": ERROR," << sensors[i].status << "," << sensorName
                << (inBootloader(found, sensors[i]) ? ",in its bootloader" : "") << "\n";
        }
    }
    if (found.countKnown && found.count < static_cast<uint32_t>(var::kMaxSensors)) {
        out << "Not configured: "
            << sensorRange(found.count + 1, static_cast<uint32_t>(var::kMaxSensors))
            << " (num_sensors is " << found.count << ")\n";
    }
    out.flush();
}

void logStatus(uint32_t controller, const std::vector<SensorStatus>& sensors,
               const StatusFindings& found) {
    Logger& log = Logger::instance();
    log.log(1, "Controller status is %s", faultCategoryName(controller));
    for (const SensorStatus& sensor : sensors) {
        if (inBootloader(found, sensor)) {
            log.log(1,
                    "Sensor %u status is %s: it is in its bootloader (a firmware update did not "
                    "end; run the same update again to recover it)",
                    static_cast<unsigned>(sensor.id), sensorStatusName(sensor.status));
        } else {
            log.log(1, "Sensor %u status is %s", static_cast<unsigned>(sensor.id),
                    sensorStatusName(sensor.status));
        }
    }
    if (found.countKnown && found.count < static_cast<uint32_t>(var::kMaxSensors)) {
        std::string range = sensorRange(found.count + 1, static_cast<uint32_t>(var::kMaxSensors));
        range[0] = 'S';
        log.log(1, "%s: not configured (num_sensors is %u)", range.c_str(),
                static_cast<unsigned>(found.count));
    }
}

}  // namespace

void readStatusAction(ActionContext& context) {
    RunState& state = context.state;
    uint32_t controller = 0;
    std::vector<SensorStatus> sensors;
    StatusFindings found;
    if (state.options.mockMode) {
        mockStatus(controller, sensors);
    } else if (!context.link.getSystemStatus(controller, sensors) ||
               !findOut(context.link, !state.options.jsonMode, sensors, found)) {
        state.actionResult = false;
        return;
    }
    state.actionResult = true;
    if (state.options.jsonMode) {
        Logger::instance().log(1, "Preparing status reply msg");
        auto* reply = new GetStatusReplyMessage();
        reply->setStatus(controller, sensors);
        state.reply.reset(reply);
    } else if (state.action() == ActionCode::ReadStatusCompact) {
        writeCompactStatus(context.out, controller, sensors, found);
    } else {
        logStatus(controller, sensors, found);
    }
}

// In mock mode the || stops before the link is used, so the action succeeds and prints nothing.
// Otherwise the link gets context.out to write to, and its result becomes the run's.
void readAlarmSummaryAction(ActionContext& context) {
    RunState& state = context.state;
    state.actionResult =
        state.options.mockMode || context.link.readAlarmSummary(kAlarmSummaryAttempts, context.out);
}

}  // namespace srx
