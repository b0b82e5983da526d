// The installed program at the edges of its process: a signal in its first milliseconds, an
// address-space limit that leaves it short of memory, and whether a run that may hold a password
// can be dumped. These start the real binary, since what they check happens around main.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"

namespace srx {
namespace {

using testing_files::fileExists;
using testing_files::makeFirmwareImage;
using testing_files::TempDir;
using testing_files::writeFile;
using testing_files::writeText;

// How the program is started.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> environment;  // "NAME=value"
    std::string input;                     // written to standard input before it starts
    bool keepInputOpen = false;            // else standard input ends after the input
    std::string folder;                    // its working folder (empty: this one's)
    rlim_t addressSpace = RLIM_INFINITY;
    bool unlimitedCore = false;
    bool signalsBlockedByHost = false;  // SIGINT and SIGTERM blocked across exec
    uid_t uid = 0;                      // 0: as this process
};

// The program running, with pipes on its standard streams.
class Program {
  public:
    explicit Program(const Launch& launch) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
            return;
        }
        // A request small enough for the pipe is there whole before the program starts.
        if (!launch.input.empty() && ::write(in[1], launch.input.data(), launch.input.size()) !=
                                         static_cast<ssize_t>(launch.input.size())) {
            return;
        }
        if (!launch.keepInputOpen) {
            close(in[1]);
            in[1] = -1;
        }
        // Until the child has its own mask, a signal sent at once must not find it unprotected.
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        sigset_t previous;
        sigprocmask(SIG_BLOCK, &ending, &previous);
        pid_ = fork();
        if (pid_ != 0) {
            sigprocmask(SIG_SETMASK, &previous, nullptr);
        }
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
            if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) {
                _exit(126);
            }
            for (const std::string& variable : launch.environment) {
                putenv(const_cast<char*>(variable.c_str()));
            }
            if (launch.unlimitedCore) {
                const struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
                setrlimit(RLIMIT_CORE, &core);
            }
            if (launch.addressSpace != RLIM_INFINITY) {
                const struct rlimit space = {launch.addressSpace, launch.addressSpace};
                setrlimit(RLIMIT_AS, &space);
            }
            if (!launch.signalsBlockedByHost) {
                sigemptyset(&previous);
            }
            sigprocmask(SIG_SETMASK, launch.signalsBlockedByHost ? &ending : &previous, nullptr);
            if (launch.uid != 0 && (setgid(launch.uid) != 0 || setuid(launch.uid) != 0)) {
                _exit(126);
            }
            std::vector<char*> argv{const_cast<char*>(SRX_PROGRAM_PATH)};
            for (const std::string& a : launch.args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(SRX_PROGRAM_PATH, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    // Reads both streams to their end and waits for the process, at most timeoutMs in all.
    void finish(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out_ >= 0 || err_ >= 0) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            if (left <= 0) {
                break;
            }
            pollfd ready[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (poll(ready, 2, left) <= 0) {
                break;
            }
            drain(ready[0], out_, out);
            drain(ready[1], err_, err);
        }
        if (out_ >= 0 || err_ >= 0) {
            kill(pid_, SIGKILL);
            hung = true;
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) {
            exited = WIFEXITED(status);
            exitCode = exited ? WEXITSTATUS(status) : -1;
            signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        pid_ = -1;
    }

    std::string out;
    std::string err;
    bool hung = false;
    bool exited = false;
    int exitCode = -1;
    int signal = 0;

  private:
    static void drain(const pollfd& ready, int& fd, std::string& into) {
        if (fd < 0 || ready.revents == 0) {
            return;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

// The signals of the process that a line of /proc/PID/status lists ("SigBlk:", "SigCgt:").
uint64_t signalSet(pid_t pid, const std::string& line) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string text;
    while (std::getline(status, text)) {
        if (text.rfind(line, 0) == 0) {
            return std::strtoull(text.c_str() + line.size(), nullptr, 16);
        }
    }
    return 0;
}

// Whether the process runs the program already (it may still be the test's child before exec):
// its command line, which anyone may read, starts with the program's path.
bool runsTheProgram(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    return first == SRX_PROGRAM_PATH;
}

// Until the program's own code has taken SIGTERM in (kept pending, or handled), or it ended.
void awaitMain(pid_t pid) {
    const uint64_t term = 1ull << (SIGTERM - 1);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp &&
           fileExists("/proc/" + std::to_string(pid)) &&
           (!runsTheProgram(pid) ||
            ((signalSet(pid, "SigBlk:") | signalSet(pid, "SigCgt:")) & term) == 0)) {
        std::this_thread::yield();
    }
}

// Until the process holds a lock (the simulator's state file, taken before the state is read),
// or it ended.
void awaitLock(pid_t pid) {
    const std::string holder = " " + std::to_string(pid) + " ";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp &&
           fileExists("/proc/" + std::to_string(pid))) {
        std::ifstream locks("/proc/locks");
        const std::string all((std::istreambuf_iterator<char>(locks)),
                              std::istreambuf_iterator<char>());
        if (all.find(holder) != std::string::npos) {
            return;
        }
        std::this_thread::yield();
    }
}

// A state that takes the simulator a while to read (many fault occurrences): the moments after
// main began and before the run has its hold.
std::string slowState() {
    nlohmann::json faults = nlohmann::json::array();
    for (int rule = 0; rule < 256; ++rule) {
        nlohmann::json occurrences = nlohmann::json::array();
        for (int i = 0; i < 1024; ++i) {
            occurrences.push_back(1000000 + i);
        }
        faults.push_back(
            {{"command", "get_variable"}, {"occurrences", occurrences}, {"kind", "no_reply"}});
    }
    return nlohmann::json{{"faults", faults}}.dump();
}

void pauseUs(long us) {
    const struct timespec pause = {0, us * 1000};
    nanosleep(&pause, nullptr);
}

// Every line of standard output is one JSON object, the last one the reply.
bool oneReply(const std::string& out, nlohmann::json& reply) {
    std::istringstream lines(out);
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
        reply = nlohmann::json::parse(line, nullptr, false);
        if (reply.is_discarded() || !reply.is_object()) {
            return false;
        }
        any = true;
    }
    return any && reply.contains("success") && out.back() == '\n';
}

// A SIGTERM in the program's first milliseconds (once its main has begun, or at any moment when
// the host started it with the signal blocked) ends the run with its reply line, every time: a
// read stopped, a change not begun or completed, never a process killed without a word.
TEST(EarlySignals, EndTheRunWithItsReplyLine) {
    TempDir dir;
    // When the moments are counted from.
    enum class From { StateRead, Handled, Exec };
    struct Case {
        const char* request;
        int id;
        From from;
    };
    const Case cases[] = {
        // While the simulator reads its state: main has begun, the run has no hold yet.
        {R"({"cmd":"status_get","id":1})", 1, From::StateRead},
        {R"({"cmd":"factory_reset","id":2})", 2, From::StateRead},
        // From the moment the program handles or keeps SIGTERM.
        {R"({"cmd":"status_get","id":3})", 3, From::Handled},
        // From the exec, the host having blocked the signal (as a host that needs a reply in
        // every case may do).
        {R"({"cmd":"factory_reset","id":4})", 4, From::Exec}};
    const std::string slow = slowState();
    struct Run {
        std::unique_ptr<Program> program;
        std::string what;
        int id;
    };
    std::vector<Run> runs;
    // Each signalled at its moment, one after the other; then all awaited together, since a
    // change that had begun takes its real time to complete.
    for (const Case& c : cases) {
        for (long delayUs : {0L, 500L, 1000L, 2000L, 3000L, 5000L}) {
            const std::string state = dir.file("state" + std::to_string(runs.size()));
            if (c.from == From::StateRead) {
                writeText(state, slow);
            }
            Launch launch;
            launch.args = {"-json-mode"};
            launch.environment = {"SRX_SIMULATOR=" + state};
            launch.input = std::string(c.request) + "\n";
            launch.signalsBlockedByHost = c.from == From::Exec;
            Run run{std::unique_ptr<Program>(new Program(launch)),
                    std::string(c.request) + " after " + std::to_string(delayUs) + " us", c.id};
            ASSERT_GT(run.program->pid(), 0);
            if (c.from == From::StateRead) {
                awaitLock(run.program->pid());
            } else if (c.from == From::Handled) {
                awaitMain(run.program->pid());
            }
            pauseUs(delayUs);
            kill(run.program->pid(), SIGTERM);
            runs.push_back(std::move(run));
        }
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.what);
        Program& program = *run.program;
        program.finish(30000);
        EXPECT_FALSE(program.hung);
        ASSERT_TRUE(program.exited) << "killed by signal " << program.signal << "\n" << program.err;
        EXPECT_EQ(program.exitCode, 0) << program.err;
        nlohmann::json reply;
        ASSERT_TRUE(oneReply(program.out, reply)) << program.out << program.err;
        EXPECT_EQ(reply["id"], run.id) << program.out;
        if (reply["success"] == false) {
            EXPECT_EQ(reply["reason"], "cancelled") << program.out;
        }
    }
}

// A signal while the program waits for a request that has not come still ends it: nothing was
// asked, so there is nothing to answer, and a host can always end a run it started.
TEST(EarlySignals, ARunStillWaitingForItsRequestCanBeEnded) {
    Launch launch;
    launch.args = {"-json-mode", "-mock"};
    launch.keepInputOpen = true;
    Program program(launch);
    ASSERT_GT(program.pid(), 0);
    while (!runsTheProgram(program.pid())) {
        std::this_thread::yield();
    }
    pauseUs(200000);  // at its request by now
    kill(program.pid(), SIGTERM);
    program.finish(10000);
    EXPECT_FALSE(program.hung);
    EXPECT_FALSE(program.exited);
    EXPECT_EQ(program.signal, SIGTERM);
    EXPECT_EQ(program.out, "");
}

// The program with its arguments and input under an address-space limit of kib KiB, in a folder
// of its own (its simulator state there), free to write a core file: the memory-limit runs.
std::unique_ptr<Program> underLimit(const std::vector<std::string>& args, const std::string& input,
                                    const std::string& folder, rlim_t kib) {
    mkdir(folder.c_str(), 0700);
    Launch launch;
    launch.args = args;
    launch.input = input;
    launch.environment = {"SRX_SIMULATOR=" + folder + "/state.json"};
    launch.folder = folder;
    launch.addressSpace = kib * 1024;
    launch.unlimitedCore = true;
    return std::unique_ptr<Program>(new Program(launch));
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The line of a run whose failure could not even be raised: the runtime found no memory for it,
// which the run tells by a small allocation that fails too (or, should that one succeed, as an
// unexpected failure).
bool endedWithoutRaising(const std::string& err) {
    return has(err,
               "srx-cmd-line: the program ran out of memory; the run ended without "
               "completing") ||
           has(err, "srx-cmd-line: the run ended on an unexpected internal failure");
}

// The dynamic loader's own refusal, before any code of the program runs: it could not map a
// library, or not even the first thread's thread-local storage.
bool refusedByTheLoader(const Program& p) {
    return p.exitCode == 127 && (has(p.err, "error while loading shared libraries") ||
                                 has(p.err, "cannot allocate TLS data structures"));
}

// The least address-space limit, to 32 KiB, under which the program gets past the dynamic
// loader: where the band of runs that start and then run short begins, wherever the program's
// size puts it.
rlim_t leastLoadingLimit(TempDir& dir) {
    rlim_t refused = 4 * 1024;
    rlim_t loads = 64 * 1024;
    int index = 0;
    while (loads - refused > 32) {
        const rlim_t middle = (refused + loads) / 2;
        std::unique_ptr<Program> p =
            underLimit({"-version"}, "", dir.file("least" + std::to_string(index++)), middle);
        p->finish(30000);
        (refusedByTheLoader(*p) ? refused : loads) = middle;
    }
    return loads;
}

// Under address-space limits from too small to start to enough for the whole run, a firmware
// update and a request with a password never end in an abort or a core file: each run ends as
// it would have, or as a failure that says it ran out of memory (and, for the update, where the
// device was left).
TEST(MemoryLimits, NoLimitEndsARunInAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    TempDir dir;
    const std::string image = dir.file("image.bin");
    writeFile(image, makeFirmwareImage(4000));
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {{"-bs", "0", image}, ""},
        {{"-json-mode"}, R"({"cmd":"controller_cfg_get","password":"s3cret-pw","id":7})"},
        {{"-password", "s3cret-pw", "-g", "1"}, ""},
    };
    int outOfMemory = 0;
    int index = 0;
    const rlim_t least = leastLoadingLimit(dir);
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<Program>> runs;
        std::vector<rlim_t> limits;
        // All at once: a run that has enough memory takes the update's real waits. Fine steps
        // across the band where the program starts and runs short, then coarse ones to plenty.
        std::vector<rlim_t> steps;
        for (rlim_t kib = least - 256; kib < least + 1536; kib += 64) {
            steps.push_back(kib);
        }
        for (rlim_t kib = least + 1536; kib <= least + 8 * 1024; kib += 1024) {
            steps.push_back(kib);
        }
        for (rlim_t kib : steps) {
            runs.push_back(
                underLimit(c.args, c.input, dir.file("run" + std::to_string(index++)), kib));
            limits.push_back(kib);
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            Program& p = *runs[i];
            SCOPED_TRACE(c.args[0] + " with " + std::to_string(limits[i]) + " KiB");
            p.finish(60000);
            const std::string said = p.out + p.err;
            EXPECT_FALSE(p.hung);
            ASSERT_TRUE(p.exited) << "killed by signal " << p.signal << "\n" << said;
            EXPECT_FALSE(has(said, "terminate called")) << said;
            // The loader's own refusal to start comes before any code of the program.
            if (refusedByTheLoader(p)) {
                continue;
            }
            const bool memory = has(said, "ran out of memory");
            outOfMemory += memory ? 1 : 0;
            if (c.args[0] == "-password") {
                // Refused too (no password defined), as a failure of the action.
                EXPECT_EQ(p.exitCode, 3) << said;
                EXPECT_TRUE(has(said, "Authentication failed!") || memory) << said;
                EXPECT_FALSE(has(said, "s3cret-pw")) << said;
            } else if (c.input.empty()) {
                EXPECT_TRUE(p.exitCode == 0 || (p.exitCode == 3 && memory)) << said;
                if (memory && p.exitCode == 3 && has(said, "during the firmware update")) {
                    EXPECT_TRUE(has(said, "in its bootloader")) << said;
                }
            } else {
                // The session is refused (the simulated controller has no password), or the run
                // ran short: in JSON mode one reply line all the same, but where the runtime
                // cannot even raise the failure.
                nlohmann::json reply;
                EXPECT_TRUE(
                    (p.exitCode == 0 && oneReply(p.out, reply) && reply["success"] == false) ||
                    (p.exitCode == 3 && p.out.empty() && endedWithoutRaising(p.err)))
                    << said;
                EXPECT_FALSE(has(said, "s3cret-pw")) << said;
            }
            const std::string folder = dir.file("run" + std::to_string(index - runs.size() + i));
            EXPECT_FALSE(fileExists(folder + "/core")) << "a core file";
        }
    }
    // The limits reached the band where the program starts and then runs short.
    EXPECT_GT(outOfMemory, 0);
}

// Every limit near the least the program loads with, in fine steps: the band where it starts and
// then runs short before main, in the streams' set-up, or outside its action. A run with a password
// never aborts, never leaves a core file (its core limit unlimited) and never shows the password;
// it ends with its orderly status: the failure of the command line (3), or in JSON mode one reply
// line and 0, or (with so little memory that the runtime cannot even raise the failure) 3 and a
// line on standard error.
TEST(MemoryLimits, ARunWithAPasswordNearTheLeastMemoryEndsInOrder) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {{"-s", "18", "9000", "-password", "oldpw"}, ""},
        {{"-cfg-report", "r.html", "-password", "oldpw"}, ""},
        {{"-json-mode"}, R"({"cmd":"password_check","id":1,"password":"oldpw"})"},
        // A configuration that passes the judging made before the bridge is opened.
        {{"-json-mode"},
         R"({"cmd":"controller_cfg_set","id":1,"password":"oldpw",)"
         R"("params":{"num_sensors":0,"sensors":[]}})"},
    };
    int index = 0;
    for (const Case& c : cases) {
        int preparedReplies = 0;
        int started = 0;
        const rlim_t first = 10 * 1024;
        const rlim_t last = 16 * 1024;
        const rlim_t step = 32;
        for (rlim_t batch = first; batch <= last; batch += 8 * step) {
            std::vector<std::unique_ptr<Program>> runs;
            std::vector<std::string> folders;
            std::vector<rlim_t> limits;
            for (rlim_t kib = batch; kib < batch + 8 * step && kib <= last; kib += step) {
                const std::string folder = dir.file("near" + std::to_string(index++));
                runs.push_back(underLimit(c.args, c.input, folder, kib));
                folders.push_back(folder);
                limits.push_back(kib);
            }
            for (size_t i = 0; i < runs.size(); ++i) {
                Program& p = *runs[i];
                SCOPED_TRACE(c.args[0] + " with " + std::to_string(limits[i]) + " KiB");
                p.finish(30000);
                const std::string said = p.out + p.err;
                EXPECT_FALSE(p.hung);
                EXPECT_TRUE(p.exited) << "killed by signal " << p.signal << "\n" << said;
                EXPECT_FALSE(has(said, "terminate called")) << said;
                EXPECT_FALSE(has(said, "oldpw")) << said;
                EXPECT_FALSE(fileExists(folders[i] + "/core")) << "a core file";
                if (refusedByTheLoader(p)) {
                    continue;  // the loader's refusal, before any code of the program
                }
                ++started;
                nlohmann::json reply;
                if (c.input.empty()) {
                    EXPECT_EQ(p.exitCode, 3) << said;
                } else if (p.exitCode == 0) {
                    ASSERT_TRUE(oneReply(p.out, reply)) << said;
                    EXPECT_EQ(std::count(p.out.begin(), p.out.end(), '\n'), 1) << said;
                    EXPECT_EQ(reply["success"], false) << said;
                    preparedReplies +=
                        reply.value("reason", "") == "internal-error" && reply.value("id", 0) == 1
                            ? 1
                            : 0;
                } else {
                    EXPECT_EQ(p.exitCode, 3) << said;
                    EXPECT_EQ(p.out, "") << said;
                    EXPECT_TRUE(endedWithoutRaising(p.err)) << said;
                }
            }
        }
        EXPECT_GT(started, 0);
        if (!c.input.empty()) {
            // The band where the request was read and the run then ran short was reached.
            EXPECT_GT(preparedReplies, 0) << c.input;
        }
    }
}

// A run that may hold a password is not dumpable from its start: its /proc files belong to
// root, not to the user it runs as, while it waits for its request or runs its loop; a run with
// no password stays dumpable (which shows the check sees the difference).
TEST(Dumpable, ARunThatMayHoldAPasswordIsNotDumpable) {
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    struct Case {
        std::vector<std::string> args;
        bool dumpable;
    };
    const Case cases[] = {{{"-json-mode", "-mock"}, false},
                          {{"-mock", "-validation", "-password", "s3cret-pw"}, false},
                          {{"-mock", "-validation"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Launch launch;
        launch.args = c.args;
        launch.keepInputOpen = true;
        launch.folder = "/";
        launch.uid = geteuid() == 0 ? user : 0;
        Program program(launch);
        ASSERT_GT(program.pid(), 0);
        const std::string status = "/proc/" + std::to_string(program.pid()) + "/status";
        const auto owner = [&status] {
            struct stat entry {};
            return stat(status.c_str(), &entry) == 0 ? entry.st_uid : static_cast<uid_t>(-1);
        };
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const uint64_t interrupt = 1ull << (SIGINT - 1);
        // Not dumpable: root's files from its first instruction, while it waits for its request
        // or runs its loop. Dumpable: still its user's once its loop runs (its hold is set).
        while (std::chrono::steady_clock::now() < giveUp &&
               (!runsTheProgram(program.pid()) ||
                (c.dumpable ? (signalSet(program.pid(), "SigCgt:") & interrupt) == 0
                            : owner() != 0))) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(runsTheProgram(program.pid()));
        EXPECT_EQ(owner(), c.dumpable ? user : 0u);
        kill(program.pid(), SIGINT);
        program.finish(10000);
    }
}

}  // namespace
}  // namespace srx
