// Action 30: waits for the sensor to see the technician's hand, at most 30 alarm-status reads.
#include "app/SystemActions.h"
#include "link/ComManager.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr int kSensorTestReads = 30;

}  // namespace

void sensorTestAction(ActionContext& context) {
    RunState& state = context.state;
    auto* reply = new OutputMessage();
    reply->hasClick = true;
    state.reply.reset(reply);
    bool result = false;
    for (int n = 0; n < kSensorTestReads; ++n) {
        uint32_t alarmWord = 0;
        result = context.link.getAlarmStatus(state.options.numArg1, alarmWord);
        Logger::instance().log(1, "Sensor status is %u", result ? alarmWord : 0u);
        // The tested sensor's own bit: another sensor's alarm says nothing about this one.
        if (result && ((alarmWord >> (state.options.numArg1 - 1)) & 1u) != 0) {
            reply->click = true;
            break;
        }
    }
    state.actionResult = result;
}

}  // namespace srx
