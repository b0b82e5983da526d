#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "app/CommandLine.h"
#include "app/RunFlow.h"
#include "app/SimulatorRun.h"
#include "app/UnexpectedFailure.h"
#include "link/Cp2130Bridge.h"
#include "link/LibusbBackend.h"
#include "util/Secret.h"
#include "util/SignalHold.h"

namespace {

// An exception nothing caught (thrown where none may pass, in a destructor or a callback): the
// run ends with a line and a failure, never with an abort and its core file.
[[noreturn]] void endWithoutAbort() {
    bool outOfMemory = false;
    if (const std::exception_ptr pending = std::current_exception()) {
        try {
            std::rethrow_exception(pending);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (...) {
        }
    }
    srx::sayRunEndedUnexpectedly(outOfMemory);
    std::_Exit(srx::kExitActionFailed);
}

// First of all, before any other code of the program runs (its static objects included, whose
// construction may find no memory): a run that may hold a password is not dumpable before
// anything reads one (a password on the command line, in a request, or the simulated
// controller's own), so that no core file and no debugger of the same user may read it; an
// exception nothing catches ends the run with a line, never an abort; and a signal that comes now
// is kept until the run can say it with its reply (the run takes it in once it knows what it
// means for its action). None of it takes memory. The C library passes the program's arguments
// to it; without them, the run is taken as one that may hold a password.
__attribute__((constructor(101))) void beforeAnythingElse(int argc, char** argv, char**) {
    if (argv == nullptr || srx::argumentsMayCarrySecrets(argc, argv) ||
        std::getenv("SRX_SIMULATOR") != nullptr) {
        srx::keepSecretsFromDumps();
    }
    std::set_terminate(endWithoutAbort);
    srx::deferEndingSignals();
}

int run(int argc, char** argv, srx::LastWord& lastWord) {
    // Which bridge to use when several are attached, unless -bridge says otherwise.
    const char* selector = std::getenv("SRX_BRIDGE");
    const std::string bridgeSelector = selector != nullptr ? selector : "";
    // A state file named here puts the simulated controller where the USB bridge would be.
    // A file named here receives a recording of what passed over the bridge; one named in
    // SRX_REPLAY stands for the bridge.
    const char* record = std::getenv("SRX_RECORD");
    const char* replay = std::getenv("SRX_REPLAY");
    const std::string recordPath = record != nullptr ? record : "";
    const std::string replayPath = replay != nullptr ? replay : "";
    const char* simulator = std::getenv("SRX_SIMULATOR");
    if (simulator != nullptr && *simulator != '\0') {
        return srx::runWithSimulator(simulator, argc, argv, std::cin, std::cout, std::cerr, argv,
                                     bridgeSelector, recordPath, replayPath, &lastWord);
    }
    srx::LibusbBackend usb;
    srx::Cp2130Bridge bridge(usb);
    srx::RunEnvironment environment{std::cin, std::cout, bridge, argv};
    environment.bridgeSelector = bridgeSelector;
    environment.recordPath = recordPath;
    environment.replayPath = replayPath;
    environment.outIsTerminal = isatty(STDOUT_FILENO) == 1;
    environment.err = &std::cerr;
    environment.inputDescriptor = STDIN_FILENO;
    environment.lastWord = &lastWord;
    return srx::runProgram(argc, argv, environment);
}

}  // namespace

int main(int argc, char** argv) {
    // The process was made safe before main (beforeAnythingElse). A file-size limit fails a write
    // as a full disk does, never kills the program: also for what is written after the run (the
    // streams flushed at exit).
    std::signal(SIGXFSZ, SIG_IGN);
    // Failures are results; an exception that escapes them all (memory exhausted outside an
    // action, which catches its own) ends the run as a failure with one line, and in JSON mode
    // with the reply that was not written yet. Before the run, nothing was sent.
    srx::LastWord lastWord;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-json-mode") == 0 || std::strcmp(argv[i], "-json-session") == 0) {
            lastWord.setJsonMode(true);
        }
    }
    try {
        // The program writes only through the streams. Unsynchronised, standard input keeps its
        // own buffer, which shows what followed a request (one run answers one request); the
        // buffers take memory.
        std::ios::sync_with_stdio(false);
        return run(argc, argv, lastWord);
    } catch (const std::exception& error) {
        const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
        if (!lastWord.said()) {
            // The streams may be without their buffers: straight to the descriptors.
            return lastWord.say(memory, nullptr, nullptr);
        }
        srx::sayRunEndedUnexpectedly(memory);
    }
    return srx::kExitActionFailed;
}
