#include "app/SimulatorGadget.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "sim/Cp2130UsbModel.h"
#include "sim/FunctionFsDevice.h"
#include "sim/GadgetBridge.h"
#include "sim/GadgetFsDevice.h"
#include "sim/SimulatedController.h"
#include "sim/SimulatorState.h"
#include "util/Clock.h"
#include "util/OutputPath.h"
#include "util/SignalHold.h"

namespace srx {

namespace {

constexpr int kServed = 0;
constexpr int kFailed = 1;
const char* const kUsage = "usage: srx-sim-gadget STATE.json [--udc NAME] [--functionfs]";

}  // namespace

int runSimulatorGadget(int argc, const char* const* argv, std::ostream& err) {
    std::string statePath;
    std::string udc;
    bool functionFs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--udc" && i + 1 < argc && argv[i + 1][0] != '\0') {
            udc = argv[++i];
        } else if (arg == "--functionfs") {
            functionFs = true;
        } else if (statePath.empty() && !arg.empty() && arg[0] != '-') {
            statePath = arg;
        } else {
            err << kUsage << std::endl;
            return kFailed;
        }
    }
    if (statePath.empty()) {
        err << kUsage << std::endl;
        return kFailed;
    }
    const std::string name = "srx-sim-gadget: simulator state " + statePath;
    // The same rules as a simulator run: a regular file of this user, held for the whole run.
    OutputPath target;
    std::string why;
    if (!sim::findStateFile(statePath, target, why)) {
        err << name << ": " << why << std::endl;
        return kFailed;
    }
    sim::StateFileLock lock;
    switch (lock.acquire(target)) {
        case sim::StateFileLock::Result::Held:
            break;
        case sim::StateFileLock::Result::Busy:
            err << name << ": is in use by another run" << std::endl;
            return kFailed;
        case sim::StateFileLock::Result::Unavailable:
            err << name << ": cannot be opened" << std::endl;
            return kFailed;
    }
    TimeSource& time = Clock::instance().source();
    sim::SimulatedController controller(time);
    sim::SimulatorSettings settings;
    std::string error;
    if (!sim::loadSimulatorState(target, controller, settings, error)) {
        err << name << ": " << error << std::endl;
        return kFailed;
    }
    controller.keepRequests = false;
    sim::Cp2130UsbModel chip(controller, time);
    chip.keepTransfers = false;
    chip.wireTiming = true;
    chip.openedBridge = chip.controllerBridge;  // the one bridge, with the controller behind it

    // SIGINT and SIGTERM end the serving through a descriptor; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    // The signals that came are taken from the descriptor before the mask is restored: pending,
    // they would end the process after all, with their own exit status.
    const auto restoreSignals = [&] {
        signalfd_siginfo info;
        while (stopFd >= 0 && read(stopFd, &info, sizeof info) == sizeof info) {
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (stopFd >= 0) {
            close(stopFd);
        }
    };

    bool served = false;
    {
        sim::GadgetBridge bridge(chip, settings.bridgeSerial, settings.usbFaults);
        bridge.onReport = [&err](const std::string& line) {
            err << "srx-sim-gadget: " << line << std::endl;
        };
        std::unique_ptr<sim::GadgetDevice> device;
        if (functionFs) {
            device.reset(new sim::FunctionFsDevice(bridge, err));
        } else {
            device.reset(new sim::GadgetFsDevice(bridge, err));
        }
        if (stopFd < 0 || !device->attach(udc, error)) {
            err << "srx-sim-gadget: " << (stopFd < 0 ? "no signal descriptor" : error) << std::endl;
            restoreSignals();
            return kFailed;  // nothing served: the state file is left as it was
        }
        served = device->serve(stopFd, error);
        if (!served) {
            err << "srx-sim-gadget: " << error << std::endl;
        }
        device.reset();  // off the bus, every thread ended
        // What a fault's transfer numbers count, for choosing them.
        err << "srx-sim-gadget: stopped after " << bridge.transfers() << " transfers" << std::endl;
    }

    bool saved = false;
    {
        // Whole or not at all, as a simulator run saves.
        const SignalHold hold;
        const std::string tightened = sim::keepPasswordFromOthers(controller, target);
        if (!tightened.empty()) {
            err << name << ": " << tightened << std::endl;
        }
        saved = sim::saveSimulatorState(target, controller, settings, error);
    }
    restoreSignals();
    if (!saved) {
        err << name << ": " << error
            << "; what the host changed in the simulated controller is lost" << std::endl;
    }
    for (const std::string& violation : controller.bootViolations) {
        err << "srx-sim-gadget: a bootloader refused: " << violation << std::endl;
    }
    return served && saved ? kServed : kFailed;
}

}  // namespace srx
