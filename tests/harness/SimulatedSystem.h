#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "harness/VirtualTime.h"
#include "link/Bridge.h"
#include "link/Cp2130Bridge.h"
#include "sim/Cp2130UsbModel.h"
#include "sim/SimulatedController.h"

namespace srx {
namespace sim {

struct RunResult {
    int exitCode = -1;
    std::string out;  // everything the program wrote to its standard output
    std::string err;  // and to its standard error
};

// What the environment names besides the bridge: SRX_RECORD, SRX_REPLAY, SRX_SIMULATOR.
struct SessionFiles {
    std::string record;
    std::string replay;
    std::string simulatorState;
    // The simulator's state cannot be saved (SRX_SIMULATOR in a missing folder): what stands
    // for the controller fails to keep the run's outcome just before the reply.
    bool stateNotKept = false;
};

// Runs the whole program in-process against the given bridge, with args after the program name.
// bridgeSelector stands for SRX_BRIDGE; outIsTerminal for a standard output that is one.
RunResult runProgramWith(Bridge& bridge, const std::vector<std::string>& args,
                         const std::string& input = std::string(),
                         const std::string& bridgeSelector = std::string(),
                         bool outIsTerminal = false, const SessionFiles& files = SessionFiles());

// The program's world in one object: a virtual clock, the simulated controller behind the CP2130
// model at the USB seam, and the production CP2130 driver on top.
class SimulatedSystem {
  public:
    SimulatedSystem() : controller(clock.time), usb(controller, clock.time), bridge(usb) {}
    ~SimulatedSystem() { Logger::instance().reset(); }

    RunResult run(const std::vector<std::string>& args, const std::string& input = std::string(),
                  const std::string& bridgeSelector = std::string()) {
        return runProgramWith(bridge, args, input, bridgeSelector, terminal, files);
    }
    // SRX_SIMULATOR and the others, as the runs see them.
    SessionFiles files;
    // Runs as if standard output were a terminal.
    bool terminal = false;

    ScopedVirtualClock clock;
    SimulatedController controller;
    Cp2130UsbModel usb;
    Cp2130Bridge bridge;
};

// A whole configuration of one sensor at parameters version 5, as "controller_cfg_set" takes
// it, made on the PC called pcName.
std::string oneSensorConfiguration(const std::string& pcName);

// The message part of each log line in text, without time stamps ("[Time n] - ").
std::vector<std::string> logMessages(const std::string& text);

// The lines of a run's output (JSON lines in JSON mode), without their line feeds.
std::vector<std::string> outputLines(const std::string& out);

}  // namespace sim
}  // namespace srx
