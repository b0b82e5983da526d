#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace srx {

class LastWord;

// One run of the program against the simulator instead of a bridge on USB: the state file at
// statePath is read first (a file that cannot be read, is not a valid state or belongs to another
// user ends the run with one line on err and exit code 1, the file untouched), the program runs
// with the production CP2130 driver over the simulated chip and controller, on the process's
// clock, and the state is written back before the run's reply, under a signal hold (a failure to
// save is one line on err and fails the reply). recordPath and replayPath stand for SRX_RECORD and
// SRX_REPLAY (the run refuses the second); lastWord as RunEnvironment has it.
int runWithSimulator(const std::string& statePath, int argc, const char* const* argv,
                     std::istream& in, std::ostream& out, std::ostream& err,
                     char** processArguments = nullptr,
                     const std::string& bridgeSelector = std::string(),
                     const std::string& recordPath = std::string(),
                     const std::string& replayPath = std::string(), LastWord* lastWord = nullptr);

}  // namespace srx
