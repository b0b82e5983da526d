// Action 15: the firmware update with its progress lines, then the sensors' defaults.
#include "app/SystemActions.h"
#include "link/ComManager.h"
#include "messages/UpdateProgressMessage.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

// The devices restart after the update; these are the times they need before they answer.
constexpr uint32_t kAfterUpdateMs = 6000;
constexpr uint32_t kAfterSensorDefaultsMs = 2000;
constexpr int kFirstSensorNode = 1;
constexpr int kLastSensorNode = 6;

}  // namespace

void updateFirmwareAction(ActionContext& context) {
    RunState& state = context.state;
    ComManager& link = context.link;
    if (state.options.mockMode) {
        state.actionResult = true;
        return;
    }
    const uint32_t mask = static_cast<uint32_t>(state.options.numArg1);
    link.setProgressCallback(reportProgress);
    if (!link.updateFirmware(mask, state.textArg())) {
        state.actionResult = false;
        state.errorCode = "firmware-update-error";
        return;
    }
    Clock& clock = Clock::instance();
    clock.sleepMs(kAfterUpdateMs);
    // An updated sensor starts with the new firmware's defaults; one retry each.
    bool defaultsRestored = true;
    for (int node = kFirstSensorNode; node <= kLastSensorNode; ++node) {
        if ((mask >> (node - 1)) & 1u) {
            int32_t value = 0;
            if (!link.setSensorDefaults(node, value) && !link.setSensorDefaults(node, value)) {
                Logger::instance().log(0,
                                       "Sensor %d did not restore its defaults after the update; "
                                       "run -sds %d before using it",
                                       node, node);
                defaultsRestored = false;
            }
        }
    }
    clock.sleepMs(kAfterSensorDefaultsMs);
    // The controller reads its configuration anew after an update: show what it now holds, also
    // when a sensor's defaults were not restored (the reply then says the update failed).
    const bool read = replyWithConfiguration(context, false);
    state.actionResult = read && defaultsRestored;
    if (read && !defaultsRestored) {
        state.errorCode = "firmware-update-error";
    }
}

}  // namespace srx
