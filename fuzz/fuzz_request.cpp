// Any bytes on standard input of a JSON-mode run: the program must end with a known exit code
// and, unless it refused the size, JSON lines only (one, or one per pass of the validation loop,
// which the clock interrupts at its third pause).
#include <cstdlib>
#include <string>

#include "harness/SimulatedSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    srx::sim::SimulatedSystem system;
    srx::sim::InterruptingTimeSource time(3);
    srx::Clock::instance().setSource(&time);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const srx::sim::RunResult r = system.run({"-json-mode", "-mock"}, input);
    srx::Clock::instance().setSource(&system.clock.time);
    if (r.exitCode == 2) {
        if (!r.out.empty()) {
            std::abort();
        }
        return 0;
    }
    if ((r.exitCode != 0 && r.exitCode != 1) || r.out.empty() || r.out.back() != '\n') {
        std::abort();
    }
    for (size_t start = 0; start < r.out.size(); start = r.out.find('\n', start) + 1) {
        if (r.out[start] != '{') {
            std::abort();
        }
    }
    return 0;
}
