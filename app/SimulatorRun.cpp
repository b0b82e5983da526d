#include "app/SimulatorRun.h"

#include <unistd.h>

#include <iostream>

#include "app/RunFlow.h"
#include "link/Cp2130Bridge.h"
#include "sim/Cp2130UsbModel.h"
#include "sim/SimulatedController.h"
#include "sim/SimulatorState.h"
#include "util/Clock.h"
#include "util/Logger.h"
#include "util/OutputPath.h"
#include "util/SignalHold.h"

namespace srx {

int runWithSimulator(const std::string& statePath, int argc, const char* const* argv,
                     std::istream& in, std::ostream& out, std::ostream& err,
                     char** processArguments, const std::string& bridgeSelector,
                     const std::string& recordPath, const std::string& replayPath,
                     LastWord* lastWord) {
    TimeSource& time = Clock::instance().source();
    // Made at once, since the run's bridge must exist from its start; the state is read into
    // them only when the run needs the bridge (openState), so that a run without a link (the
    // version, a refused request) neither reads nor creates the file.
    sim::SimulatedController controller(time);
    sim::SimulatorSettings settings;
    sim::Cp2130UsbModel usb(controller, time);
    Cp2130Bridge bridge(usb);
    sim::StateFileLock lock;
    // Read, held and saved in the folder that was walked, never by its path again: a folder on
    // the path swapped for a link meanwhile leads nowhere.
    OutputPath target;
    bool opened = false;
    bool holding = false;
    bool unusable = false;  // left by the other run as no state: never read again
    const auto openState = [&] {
        // A session's requests after its first use what that one read, and the lock it took.
        if (opened) {
            return true;
        }
        std::string why;
        if (!sim::findStateFile(statePath, target, why)) {
            err << "srx-cmd-line: simulator state " << statePath << ": " << why << std::endl;
            return false;
        }
        const sim::StateFileLock::Result held = lock.acquire(target);
        // A run that does not hold the file reads it (it must be a valid state, and it names the
        // bridge's serial number) on a scratch controller: the controller takes the state only
        // once the file is held, as the other run saved it.
        holding = held != sim::StateFileLock::Result::Busy;
        sim::SimulatedController scratch(time);
        std::string error;
        if (!sim::loadSimulatorState(target, holding ? controller : scratch, settings, error)) {
            err << "srx-cmd-line: simulator state " << statePath << ": " << error << std::endl;
            return false;
        }
        opened = true;
        Logger::instance().log(1, "Simulated controller in use; its state is kept in %s",
                               statePath.c_str());
        // A long run (a validation loop) must not grow with what it sent.
        controller.keepRequests = false;
        // The bridge answers with the serial number the state gives it, as srx-sim-gadget's does.
        usb.identities = {sim::Cp2130UsbModel::Identity{"1-1", settings.bridgeSerial, 0}};
        usb.keepTransfers = false;
        // On the real clock the chip takes what the wire takes, not whole milliseconds.
        usb.wireTiming = true;
        if (!holding) {
            // As with a bridge another program has claimed: the connection fails while the other
            // run holds the file, and succeeds at the first attempt after it let it go. A run
            // that never held it changed nothing in it and must not overwrite what the run
            // holding it saves. Progress, not a failure: a run that waits (-wait) may get it;
            // one that does not says the bridge is busy when it gives up.
            usb.openResult = kUsbErrorBusy;
            Logger::instance().log(1,
                                   "The simulator state %s is in use by another run: the "
                                   "simulated bridge is busy",
                                   statePath.c_str());
            usb.beforeOpen = [&] {
                if (holding || unusable ||
                    lock.acquire(target) == sim::StateFileLock::Result::Busy) {
                    return;
                }
                std::string why;
                if (!sim::loadSimulatorState(target, controller, settings, why)) {
                    // Left as it was by the other run, it is no state any more: the bridge
                    // stays busy, and the file untouched.
                    err << "srx-cmd-line: simulator state " << statePath << ": " << why
                        << std::endl;
                    unusable = true;
                    return;
                }
                holding = true;
                controller.keepRequests = false;
                usb.identities = {sim::Cp2130UsbModel::Identity{"1-1", settings.bridgeSerial, 0}};
                usb.openResult = 0;
            };
        }
        return true;
    };

    RunEnvironment environment{in, out, bridge, processArguments};
    environment.simulatorState = statePath;
    environment.lastWord = lastWord;
    environment.bridgeSelector = bridgeSelector;
    environment.recordPath = recordPath;
    environment.replayPath = replayPath;
    environment.outIsTerminal = &out == &std::cout && isatty(STDOUT_FILENO) == 1;
    environment.err = &err;
    if (&in == &std::cin) {
        environment.inputDescriptor = STDIN_FILENO;
    }
    environment.openBridge = openState;
    // A state that was not saved lost what the run changed in the simulated controller: the run
    // fails, whatever the action did.
    bool saved = false;
    bool lostHold = false;
    const auto save = [&] {
        // Whole or not at all: a signal in the middle would lose the change and leave the
        // temporary file, which holds the password, behind.
        const SignalHold hold;
        saved = true;
        std::string error;
        // The file keeps its mode when it is replaced; one that others may read does not keep
        // it once it holds a password (as a new one is made for its owner alone).
        const std::string tightened = sim::keepPasswordFromOthers(controller, target);
        if (!tightened.empty()) {
            err << "srx-cmd-line: simulator state " << statePath << ": " << tightened << std::endl;
        }
        if (!sim::saveSimulatorState(target, controller, settings, error)) {
            err << "srx-cmd-line: simulator state " << statePath << ": " << error
                << "; what this run changed in the simulated controller is lost" << std::endl;
            return false;
        }
        // The save replaced the file: a session's next request holds the new one, as a
        // program holds the bridge it claimed. Should another run have taken it meanwhile, the
        // state is that run's from now on, and no later reply may say it holds a change.
        if (lock.acquire(target) != sim::StateFileLock::Result::Held) {
            err << "srx-cmd-line: simulator state " << statePath
                << ": taken by another run once saved; this run changes it no more" << std::endl;
            lostHold = true;
        }
        return true;
    };
    // Saved before the reply, so that a reply of success is always found in the state file.
    environment.beforeReply = [&] {
        return !opened || (holding && !lostHold ? save() : !lostHold);
    };
    const int exitCode = runProgram(argc, argv, environment);

    // What the chip or a bootloader refused is a fault of the host side: say so.
    for (const std::string& violation : usb.violations) {
        err << "srx-cmd-line: simulator: the CP2130 refused: " << violation << std::endl;
    }
    for (const std::string& violation : controller.bootViolations) {
        err << "srx-cmd-line: simulator: a bootloader refused: " << violation << std::endl;
    }
    // A run that ended before its reply (a refused configuration file) is saved as it stands.
    if (opened && holding && !saved && !save()) {
        return kExitActionFailed;
    }
    return exitCode;
}

}  // namespace srx
