// Any text as the simulator's state file: refused with a reason, or read; and a state that was
// read is written so that it reads back to the same state, byte for byte.
#include <cstdlib>
#include <string>

#include "harness/VirtualTime.h"
#include "sim/SimulatorState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace srx::sim;
    ScopedVirtualClock clock;
    SimulatedController controller(clock.time);
    SimulatorSettings settings;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!parseSimulatorState(text, controller, settings, error)) {
        if (error.empty()) {
            std::abort();  // a refusal must say why
        }
        return 0;
    }
    const std::string written = formatSimulatorState(controller, settings);
    SimulatedController again(clock.time);
    SimulatorSettings againSettings;
    if (!parseSimulatorState(written, again, againSettings, error) ||
        formatSimulatorState(again, againSettings) != written) {
        std::abort();
    }
    return 0;
}
