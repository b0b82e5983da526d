// Action 31: readouts one after another until the user interrupts (SIGINT), each shown at once.
#include <csignal>
#include <cstdlib>
#include <vector>

#include "app/SystemActions.h"
#include "config/ParamRecord.h"
#include "link/ComManager.h"
#include "messages/ValidationReplyMessage.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint32_t kValidationPauseMs = 100;
constexpr int kDistanceAttempts = 3;
constexpr int kSimulatedSensors = 6;
constexpr int kSimulatedStep = 200;
constexpr int kSimulatedAlarmDistance = 1600;

// The one thing the interrupt handler touches; read between passes, so that a pass in progress
// completes before the loop ends.
volatile std::sig_atomic_t stopRequestedByUser = 0;

extern "C" void requestStop(int) {
    stopRequestedByUser = 1;
}

// Installs the handler for the lifetime of the loop and puts the previous ones back after it. A
// termination request (a host ending its readout) ends the loop as Ctrl-C does, with the final
// reply.
class InterruptGuard {
  public:
    InterruptGuard() {
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }

  private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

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
    ValidationReplyMessage message(entries);
    message.success = success;
    message.setErrorCode(context.state.errorCode);
    writeReply(message, context.state.options.jsonMode, context.out);
}

}  // namespace

void validationAction(ActionContext& context) {
    RunState& state = context.state;
    Logger& log = Logger::instance();
    Clock& clock = Clock::instance();
    // Cleared before the handler is in place: a Ctrl-C that comes in between is kept.
    stopRequestedByUser = 0;
    const InterruptGuard guard;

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
    while (stopRequestedByUser == 0) {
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
            clock.sleepMs(kValidationPauseMs);
        } else if (json) {
            std::vector<ValidationReading> readings;
            result = context.link.readValidation(readings);
            std::vector<ParamRecord> entries;
            for (const ValidationReading& r : readings) {
                entries.push_back(entry(r.id, r.distance, r.alarm));
            }
            writePass(context, entries, result);
            clock.sleepMs(kValidationPauseMs);
        } else {
            // The run succeeds when at least one readout came; a loop of silence is no check.
            anyReadout = context.link.readDistances(kDistanceAttempts) || anyReadout;
            result = anyReadout;
        }
    }
    state.actionResult = result;
}

}  // namespace srx
