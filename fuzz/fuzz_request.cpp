// Any bytes on standard input of a JSON-mode run: the program must end with a known exit code
// and, unless it refused the size, exactly one JSON line.
#include <cstdlib>
#include <string>

#include "sim/SimulatedSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    srx::sim::SimulatedSystem system;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const srx::sim::RunResult r = system.run({"-json-mode", "-mock"}, input);
    if (r.exitCode == 2) {
        if (!r.out.empty()) {
            std::abort();
        }
        return 0;
    }
    if ((r.exitCode != 0 && r.exitCode != 1) || r.out.empty() || r.out.front() != '{' ||
        r.out.find('\n') != r.out.size() - 1) {
        std::abort();
    }
    return 0;
}
