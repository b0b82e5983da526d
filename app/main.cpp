#include <iostream>

#include "app/RunFlow.h"
#include "link/Cp2130Bridge.h"
#include "link/LibusbBackend.h"

int main(int argc, char** argv) {
    srx::LibusbBackend usb;
    srx::Cp2130Bridge bridge(usb);
    srx::RunEnvironment environment{std::cin, std::cout, bridge, argv};
    return srx::runProgram(argc, argv, environment);
}
