#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "app/CommandLine.h"
#include "app/RunFlow.h"
#include "app/SimulatorRun.h"
#include "link/Cp2130Bridge.h"
#include "link/LibusbBackend.h"
#include "util/Secret.h"

int main(int argc, char** argv) {
    // A file-size limit fails a write as a full disk does, never kills the program: also for what
    // is written after the run (the streams flushed at exit).
    std::signal(SIGXFSZ, SIG_IGN);
    // The program writes only through the streams. Unsynchronised, standard input keeps its own
    // buffer, which shows what followed a request (one run answers one request).
    std::ios::sync_with_stdio(false);
    // A password on the command line, in a request, or the simulated controller's own: no core
    // file and no debugger of the same user may read it.
    if (srx::argumentsMayCarrySecrets(argc, argv) || std::getenv("SRX_SIMULATOR") != nullptr) {
        srx::keepSecretsFromDumps();
    }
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
                                     bridgeSelector, recordPath, replayPath);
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
    return srx::runProgram(argc, argv, environment);
}
