// Action 15: the firmware update with its progress lines, then the sensors' defaults.
#include "app/SystemActions.h"
#include "link/ComManager.h"
#include "messages/UpdateProgressMessage.h"
#include "util/Clock.h"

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
    for (int node = kFirstSensorNode; node <= kLastSensorNode; ++node) {
        if ((mask >> (node - 1)) & 1u) {
            int32_t value = 0;
            if (!link.setSensorDefaults(node, value)) {
                link.setSensorDefaults(node, value);
            }
        }
    }
    clock.sleepMs(kAfterSensorDefaultsMs);
    // The controller reads its configuration anew after an update: show what it now holds.
    state.actionResult = replyWithConfiguration(context, false);
}

}  // namespace srx
