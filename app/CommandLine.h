#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace srx {

constexpr size_t kTextArgSize = 128;  // 127 characters and the terminating zero

struct CommandLineOptions {
    int action = 0;  // ActionCode
    int32_t numArg1 = 0;
    int32_t numArg2 = 0;
    int32_t numArg3 = 0;
    char textArg[kTextArgSize] = {};
    std::string password;
    bool jsonMode = false;
    bool mockMode = false;
    bool mockSensors = false;
    bool compactStatus = false;
    std::string bridge;        // -bridge: a USB serial number or port path
    bool listBridges = false;  // -bridges
    bool verbose = false;      // -verbose: every request's lines on a terminal too
    bool showVersion = false;  // -version
};

// Fills options from the process arguments. False (after printing the usage text to out) when
// the command line is refused. The password is left as it was unless -password is given.
bool parseCommandLine(int argc, const char* const* argv, CommandLineOptions& options,
                      std::ostream& out);

void printUsage(std::ostream& out);

// Overwrites, in place, the values of -password, -spwd and -vpwd with 'x' (same length), so that
// the process list no longer shows them once they have been parsed.
void hideSecretArguments(int argc, char** argv);

// The arguments after the program name, with the values of -password, -spwd and -vpwd masked.
std::vector<std::string> maskedArguments(int argc, const char* const* argv);

}  // namespace srx
