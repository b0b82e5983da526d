// Any command line (arguments separated by zero bytes): accepted or refused, never past a buffer.
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"srx-cmd-line"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // The last argument has no zero byte after it, so it is added here; empty input still gives
    // one empty argument.
    args.push_back(current);
    // Pointers are taken only once args is complete, because growing it could move the strings.
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    srx::CommandLineOptions options;
    std::ostringstream out;
    srx::parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, out);
    return 0;
}
