// Actions 24 and 32 (the controller's and the sensors' status) and 33 (the alarm summary).
#include <vector>

#include "app/SystemActions.h"
#include "commands/FaultCodes.h"
#include "link/ComManager.h"
#include "messages/GetStatusReplyMessage.h"
#include "util/Logger.h"

namespace srx {

namespace {

// Handed to the link as its attempt count by readAlarmSummaryAction; the status read passes no
// such count.
constexpr int kAlarmSummaryAttempts = 3;

// What mock mode reports: a healthy controller, a sensor booting and a sensor with a fault.
void mockStatus(uint32_t& controller, std::vector<SensorStatus>& sensors) {
    // The ids run 1, 2, 3 in vector order, so the compact lines, numbered by position, and the log
    // lines, numbered by id, agree in mock mode.
    controller = static_cast<uint32_t>(FaultCategory::NoError);
    sensors = {{static_cast<uint32_t>(FaultCategory::NoError), 1},
               {static_cast<uint32_t>(FaultCategory::SystemBoot), 2},
               {static_cast<uint32_t>(FaultCategory::SignalError), 3}};
}

// The compact lines of -gkstatus, straight to standard output whatever the log echo.
void writeCompactStatus(std::ostream& out, uint32_t controller,
                        const std::vector<SensorStatus>& sensors) {
    // A std::string, so that the comparisons with the const char* names below compare text and not
    // pointers.
    const std::string ok = "NO ERROR";
    const char* name = faultCategoryName(controller);
    if (name == ok) {
        out << "Controller: OK \n";
    } else {
        out << "Controller: ERROR," << controller << "," << name << "\n";
    }
    // The number printed is the place in the vector plus one; sensor.id is not read here.
    for (size_t i = 0; i < sensors.size(); ++i) {
        const char* sensorName = sensorStatusName(sensors[i].status);
        out << "Sensor " << i + 1;
        if (sensorName == ok) {
            out << ": OK\n";
        } else {
            out << ": ERROR," << sensors[i].status << "," << sensorName << "\n";
        }
    }
    out.flush();
}

}  // namespace

// Mock mode fills in the status without touching the link. A failed read returns before anything
// is written or a reply is built.
void readStatusAction(ActionContext& context) {
    RunState& state = context.state;
    Logger& log = Logger::instance();
    uint32_t controller = 0;
    std::vector<SensorStatus> sensors;
    if (state.options.mockMode) {
        mockStatus(controller, sensors);
    } else if (!context.link.getSystemStatus(controller, sensors)) {
        state.actionResult = false;
        return;
    }
    state.actionResult = true;
    // JSON mode is tested before the action code, so a JSON run gets a reply message even when the
    // action is ReadStatusCompact.
    if (state.options.jsonMode) {
        log.log(1, "Preparing status reply msg");
        // Kept as a plain pointer just long enough to call setStatus; state.reply owns it from the
        // reset on.
        auto* reply = new GetStatusReplyMessage();
        reply->setStatus(controller, sensors);
        state.reply.reset(reply);
    } else if (state.action() == ActionCode::ReadStatusCompact) {
        writeCompactStatus(context.out, controller, sensors);
    } else {
        log.log(1, "Controller status is %s", faultCategoryName(controller));
        for (const SensorStatus& sensor : sensors) {
            log.log(1, "Sensor %u status is %s", static_cast<unsigned>(sensor.id),
                    sensorStatusName(sensor.status));
        }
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
