#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>

#include "link/Bridge.h"

namespace srx {

// What the run needs from the outside world; main passes the real ones, tests their own.
class LastWord;
class StopRequest;

struct RunEnvironment {
    std::istream& in;
    std::ostream& out;
    Bridge& bridge;
    // The process's own argument strings, when the run may overwrite the secrets in them so
    // that other users cannot read them in the process list (null in tests that pass literals).
    char** processArguments = nullptr;
    // The simulator's state file when the bridge is the simulated one (empty otherwise).
    std::string simulatorState{};
    // SRX_BRIDGE: which bridge to open when -bridge is not given (empty: the only one).
    std::string bridgeSelector{};
    // SRX_RECORD: the file that receives a recording of the session (empty: none).
    std::string recordPath{};
    // SRX_REPLAY: a recording that stands for the bridge (empty: the bridge itself).
    std::string replayPath{};
    // Standard output is a terminal.
    bool outIsTerminal = false;
    // Standard error: in JSON mode the lines the user must see go there (null: nowhere).
    std::ostream* err = nullptr;
    // What the one who set up the run must say (the simulator's file in use by another run):
    // written as a level-0 log line once the log is set up.
    std::string note{};
    // The process's standard input, whose pipe may hold more than the stream has read.
    int inputDescriptor = -1;
    // Done once the run knows it needs the bridge, before its first use (the simulator reads its
    // state then, so that a run without a link neither reads nor creates it); false ends the run
    // with kExitRefused, the reason said on err. Empty: nothing.
    std::function<bool()> openBridge{};
    // Done just before the final reply is written (the simulator saves its state, so that a reply
    // of success means the state holds the change); false fails the run. Empty: nothing.
    std::function<bool()> beforeReply{};
    // What the run says should it end on an exception outside its action (null: its own), so
    // that the process's last resort knows whether the reply is out.
    LastWord* lastWord = nullptr;
    // A session's request (-json-session): its text as the session framed it, taken and wiped by
    // the run instead of reading in (null: read in).
    std::string* requestText = nullptr;
    // ...and the host's cancel of it, asked of the run's hold once it is in place (null: none).
    StopRequest* stop = nullptr;
};

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;       // command line refused, or JSON request not recognised
constexpr int kExitOversize = 2;      // JSON request does not fit the request buffer
constexpr int kExitActionFailed = 3;  // command line: the action ended with "Operation failed!"
constexpr int kExitDiffers = 4;       // command line: -cfg-diff found the controller differs
constexpr size_t kRequestBufferSize = 8192;

// One run of the program from start-up to exit; returns the exit code.
int runProgram(int argc, const char* const* argv, RunEnvironment& environment);

}  // namespace srx
