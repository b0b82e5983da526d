// srx_regenerate SOURCE_DIR: writes every generated file of the source tree again (run by
// scripts/regenerate.sh). A file that is still current is left as it is, so that making them
// again from unchanged sources changes no byte.
#include <cstdio>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "harness/GeneratedFiles.h"
#include "util/Logger.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: srx_regenerate SOURCE_DIR\n");
        return 2;
    }
    const std::string source = argv[1];
    // The sessions' runs log as they would on a console; only this program's lines are wanted.
    srx::Logger::instance().setConsoleEcho(false);
    std::vector<srx::sim::GeneratedFile> files;
    std::string error;
    if (!srx::sim::makeGeneratedFiles(source, files, error)) {
        std::fprintf(stderr, "srx_regenerate: %s\n", error.c_str());
        return 1;
    }
    int written = 0;
    for (const srx::sim::GeneratedFile& file : files) {
        const std::string path = source + "/" + file.path;
        const std::string kept =
            srx::testing_files::fileExists(path) ? srx::testing_files::readText(path) : "";
        if (srx::testing_files::fileExists(path) &&
            srx::sim::isCurrent(file.path, kept, file.text)) {
            continue;
        }
        srx::testing_files::writeText(path, file.text);
        if (!srx::testing_files::fileExists(path) ||
            srx::testing_files::readText(path) != file.text) {
            std::fprintf(stderr, "srx_regenerate: %s cannot be written\n", path.c_str());
            return 1;
        }
        std::printf("wrote %s\n", file.path.c_str());
        ++written;
    }
    std::printf("%d of %zu generated files written again, the others are current\n", written,
                files.size());
    return 0;
}
