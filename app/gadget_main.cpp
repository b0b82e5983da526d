// srx-sim-gadget: the simulated bridge and controller as a USB device (see SimulatorGadget.h).
#include <csignal>
#include <iostream>

#include "app/SimulatorGadget.h"
#include "util/Secret.h"

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a full file-size limit fails the save, not the process
    std::signal(SIGPIPE, SIG_IGN);
    // The simulated controller's password is in memory and in the state file.
    srx::keepSecretsFromDumps();
    return srx::runSimulatorGadget(argc, argv, std::cerr);
}
