/*
 * Chooses what the run talks to as its bridge and closes that choice at the end. prepare can put a
 * replayed recording in place of the real bridge and can wrap whichever one is in use with a
 * recorder; bridge_ points to the outermost layer. It must run before the link uses the bridge and
 * after the masked request is known, because the recording's header contains it. finish comes
 * after the last exchange: it completes the recording and checks that a replay was used up.
 */
#include "app/SessionBridge.h"

#include <string>

#include <nlohmann/json.hpp>

#include "app/CommandLine.h"
#include "app/Version.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

// What a recording's header says about the run; no password, whichever way it was given.
nlohmann::ordered_json describeRun(const RunState& state, int argc, const char* const* argv) {
    nlohmann::ordered_json run = {
        {"program", std::string("srx-cmd-line ") + programVersion()},
        {"started", utcTimeText(Clock::instance().calendarSeconds(), "%Y-%m-%dT%H:%M:%SZ")},
        {"command_line", maskedArguments(argc, argv)},
    };
    if (state.options.jsonMode) {
        // With exceptions turned off, text that is not valid JSON gives a discarded value, which
        // the next line turns into null, so a malformed request can still be recorded.
        const nlohmann::ordered_json request =
            nlohmann::ordered_json::parse(state.maskedRequest, nullptr, false);
        run["request"] = request.is_discarded() ? nlohmann::ordered_json(nullptr) : request;
    }
    return run;
}

}  // namespace

bool SessionBridge::prepare(const RunEnvironment& env, const RunState& state, int argc,
                            const char* const* argv) {
    Logger& log = Logger::instance();
    TimeSource& time = Clock::instance().source();
    // The replay is set up before the recorder so that, when both are asked for, the recorder
    // wraps the replay and not the bridge it replaces.
    if (!env.replayPath.empty()) {
        if (!env.simulatorState.empty()) {
            log.log(0,
                    "SRX_REPLAY and SRX_SIMULATOR both name what stands for the bridge; unset "
                    "one of them");
            return false;
        }
        replay_.reset(new ReplayBridge(time));
        std::string error;
        if (!replay_->load(env.replayPath, error)) {
            log.log(0, "The recording %s cannot be replayed: %s", env.replayPath.c_str(),
                    error.c_str());
            // Dropped so that finish does not judge a replay that never started; bridge_ has not
            // been moved to it yet.
            replay_.reset();
            return false;
        }
        log.log(1, "Replaying the recording %s instead of a bridge", env.replayPath.c_str());
        bridge_ = replay_.get();
    }
    if (!env.recordPath.empty()) {
        recording_.reset(new RecordingBridge(*bridge_, time));
        std::string error;
        if (!recording_->create(env.recordPath, describeRun(state, argc, argv), error)) {
            log.log(0,
                    "The session cannot be recorded to %s: %s; name a file that can be written "
                    "in SRX_RECORD",
                    env.recordPath.c_str(), error.c_str());
            recording_.reset();
            return false;
        }
        log.log(1, "Recording the session to %s", env.recordPath.c_str());
        // Moved only once the file exists and its header is accepted; from here on calls pass
        // through the recorder to the bridge beneath.
        bridge_ = recording_.get();
    }
    return true;
}

bool SessionBridge::finish() {
    std::string error;
    // A recording that cannot be completed is reported but does not change the return value, which
    // depends on the replay alone.
    if (recording_ != nullptr && !recording_->finish(error)) {
        Logger::instance().log(0,
                               "The recording %s could not be finished (%s); it may lack its "
                               "last lines",
                               recording_->path().c_str(), error.c_str());
    }
    // Only a replay that stayed in step yet has calls left is a failure here: if a recording holds
    // 12 calls and the run made 9, 3 remain and the result is false.
    if (replay_ == nullptr || replay_->lost() || replay_->unplayed() == 0) {
        return true;
    }
    Logger::instance().log(0,
                           "The replay of %s stopped: the run ended before line %zu of the "
                           "recording (%zu calls not made); the program no longer runs as it "
                           "ran when recorded",
                           replay_->name().c_str(), replay_->nextLine(), replay_->unplayed());
    return false;
}

}  // namespace srx
