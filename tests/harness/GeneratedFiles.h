#pragma once

#include <string>
#include <vector>

namespace srx {
namespace sim {

// Every file of the source tree that is made, not written: docs/variables.md and the
// configuration part of the schemas from the key table, and the recorded sessions (with the
// output and files of each) from the program run against the simulator. scripts/regenerate.sh
// writes them (through srx_regenerate); the test suite fails, naming it, when one is stale.
struct GeneratedFile {
    std::string path;  // relative to the source folder
    std::string text;
};

// What the files are made to now. sourceDir is read for the parts written by hand (the
// schemas'). False, with error saying why, when one cannot be made.
bool makeGeneratedFiles(const std::string& sourceDir, std::vector<GeneratedFile>& files,
                        std::string& error);

// Whether a kept file is what is made now. A recording's header names the program's version,
// which moves with every commit: a recording is current when all else is equal.
bool isCurrent(const std::string& path, const std::string& kept, const std::string& made);

// The command that makes them all again.
constexpr const char* kRegenerateCommand = "scripts/regenerate.sh";

}  // namespace sim
}  // namespace srx
