// Action 15: the firmware update with its progress lines, then the sensors' defaults.
#include <memory>
#include <string>
#include <utility>

#include "app/SystemActions.h"
#include "app/TerminalProgress.h"
#include "app/UpdateTimeLeft.h"
#include "firmware/FirmwareImage.h"
#include "link/ComManager.h"
#include "messages/UpdateProgressMessage.h"
#include "util/Clock.h"
#include "util/Logger.h"
#include "util/SignalHold.h"

namespace srx {

namespace {

// The devices restart after the update; these are the times they need before they answer.
constexpr uint32_t kAfterUpdateMs = 6000;
constexpr uint32_t kAfterSensorDefaultsMs = 2000;
constexpr int kFirstSensorNode = 1;
constexpr int kLastSensorNode = 6;
// The restart wait is said in slices, so that the time left falls while nothing is sent.
constexpr uint32_t kWaitSliceMs = 500;
// The pauses mandated after the programming: the restart wait, each sensor's defaults request
// (its row of the timing table, and the wire's time), the wait after them.
uint64_t afterUpdateMs(int sensors) {
    const CommandTiming* defaults = findCommandTiming(CommandCode::SetSensorDefaults);
    const uint64_t perSensor =
        defaults != nullptr ? defaults->preSendMs + defaults->postSendMs + kWireMsPerRequest : 0;
    return kAfterUpdateMs + static_cast<uint64_t>(sensors) * perSensor + kAfterSensorDefaultsMs;
}

// A wait said as the stage's time left falls; false when a stop ended it.
bool waitSaying(ComManager& link, DialogueStatus status, uint32_t ms, uint64_t leftAfterMs) {
    for (uint32_t waited = 0; waited < ms;) {
        const uint32_t slice = ms - waited < kWaitSliceMs ? ms - waited : kWaitSliceMs;
        status.remainingMs = ms - waited + leftAfterMs;
        link.reportStatus(status);
        if (!Clock::instance().waitMs(slice)) {
            return false;
        }
        waited += slice;
    }
    return true;
}

// Where the update stands, for what a stop leaves to do.
enum class UpdatePhase { Programming, Finishing };

// The update under the run's signal hold: the first Ctrl-C (or termination request) is warned
// about, the second stops it between two requests. Each is said as it comes, also in the middle
// of a pause.
class UpdateStop {
  public:
    // inSession: a host sent the signal (no Ctrl-C to press), and is told which a second may be.
    UpdateStop(const SignalHold& hold, bool inSession) : hold_(hold), inSession_(inSession) {}
    void enter(UpdatePhase phase) { phase_ = phase; }
    // True once the update must stop.
    bool stopRequested() {
        Logger& log = Logger::instance();
        if (hold_.received() >= 1 && !warned_) {
            warned_ = true;
            const char* again = inSession_ ? "A second SIGINT or SIGTERM stops it anyway"
                                           : "Press Ctrl-C again to stop anyway";
            log.log(0,
                    phase_ == UpdatePhase::Programming
                        ? "A firmware update is running: stopping now leaves the device in its "
                          "bootloader. %s"
                        : "A firmware update is finishing: stopping now leaves the devices' "
                          "defaults or the configuration unchecked. %s",
                    again);
        }
        if (hold_.received() >= 2 && !stopping_) {
            stopping_ = true;
            log.log(0, "Stop requested again: the firmware update stops before its next request");
        }
        return stopping_;
    }

  private:
    const SignalHold& hold_;
    bool inSession_;
    UpdatePhase phase_ = UpdatePhase::Programming;
    bool warned_ = false;
    bool stopping_ = false;
};

// What a stop before the bootloader was left means for the user.
void sayStoppedWhileProgramming(const DialogueStatus& at) {
    const bool programming = std::string(at.stage) == "programming";
    if (programming || std::string(at.stage) == "restarting") {
        Logger::instance().log(0,
                               "Firmware update stopped by the user at block %d of %d: the "
                               "device stays in its bootloader; run the same update again to "
                               "recover it",
                               programming ? at.done + 1 : at.done, at.total);
    } else {
        Logger::instance().log(0,
                               "Firmware update stopped by the user before programming: the "
                               "device may stay in its bootloader; run the same update again to "
                               "recover it");
    }
}

// What a stop after the programming leaves to do: the sensors whose defaults were not restored.
void sayStoppedWhileFinishing(uint32_t unrestoredMask) {
    if (unrestoredMask == 0) {
        Logger::instance().log(0,
                               "Firmware update stopped by the user after programming: the "
                               "devices run the new firmware; the configuration was not read "
                               "back (run -json-mode controller_cfg_get to see it)");
        return;
    }
    std::string sensors;
    std::string commands;
    for (int node = kFirstSensorNode; node <= kLastSensorNode; ++node) {
        if ((unrestoredMask >> (node - 1)) & 1u) {
            sensors += (sensors.empty() ? "" : ", ") + std::to_string(node);
            commands +=
                (commands.empty() ? "" : ", ") + std::string("-sds ") + std::to_string(node);
        }
    }
    Logger::instance().log(0,
                           "Firmware update stopped by the user after programming: the sensors "
                           "run the new firmware, but the defaults of sensor(s) %s were not "
                           "restored; run %s before using them",
                           sensors.c_str(), commands.c_str());
}

// Without a status line (JSON mode, a pipe): one progress line as the update enters each stage,
// so that a host knows what a long wait is; the writing stage has its own lines every 1024 bytes.
class StageLines {
  public:
    StageLines(bool active, int total, nlohmann::json requestId)
        : active_(active), total_(total), requestId_(std::move(requestId)) {}
    void observe(const DialogueStatus& status) {
        static const struct {
            const char* status;
            const char* stage;
        } kStages[] = {
            {"entering the bootloader", "entering bootloader"},
            {"erasing", "erasing"},
            {"programming", "writing"},
            {"restarting", "restarting"},
            {"waiting for the devices to restart", "restarting"},
            {"restoring defaults", "restoring defaults"},
            {"waiting for the sensors", "restoring defaults"},
            {"reading the configuration", "reading back"},
        };
        for (const auto& s : kStages) {
            if (std::string(status.stage) == s.status) {
                enter(s.stage);
            }
        }
    }

  private:
    void enter(const std::string& stage) {
        if (!active_ || stage == stage_) {
            return;
        }
        if (stage == "writing") {
            written_ = true;  // from here on the image is (being) written
        } else {
            reportProgressStage(stage.c_str(), written_ ? total_ : 0, total_, requestId_);
        }
        stage_ = stage;
    }

    bool active_;
    int total_;
    nlohmann::json requestId_;
    bool written_ = false;
    std::string stage_;
};

// While it lives, every status the link reports carries the update's time left.
class TimeLeftOf {
  public:
    TimeLeftOf(ComManager& link, UpdateTimeLeft& timeLeft) : link_(link) {
        link_.setTimeLeft([&timeLeft](const DialogueStatus& status) {
            return timeLeft.remainingMs(status, Clock::instance().milliseconds());
        });
    }
    ~TimeLeftOf() { link_.setTimeLeft(nullptr); }
    TimeLeftOf(const TimeLeftOf&) = delete;
    TimeLeftOf& operator=(const TimeLeftOf&) = delete;

  private:
    ComManager& link_;
};

// The update, the devices' restart, the sensors' defaults and the configuration read back.
void runUpdate(ActionContext& context, UpdateStop& stop, int total) {
    RunState& state = context.state;
    ComManager& link = context.link;
    const uint32_t mask = static_cast<uint32_t>(state.options.numArg1);
    // On a terminal the status line shows the progress; elsewhere the JSON progress lines do.
    TerminalProgress progress(link, context.statusLine);
    const nlohmann::json id = state.requestId();
    StageLines lines(!progress.active(), total, id);
    if (!progress.active()) {
        link.setProgressCallback(
            [id](int done, int all) { reportProgressStage("writing", done, all, id); });
        link.setStatusObserver([&lines](const DialogueStatus& status) { lines.observe(status); });
    }
    // Every stage, the action's own too, goes to whoever watches (the status line or the
    // progress lines) with its time left.
    const auto show = [&link](const DialogueStatus& status) { link.reportStatus(status); };
    int sensors = 0;
    for (int node = kFirstSensorNode; node <= kLastSensorNode; ++node) {
        sensors += (mask >> (node - 1)) & 1u;
    }
    UpdateTimeLeft timeLeft(mask, static_cast<uint32_t>(total), afterUpdateMs(sensors));
    const TimeLeftOf estimate(link, timeLeft);
    state.errorCode = "firmware-update-error";
    state.actionResult = false;
    if (!link.updateFirmware(mask, state.textArg())) {
        if (link.stoppedByUser()) {
            sayStoppedWhileProgramming(link.lastStatus());
        }
        return;
    }
    stop.enter(UpdatePhase::Finishing);
    // Nothing is sent during these waits: a stop ends them, and what is left is said below.
    waitSaying(link, DialogueStatus{"waiting for the devices to restart", 0, 0, "", 0},
               kAfterUpdateMs, afterUpdateMs(sensors) - kAfterUpdateMs);
    // An updated sensor starts with the new firmware's defaults; one retry each.
    uint32_t unrestored = 0;
    int restored = 0;
    for (int node = kFirstSensorNode; node <= kLastSensorNode; ++node) {
        if ((mask >> (node - 1)) & 1u) {
            show(DialogueStatus{"restoring defaults", restored++, sensors, "sensors",
                                afterUpdateMs(sensors - restored + 1) - kAfterUpdateMs});
            int32_t value = 0;
            if (!link.setSensorDefaults(node, value) && !link.setSensorDefaults(node, value)) {
                unrestored |= 1u << (node - 1);
            }
        }
    }
    if (link.stoppedByUser()) {
        sayStoppedWhileFinishing(unrestored);
        return;
    }
    for (int node = kFirstSensorNode; node <= kLastSensorNode; ++node) {
        if ((unrestored >> (node - 1)) & 1u) {
            Logger::instance().log(0,
                                   "Sensor %d did not restore its defaults after the update; "
                                   "run -sds %d before using it",
                                   node, node);
        }
    }
    // A controller update has no sensors to wait for: its last wait is part of the restart.
    waitSaying(link,
               sensors > 0
                   ? DialogueStatus{"waiting for the sensors", sensors, sensors, "sensors", 0}
                   : DialogueStatus{"waiting for the devices to restart", 0, 0, "", 0},
               kAfterSensorDefaultsMs, 0);
    show(DialogueStatus{"reading the configuration", 0, 0, "", 0});
    // The controller reads its configuration anew after an update: show what it now holds, also
    // when a sensor's defaults were not restored (the reply then says the update failed).
    const bool read = replyWithConfiguration(context, false);
    if (link.stoppedByUser()) {
        sayStoppedWhileFinishing(0);
        state.errorCode = "firmware-update-error";
        return;
    }
    state.actionResult = read && unrestored == 0;
    state.errorCode = state.actionResult ? "" : read ? "firmware-update-error" : state.errorCode;
}

}  // namespace

void updateFirmwareAction(ActionContext& context) {
    RunState& state = context.state;
    ComManager& link = context.link;
    // The image is judged before anything is sent, in -mock too: a rehearsal with a missing or
    // damaged file must not report success. Its lines are the update's own, said once below.
    FirmwareImage image;
    {
        Logger& log = Logger::instance();
        const int threshold = log.threshold();
        if (!state.options.mockMode) {
            log.setThreshold(0);
        }
        const bool loaded = loadFirmwareImage(state.textArg(), image);
        log.setThreshold(threshold);
        if (!loaded) {
            state.actionResult = false;
            state.errorCode = "firmware-update-error";
            state.reason = FailureReason::FileUnusable;
            return;
        }
    }
    if (state.options.mockMode) {
        state.actionResult = true;
        return;
    }
    // The run holds the signals for every action that changes the controller; a direct call
    // holds them here.
    std::unique_ptr<SignalHold> ownHold;
    if (context.hold == nullptr) {
        ownHold.reset(new SignalHold());
    }
    const SignalHold& hold = context.hold != nullptr ? *context.hold : *ownHold;
    UpdateStop stop(hold, context.state.options.jsonSession);
    link.setStopCheck([&stop] { return stop.stopRequested(); });
    Clock::instance().setSignalListener(hold.wakeDescriptor(),
                                        [&stop] { return stop.stopRequested(); });
    runUpdate(context, stop, static_cast<int>(image.total));
    Clock::instance().setSignalListener(-1, nullptr);
    link.setStopCheck(nullptr);
    link.setStatusObserver(nullptr);
}

}  // namespace srx
