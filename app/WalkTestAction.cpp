// -walktest node seconds: a person walks through a sensor's alarm field while the program reads
// the sensor's alarm status, printing each change, until the sensor detects the walk or the time
// runs out.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/SystemActions.h"
#include "link/ComManager.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

// A walk through a field lasts a second or more; ten reads a second see it without flooding the
// controller's bus for the whole test.
constexpr uint32_t kWalkPollPauseMs = 100;

enum class Seen { Clear, Movement, NoAnswer };

std::string secondsText(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// The level-0 line that says why the test failed and what to do; nothing when the link's own
// failure says it better (no answer at all, the bridge gone).
void sayNoDetection(int node, int seconds, bool answered, bool clearSeen, bool linkLost,
                    int missed) {
    if (!answered || linkLost) {
        return;
    }
    Logger& log = Logger::instance();
    // A walk while the reads went unanswered is not seen: the link, not the sensor, is then
    // what to check.
    if (missed > 0) {
        log.log(0,
                "Sensor %d showed no movement, but %d of the reads went unanswered, and a walk "
                "then is not seen: check the bridge and its cable, then run the walk test again",
                node, missed);
        return;
    }
    if (!clearSeen) {
        log.log(0,
                "Sensor %d reported movement throughout the %d s, so no walk could be told from "
                "it: clear its alarm (nobody in its field, a restart if it needs one) and run the "
                "walk test again",
                node, seconds);
        return;
    }
    log.log(0,
            "Sensor %d detected no movement in %d s: check its position, direction and alarm "
            "distance against the commissioning report, walk through its alarm field, and run the "
            "walk test again",
            node, seconds);
}

}  // namespace

void walkTestAction(ActionContext& context) {
    RunState& state = context.state;
    Logger& log = Logger::instance();
    const int node = state.options.numArg1;
    const int seconds = state.options.numArg2;
    if (state.options.mockMode) {
        log.log(0,
                "-walktest needs a controller and someone walking: -mock stands in for neither "
                "(SRX_SIMULATOR can schedule a movement)");
        state.reason = FailureReason::NoReply;  // as every action -mock does not stand in for
        state.actionResult = false;
        return;
    }
    std::ostream& out = context.out;
    out << "Walk test of sensor " << node << " for " << seconds
        << " s: walk through its alarm field now" << std::endl;

    // A line per request would bury the changes; -verbose keeps them.
    const int threshold = log.threshold();
    if (!state.options.verbose) {
        log.setThreshold(0);
    }
    Clock& clock = Clock::instance();
    const uint32_t limitMs = static_cast<uint32_t>(seconds) * 1000;
    const uint64_t start = clock.milliseconds();
    const uint32_t bit = 1u << (node - 1);
    bool first = true;
    Seen last = Seen::NoAnswer;
    bool answered = false;
    int missed = 0;
    // Movement counts only after the sensor was seen clear: an alarm held from before the test
    // (someone standing there, an alarm waiting for its restart) proves nothing about the walk.
    bool clearSeen = false;
    bool detected = false;
    uint32_t at = 0;
    for (;;) {
        uint32_t word = 0;
        const bool read = context.link.getAlarmStatus(node, word);
        at = clock.elapsedMs(start);
        const Seen now = !read ? Seen::NoAnswer : (word & bit) != 0 ? Seen::Movement : Seen::Clear;
        answered = answered || read;
        missed += read ? 0 : 1;
        if (first || now != last) {
            out << secondsText(at) << ": ";
            switch (now) {
                case Seen::Clear:
                    out << "sensor " << node << " CLEAR";
                    break;
                case Seen::Movement:
                    out << "sensor " << node << " MOVEMENT"
                        << (clearSeen ? "" : ", not yet seen clear: waiting for it to clear");
                    break;
                case Seen::NoAnswer:
                    out << "no answer from the controller";
                    break;
            }
            out << std::endl;
        }
        first = false;
        last = now;
        clearSeen = clearSeen || now == Seen::Clear;
        if (now == Seen::Movement && clearSeen) {
            detected = true;
            break;
        }
        if (context.link.linkLost() || at >= limitMs) {
            break;
        }
        clock.sleepMs(std::min(kWalkPollPauseMs, limitMs - at));
    }
    log.setThreshold(threshold);

    if (detected) {
        out << "Sensor " << node << " detected the walk " << secondsText(at) << " into the test"
            << std::endl;
        state.actionResult = true;
        return;
    }
    sayNoDetection(node, seconds, answered, clearSeen, context.link.linkLost(), missed);
    // Every read answered: the sensor, not the link, is what the test found wanting.
    state.finding = answered && missed == 0 && !context.link.linkLost();
    state.actionResult = false;
}

}  // namespace srx
