#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "util/ByteOrder.h"
#include "util/Crc32.h"

namespace srx {
namespace testing_files {

// A directory of its own for one test, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/srx-test-XXXXXX";
        path_ = mkdtemp(name) != nullptr ? name : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // How many files and folders it holds (a temporary file left behind shows here).
    size_t entries() const {
        std::error_code ignored;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(path_, ignored);
             it != std::filesystem::directory_iterator(); ++it) {
            ++n;
        }
        return n;
    }

  private:
    std::string path_;
};

// The working directory is folder for the lifetime of the object (where default files land).
class InFolder {
  public:
    explicit InFolder(const std::string& folder) : previous_(getcwd(nullptr, 0)) {
        moved_ = chdir(folder.c_str()) == 0;
    }
    ~InFolder() {
        if (previous_ != nullptr) {
            moved_ = chdir(previous_) == 0 && moved_;
            std::free(previous_);
        }
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    bool moved() const { return moved_; }

  private:
    char* previous_;
    bool moved_ = false;
};

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

inline bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// A link another user (uid 4242) planted in a sticky folder anyone may write to, pointing at a
// root-only file that holds "root's". Planting it needs root.
struct PlantedLink {
    std::string folder;
    std::string target;
    std::string link;
};

inline bool plantForeignLink(const TempDir& dir, const std::string& name, PlantedLink& planted) {
    planted.folder = dir.file("shared");
    planted.target = dir.file("root-only");
    planted.link = planted.folder + "/" + name;
    writeText(planted.target, "root's");
    return mkdir(planted.folder.c_str(), 0777) == 0 && chmod(planted.folder.c_str(), 01777) == 0 &&
           chmod(planted.target.c_str(), 0600) == 0 &&
           symlink(planted.target.c_str(), planted.link.c_str()) == 0 &&
           lchown(planted.link.c_str(), 4242, 4242) == 0;
}

// How a process of its own ended.
struct ChildOutcome {
    bool exited = false;  // ended by exit, not killed
    int exitCode = -1;
    int signal = 0;    // what killed it
    std::string said;  // what the body returned: empty when all held
};

// Runs body in a process of its own, whose files cannot grow beyond fileSizeLimit bytes: a
// signal that would end the process ends only that one, and whatever the body returns (what
// failed, in words; empty when all held) comes back. Signals keep their default dispositions
// there: the program must deal with them itself, as it must for its users.
// A child that has not ended after timeoutSeconds (0: no bound) is killed, and said so: a hang
// fails the test instead of holding the suite.
inline ChildOutcome runInChild(const std::function<std::string()>& body,
                               rlim_t fileSizeLimit = RLIM_INFINITY, int timeoutSeconds = 0) {
    ChildOutcome outcome;
    int ends[2];
    if (pipe(ends) != 0) {
        outcome.said = "no pipe";
        return outcome;
    }
    // What this process has not written yet must not be written by the child too.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        outcome.said = "no child";
        return outcome;
    }
    if (child == 0) {
        close(ends[0]);
        if (fileSizeLimit != RLIM_INFINITY) {
            const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        const std::string said = body();
        size_t done = 0;
        while (done < said.size()) {
            const ssize_t n = write(ends[1], said.data() + done, said.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        _exit(said.empty() ? 0 : 1);
    }
    close(ends[1]);
    char buffer[4096];
    for (;;) {
        pollfd ready{ends[0], POLLIN, 0};
        if (poll(&ready, 1, timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1) == 0) {
            kill(child, SIGKILL);
            outcome.said += "did not end within " + std::to_string(timeoutSeconds) + " s";
            break;
        }
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        outcome.said.append(buffer, static_cast<size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child) {
        outcome.exited = WIFEXITED(status);
        outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return outcome;
}

// Whether check() holds in a process of its own whose files cannot grow beyond bytes. The
// program ignores SIGXFSZ itself, so that a write past the limit fails there as on a full disk;
// this process is untouched.
inline bool holdsUnderFileSizeLimit(rlim_t bytes, const std::function<bool()>& check) {
    const ChildOutcome outcome =
        runInChild([&check] { return check() ? std::string() : std::string("failed"); }, bytes);
    return outcome.exited && outcome.exitCode == 0;
}

// A well-formed firmware image with the given APP length: the header's length field says
// appLength - 32, the file ends 8 bytes after the APP length, the data is a counting pattern and
// the APP CRC covers offset 40 to the end.
inline std::vector<uint8_t> makeFirmwareImage(uint32_t appLength) {
    std::vector<uint8_t> image(appLength + 8);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>((i * 31 + 11) & 0xFF);
    }
    writeU32BE(appLength - 32, image.data() + 36);
    writeU32BE(imageCrc(0, image.data() + 40, image.size() - 40), image.data() + 32);
    return image;
}

}  // namespace testing_files
}  // namespace srx
