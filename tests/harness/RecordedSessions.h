#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness/SimulatedSystem.h"
#include "link/Bridge.h"

namespace srx {
namespace sim {

// One run worth keeping as a recording: the program's arguments and request, and how the
// simulated controller stands before it.
struct RecordedSession {
    RecordedSession(std::string name_, std::vector<std::string> args_,
                    std::string input_ = std::string(),
                    std::function<void(SimulatedController&)> arrange_ = nullptr,
                    int interruptAfterPauses_ = 0, std::vector<std::string> files_ = {})
        : name(std::move(name_)),
          args(std::move(args_)),
          input(std::move(input_)),
          arrange(std::move(arrange_)),
          interruptAfterPauses(interruptAfterPauses_),
          files(std::move(files_)) {}

    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::function<void(SimulatedController&)> arrange;
    int interruptAfterPauses = 0;    // SIGINT at this 100 ms pause (the validation loop)
    std::vector<std::string> files;  // files the run writes in its folder, compared
};

// Every JSON request that talks to the controller, and the main command-line actions.
const std::vector<RecordedSession>& recordedSessions();

// What a run left: its exit code, its output without time stamps nor the lines that say a
// session is recorded or replayed, and the files it wrote.
struct SessionOutcome {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;
};

// The session run in folder against the simulator (controller arranged), recorded to recording.
SessionOutcome recordSession(const RecordedSession& session, const std::string& folder,
                             const std::string& recording);
// The session run in folder against the replay of recording, on a clock that starts at
// clockStartMs. untouched receives every call that reached the bridge instead of the replay.
SessionOutcome replaySession(const RecordedSession& session, const std::string& folder,
                             const std::string& recording, uint64_t clockStartMs,
                             int* untouchedCalls = nullptr);

// A run's output as compared between a recorded run and its replay.
std::string comparableOutput(const std::string& out);

// A bridge that must not be reached: counts the calls and fails every one.
class UnreachableBridge : public Bridge {
  public:
    int calls = 0;
    int getNumDevices(uint32_t&) override { return fail(); }
    int openByIndex(uint32_t) override { return fail(); }
    int setChipSelect(uint8_t, uint8_t) override { return fail(); }
    int setSpiControlByte(uint8_t, uint8_t) override { return fail(); }
    int transferWrite(const uint8_t*, uint32_t, bool, uint32_t, uint32_t&) override {
        return fail();
    }
    int transferReadSync(uint8_t*, uint32_t, bool, uint32_t, uint32_t&) override { return fail(); }

  private:
    int fail() {
        ++calls;
        return kBridgeError;
    }
};

}  // namespace sim
}  // namespace srx
