// Action 15: the firmware update with its progress lines, then the sensors' defaults.
#include <csignal>
#include <string>

#include "app/SystemActions.h"
#include "app/TerminalProgress.h"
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
// The pauses mandated after the programming: the restart wait, each sensor's defaults request
// (its row of the timing table), the wait after them.
uint64_t afterUpdateMs(int sensors) {
    const CommandTiming* defaults = findCommandTiming(CommandCode::SetSensorDefaults);
    const uint64_t perSensor = defaults != nullptr ? defaults->preSendMs + defaults->postSendMs : 0;
    return kAfterUpdateMs + static_cast<uint64_t>(sensors) * perSensor + kAfterSensorDefaultsMs;
}

// SIGINT and SIGTERM received while the update runs; the handler does nothing else.
volatile std::sig_atomic_t interruptions = 0;

extern "C" void countInterruption(int) {
    interruptions = interruptions + 1;
}

// For the length of the update: Ctrl-C or a termination request is counted, not obeyed at once
// (a device left in its bootloader mid-flash is what the user least wants); losing the terminal
// or the reader of the output does not stop a flash. Everything is put back afterwards.
class UpdateSignalGuard {
  public:
    UpdateSignalGuard() {
        interruptions = 0;
        struct sigaction count {};
        count.sa_handler = countInterruption;
        sigemptyset(&count.sa_mask);
        sigaction(SIGINT, &count, &previousInt_);
        sigaction(SIGTERM, &count, &previousTerm_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGHUP, &ignore, &previousHup_);
        sigaction(SIGPIPE, &ignore, &previousPipe_);
    }
    ~UpdateSignalGuard() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        sigaction(SIGHUP, &previousHup_, nullptr);
        sigaction(SIGPIPE, &previousPipe_, nullptr);
    }
    UpdateSignalGuard(const UpdateSignalGuard&) = delete;
    UpdateSignalGuard& operator=(const UpdateSignalGuard&) = delete;

    // Asked between two requests: the first interruption is warned about, the second stops.
    bool stopRequested() {
        if (interruptions >= 2) {
            return true;
        }
        if (interruptions == 1 && !warned_) {
            warned_ = true;
            Logger::instance().log(0,
                                   "A firmware update is running: stopping now leaves the device "
                                   "in its bootloader. Press Ctrl-C again to stop anyway");
        }
        return false;
    }

  private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
    struct sigaction previousPipe_ {};
    bool warned_ = false;
};

}  // namespace

void updateFirmwareAction(ActionContext& context) {
    RunState& state = context.state;
    ComManager& link = context.link;
    if (state.options.mockMode) {
        state.actionResult = true;
        return;
    }
    const uint32_t mask = static_cast<uint32_t>(state.options.numArg1);
    // On a terminal the status line shows the progress; elsewhere the JSON progress lines do.
    TerminalProgress progress(link, context.statusLine);
    if (!progress.active()) {
        link.setProgressCallback(reportProgress);
    }
    int sensors = 0;
    for (int node = kFirstSensorNode; node <= kLastSensorNode; ++node) {
        sensors += (mask >> (node - 1)) & 1u;
    }
    progress.setTailMs(afterUpdateMs(sensors));
    bool updated = false;
    {
        UpdateSignalGuard guard;
        link.setStopCheck([&guard] { return guard.stopRequested(); });
        updated = link.updateFirmware(mask, state.textArg());
        link.setStopCheck(nullptr);
    }
    if (!updated) {
        // The programming reports each block before it is sent; the restart comes after them all.
        const DialogueStatus& at = link.lastStatus();
        const bool programming = std::string(at.stage) == "programming";
        if (link.stoppedByUser()) {
            if (programming || std::string(at.stage) == "restarting") {
                Logger::instance().log(0,
                                       "Firmware update stopped by the user at block %d of %d: "
                                       "the device stays in its bootloader; run the same update "
                                       "again to recover it",
                                       programming ? at.done + 1 : at.done, at.total);
            } else {
                Logger::instance().log(0,
                                       "Firmware update stopped by the user before programming: "
                                       "the device may stay in its bootloader; run the same "
                                       "update again to recover it");
            }
        }
        state.actionResult = false;
        state.errorCode = "firmware-update-error";
        return;
    }
    Clock& clock = Clock::instance();
    progress.setTailMs(0);
    progress.show(
        DialogueStatus{"waiting for the devices to restart", 0, 0, "", afterUpdateMs(sensors)});
    clock.sleepMs(kAfterUpdateMs);
    // An updated sensor starts with the new firmware's defaults; one retry each.
    bool defaultsRestored = true;
    int restored = 0;
    for (int node = kFirstSensorNode; node <= kLastSensorNode; ++node) {
        if ((mask >> (node - 1)) & 1u) {
            progress.show(DialogueStatus{"restoring defaults", restored++, sensors, "sensors",
                                         afterUpdateMs(sensors - restored + 1) - kAfterUpdateMs});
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
    progress.show(DialogueStatus{"waiting for the sensors", sensors, sensors, "sensors",
                                 kAfterSensorDefaultsMs});
    clock.sleepMs(kAfterSensorDefaultsMs);
    progress.show(DialogueStatus{"reading the configuration", 0, 0, "", 0});
    // The controller reads its configuration anew after an update: show what it now holds, also
    // when a sensor's defaults were not restored (the reply then says the update failed).
    const bool read = replyWithConfiguration(context, false);
    state.actionResult = read && defaultsRestored;
    if (read && !defaultsRestored) {
        state.errorCode = "firmware-update-error";
    }
}

}  // namespace srx
