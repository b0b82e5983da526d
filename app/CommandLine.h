#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace srx {

constexpr size_t kTextArgSize = 128;  // 127 characters and the terminating zero
// The longest wait for a busy bridge (-wait, "wait_ms"), in milliseconds.
constexpr uint32_t kMaxWaitMs = 60000;

struct CommandLineOptions {
    int action = 0;  // ActionCode
    int32_t numArg1 = 0;
    int32_t numArg2 = 0;
    int32_t numArg3 = 0;
    // -wait (or a request's "wait_ms"): how long a bridge another program holds is waited for
    // before the run fails with it busy; 0 keeps the usual three attempts.
    uint32_t waitMs = 0;
    char textArg[kTextArgSize] = {};
    std::string password;
    bool jsonMode = false;
    // -json-session: requests one a line, until the end of input (jsonMode is set too).
    bool jsonSession = false;
    bool mockMode = false;
    bool mockSensors = false;
    bool compactStatus = false;
    std::string bridge;            // -bridge: a USB serial number or port path
    bool listBridges = false;      // -bridges
    bool verbose = false;          // -verbose: every request's lines on a terminal too
    bool showVersion = false;      // -version
    bool withCommits = false;      // -commits: -identify also names the newest commit
    bool allKeys = false;          // -all: -cfg-diff also compares the reported-only keys
    std::string configName;        // -cfg-name: the PC name -cfg-load commits under
    bool otherController = false;  // -other-controller: -cfg-load takes another controller's file
    std::string fromFile;          // -from: -cfg-report draws a saved configuration, offline
    std::string siteName;          // -site: the site -cfg-report is for
    std::string installerName;     // -installer: who commissioned it
    // The positions in argv of the arguments taken as passwords (the values of -password, -spwd
    // and -vpwd): what the process list and a recording must not show.
    std::vector<int> secretArguments;
};

// Fills options from the process arguments. False (after printing the usage text to out) when
// the command line is refused. The password is left as it was unless -password is given.
bool parseCommandLine(int argc, const char* const* argv, CommandLineOptions& options,
                      std::ostream& out);

void printUsage(std::ostream& out);

// Every action switch, in the usage's order, with the action (ActionCode) it chooses.
std::vector<std::pair<std::string, int>> actionSwitches();

// Masks (as maskArguments does) the arguments the parser takes as passwords: the values of
// -password, -spwd and -vpwd, so that the process list shows neither a password nor its length
// once they have been parsed. A command line the parser refuses has every argument after such a
// switch masked, and every argument that glues a password to one ("-password=...").
void hideSecretArguments(int argc, char** argv);

// parseCommandLine, then hideSecretArguments on the process's own argument strings (when given),
// and only then what the parser said written to out: a reader slow to take the usage of a refused
// command line must not find its passwords in the process list meanwhile.
bool parseCommandLineHidingSecrets(int argc, const char* const* argv, char** processArguments,
                                   CommandLineOptions& options, std::ostream& out);

// Whether a password may come with this run: a switch that takes one, or a JSON request.
bool argumentsMayCarrySecrets(int argc, const char* const* argv);

// The arguments after the program name, with those the parser takes as passwords masked (as
// hideSecretArguments chooses them).
std::vector<std::string> maskedArguments(int argc, const char* const* argv);

}  // namespace srx
