#include "app/SimulatorRun.h"

#include <unistd.h>

#include <iostream>

#include "app/RunFlow.h"
#include "link/Cp2130Bridge.h"
#include "sim/Cp2130UsbModel.h"
#include "sim/SimulatedController.h"
#include "sim/SimulatorState.h"
#include "util/Clock.h"
#include "util/OutputPath.h"
#include "util/SignalHold.h"

namespace srx {

int runWithSimulator(const std::string& statePath, int argc, const char* const* argv,
                     std::istream& in, std::ostream& out, std::ostream& err,
                     char** processArguments, const std::string& bridgeSelector,
                     const std::string& recordPath, const std::string& replayPath) {
    TimeSource& time = Clock::instance().source();
    // The state file is read and replaced by the rules of every file the program writes: a link
    // another user planted in a shared folder is not followed, and only a regular file will do.
    OutputPath target;
    std::string why;
    if (!resolveOutputPath(statePath, target, why) || target.kind == OutputPath::Kind::Stream) {
        err << "srx-cmd-line: simulator state " << statePath
            << ": cannot be used: " << (why.empty() ? "it is not a regular file" : why)
            << std::endl;
        return kExitRefused;
    }
    // It will hold the simulated controller's password: a file another user owns (and could
    // read, or planted for the purpose) is refused, as ssh refuses such a configuration.
    if (target.kind == OutputPath::Kind::Regular && target.owner != geteuid()) {
        err << "srx-cmd-line: simulator state " << statePath
            << ": cannot be used: it belongs to another user (uid " << target.owner
            << "), who could read the password it will hold; use a file of your own" << std::endl;
        return kExitRefused;
    }
    const std::string path = target.path;
    sim::StateFileLock lock;
    const sim::StateFileLock::Result held = lock.acquire(path);
    sim::SimulatedController controller(time);
    sim::SimulatorSettings settings;
    std::string error;
    if (!sim::loadSimulatorState(path, controller, settings, error)) {
        err << "srx-cmd-line: simulator state " << statePath << ": " << error << std::endl;
        return kExitRefused;
    }
    // A long run (a validation loop) must not grow with what it sent.
    controller.keepRequests = false;
    // The validation loop shows people moving, as it would on site.
    controller.onValidationReadout = [&controller] { controller.walkValidationTargets(); };
    sim::Cp2130UsbModel usb(controller, time);
    // The bridge answers with the serial number the state gives it, as srx-sim-gadget's does.
    usb.identities = {sim::Cp2130UsbModel::Identity{"1-1", settings.bridgeSerial, 0}};
    usb.keepTransfers = false;
    // On the real clock the chip takes what the wire takes, not whole milliseconds.
    usb.wireTiming = true;
    if (held == sim::StateFileLock::Result::Busy) {
        // As with a bridge another program has claimed: the connection fails.
        usb.openResult = kUsbErrorBusy;
    }
    Cp2130Bridge bridge(usb);

    RunEnvironment environment{in, out, bridge, processArguments};
    environment.simulatorState = statePath;
    environment.bridgeSelector = bridgeSelector;
    environment.recordPath = recordPath;
    environment.replayPath = replayPath;
    environment.outIsTerminal = &out == &std::cout && isatty(STDOUT_FILENO) == 1;
    environment.err = &err;
    if (held == sim::StateFileLock::Result::Busy) {
        environment.note = "The simulator state " + statePath +
                           " is in use by another run: the simulated bridge is busy";
    }
    if (&in == &std::cin) {
        environment.inputDescriptor = STDIN_FILENO;
    }
    // A run that did not hold the file changed nothing in it (it could not connect) and must
    // not overwrite what the run holding it will save. A state that was not saved lost what the
    // run changed in the simulated controller: the run fails, whatever the action did.
    const bool holding = held != sim::StateFileLock::Result::Busy;
    bool saved = false;
    const auto save = [&] {
        // Whole or not at all: a signal in the middle would lose the change and leave the
        // temporary file, which holds the password, behind.
        const SignalHold hold;
        saved = true;
        if (!sim::saveSimulatorState(path, controller, settings, error)) {
            err << "srx-cmd-line: simulator state " << statePath << ": " << error
                << "; what this run changed in the simulated controller is lost" << std::endl;
            return false;
        }
        return true;
    };
    // Saved before the reply, so that a reply of success is always found in the state file.
    environment.beforeReply = [&] { return !holding || save(); };
    const int exitCode = runProgram(argc, argv, environment);

    // What the chip or a bootloader refused is a fault of the host side: say so.
    for (const std::string& violation : usb.violations) {
        err << "srx-cmd-line: simulator: the CP2130 refused: " << violation << std::endl;
    }
    for (const std::string& violation : controller.bootViolations) {
        err << "srx-cmd-line: simulator: a bootloader refused: " << violation << std::endl;
    }
    // A run that ended before its reply (a refused request) is saved as it stands.
    if (holding && !saved && !save()) {
        return kExitActionFailed;
    }
    return exitCode;
}

}  // namespace srx
