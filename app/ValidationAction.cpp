// Action 31: readouts one after another until the user interrupts (SIGINT), each shown at once.
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/SystemActions.h"
#include "config/ParamRecord.h"
#include "link/ComManager.h"
#include "messages/ValidationReplyMessage.h"
#include "util/Clock.h"
#include "util/Logger.h"
#include "util/SignalHold.h"

namespace srx {

namespace {

constexpr uint32_t kValidationPauseMs = 100;
constexpr int kDistanceAttempts = 3;
constexpr int kSimulatedSensors = 6;
constexpr int kSimulatedStep = 200;
constexpr int kSimulatedAlarmDistance = 1600;

// The simulation draws from 0 to 32767 whatever the C library's RAND_MAX (glibc's is 2^31 - 1,
// which would put the walkers kilometres away).
int randomUpTo32767() {
    return RAND_MAX > 32767 ? std::rand() % 32768 : std::rand();
}

// A walker in front of each simulated sensor: it moves 200 at a time towards a target, and
// picks a new target from the C library's (never seeded) generator when it gets there.
struct SimulatedSensor {
    bool approaching = false;
    int target = 0;
    int distance = 0;

    void step() {
        if (approaching && distance + kSimulatedStep < target) {
            distance += kSimulatedStep;
        } else if (!approaching && distance > target + kSimulatedStep) {
            distance -= kSimulatedStep;
        } else {
            distance = target;
            target = randomUpTo32767() / 8;
        }
        approaching = distance < target;
    }
};

ParamRecord entry(uint32_t id, uint32_t distance, bool alarm) {
    ParamRecord record;
    record.setUnsigned("id", id);
    record.setUnsigned("distance", distance);
    record.setBool("alarm", alarm);
    return record;
}

void writePass(ActionContext& context, const std::vector<ParamRecord>& entries, bool success) {
    const RunState& state = context.state;
    ValidationReplyMessage message(entries);
    message.success = success;
    message.setErrorCode(state.errorCode);
    message.requestId = state.requestId();
    message.explains = state.explains();
    if (!success && state.explains()) {
        const FailureReason why = context.link.failureReason();
        message.reason = reasonWord(why == FailureReason::None ? FailureReason::NoReply : why);
    }
    writeReply(message, state.options.jsonMode, context.out);
}

}  // namespace

void validationAction(ActionContext& context) {
    RunState& state = context.state;
    Logger& log = Logger::instance();
    Clock& clock = Clock::instance();
    // The run holds SIGINT and SIGTERM for the loop (a host ending its readout gets the final
    // reply as a Ctrl-C does); a direct call holds them here.
    std::unique_ptr<SignalHold> ownHold;
    if (context.hold == nullptr) {
        ownHold.reset(new SignalHold(HeldSignals::InterruptAndTerminate));
    }
    const SignalHold& hold = context.hold != nullptr ? *context.hold : *ownHold;
    const auto stopRequestedByUser = [&hold] { return hold.received() > 0; };

    const bool mock = state.options.mockMode;
    const bool json = state.options.jsonMode;
    if (mock) {
        log.log(1, "Preparing mock validation reply msg");
    } else if (json) {
        log.log(1, "Preparing validation reply msg");
    }
    SimulatedSensor simulated[kSimulatedSensors];
    bool result = false;
    bool anyReadout = false;
    while (!stopRequestedByUser()) {
        if (mock) {
            std::vector<ParamRecord> entries;
            for (int i = 0; i < kSimulatedSensors; ++i) {
                simulated[i].step();
                entries.push_back(entry(static_cast<uint32_t>(i + 1),
                                        static_cast<uint32_t>(simulated[i].distance),
                                        simulated[i].distance <= kSimulatedAlarmDistance));
            }
            result = true;
            writePass(context, entries, result);
            clock.waitMs(kValidationPauseMs);
        } else if (json) {
            std::vector<ValidationReading> readings;
            result = context.link.readValidation(readings);
            std::vector<ParamRecord> entries;
            for (const ValidationReading& r : readings) {
                entries.push_back(entry(r.id, r.distance, r.alarm));
            }
            writePass(context, entries, result);
            clock.waitMs(kValidationPauseMs);
        } else {
            // The run succeeds when at least one readout came; a loop of silence is no check.
            anyReadout = context.link.readDistances(kDistanceAttempts) || anyReadout;
            result = anyReadout;
        }
    }
    state.actionResult = result;
}

}  // namespace srx
