#pragma once

#include <ostream>

namespace srx {

// srx-sim-gadget STATE.json [--udc NAME] [--functionfs]: the simulated bridge and controller of
// the state file as a USB device on this machine's device controller (GadgetFS, or configfs and
// FunctionFS), until SIGINT or SIGTERM; then the state is saved as a simulator run saves it. 0 when
// served and saved; 1 with one line on err when the arguments, the state file or the device
// controller do not allow it (the file untouched), or when the device or the save failed.
int runSimulatorGadget(int argc, const char* const* argv, std::ostream& err);

}  // namespace srx
