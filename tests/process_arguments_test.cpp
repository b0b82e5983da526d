#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/RunFlow.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

std::vector<std::string> hidden(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    hideSecretArguments(static_cast<int>(argv.size()), argv.data());
    return args;
}

// The arguments as the process list shows them: one area, each followed by a zero byte.
std::string masked(const std::vector<std::string>& args) {
    std::string area;
    for (const std::string& a : args) {
        area += a;
        area.push_back('\0');
    }
    std::vector<char*> argv;
    for (size_t at = 0; at < area.size(); at += std::strlen(&area[at]) + 1) {
        argv.push_back(&area[at]);
    }
    hideSecretArguments(static_cast<int>(argv.size()), argv.data());
    // What argv now names must be what the area holds.
    std::string named;
    for (char* a : argv) {
        named += std::string(a) + '\0';
    }
    EXPECT_EQ(area.compare(0, named.size(), named), 0);
    return area;
}

// The area of original, holding shown and zeros after it.
std::string area(const std::vector<std::string>& shown, const std::vector<std::string>& original) {
    size_t size = 0;
    for (const std::string& a : original) {
        size += a.size() + 1;
    }
    std::string text;
    for (const std::string& a : shown) {
        text += a;
        text.push_back('\0');
    }
    text.resize(size, '\0');
    return text;
}

// Every password becomes the same fixed text where the process list shows it. (The area keeps
// its size: the zeros after the arguments are all that is left of a password's length.)
TEST(HideSecretArguments, EveryPasswordBecomesTheSameFixedText) {
    const std::vector<std::string> two = {
        "srx-cmd-line", "-spwd", "new-password-1", "-password", "old-one-9", "-g", "5"};
    EXPECT_EQ(masked(two),
              area({"srx-cmd-line", "-spwd", "********", "-password", "********", "-g", "5"}, two));
    const std::vector<std::string> one = {"srx-cmd-line", "-vpwd", "a-longer-password"};
    EXPECT_EQ(masked(one), area({"srx-cmd-line", "-vpwd", "********"}, one));
    // Too short for the fixed text: one '*' each.
    const std::vector<std::string> shortOne = {"srx-cmd-line", "-vpwd", "abc"};
    EXPECT_EQ(masked(shortOne), area({"srx-cmd-line", "-vpwd", "*"}, shortOne));
    const std::vector<std::string> none = {"srx-cmd-line", "-g", "5", "-password"};
    EXPECT_EQ(masked(none), area(none, none));
    // Arguments that are not one area are masked where they are.
    EXPECT_EQ(hidden({"srx-cmd-line", "-s", "5", "7", "-password", "hunter2"}),
              (std::vector<std::string>{"srx-cmd-line", "-s", "5", "7", "-password",
                                        std::string("*******")}));
}

// What is masked is exactly what the parser takes as a password, in the process list and in a
// recording's header alike. A switch where a name, a file or a bridge belongs is refused, never
// taken for the value (which would let the password after it show); a password may be any text.
// A command line the parser refuses has every argument after a password's switch masked.
TEST(HideSecretArguments, WhatIsMaskedIsWhatTheParserTookAsAPassword) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;  // the arguments after the program's name, as shown
        std::string refusal;             // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"-cfg-load", "f.json", "-cfg-name", "-password", "-password", "Pw-Long-Secret-123"},
         {"-cfg-load", "f.json", "-cfg-name", "-password", "********", "********"},
         "-cfg-name takes a PC name, but the switch -password follows it."},
        {{"-cfg-load", "f.json", "-cfg-name", "bench", "-password", "Pw-Long-Secret-123"},
         {"-cfg-load", "f.json", "-cfg-name", "bench", "-password", "********"},
         ""},
        {{"-password", "-password", "-g", "5"}, {"-password", "********", "-g", "5"}, ""},
        {{"-vpwd", "-password", "Pw-Long-Secret-123"},
         {"-vpwd", "********", "********"},
         "an argument without its switch was given."},
        {{"-spwd", "new-one-123", "-password", "old-one-456"},
         {"-spwd", "********", "-password", "********"},
         ""},
        {{"-bridge", "-password", "Pw-Long-Secret-123", "-g", "5"},
         {"-bridge", "-password", "********", "-g", "5"},
         "-bridge takes a bridge's serial number or port path, but the switch -password follows "
         "it."},
        {{"-cfg-save", "-password", "Pw-Long-Secret-123"},
         {"-cfg-save", "-password", "********"},
         "-cfg-save takes a file, but the switch -password follows it."},
        // Taken for the name, it would be committed into the controller's log.
        {{"-cfg-load", "f.json", "-cfg-name", "-password=Pw-Long-Secret-123"},
         {"-cfg-load", "f.json", "-cfg-name", "********"},
         "-cfg-name takes a PC name, but the switch -password=... follows it."},
        {{"-cfg-load", "f.json", "-cfg-name", "--password=Pw-Long-Secret-123"},
         {"-cfg-load", "f.json", "-cfg-name", "********"},
         "-cfg-name takes a PC name, but the switch -password=... follows it."},
        {{"--password=Pw-Long-Secret-123", "-g", "12"},
         {"********", "-g", "12"},
         "\"-password=...\" is no switch of this program: give it as -password PASSWORD."},
        {{"--password", "Pw-Long-Secret-123", "-g", "12"},
         {"--password", "********", "-g", "12"},
         "\"--password\" is no switch of this program."},
        {{"-cfg-save", "-spwd=new-one-123", "-g", "5"},
         {"-cfg-save", "********", "-g", "5"},
         "-cfg-save takes a file, but the switch -spwd=... follows it."},
        {{"-password=Pw-Long-Secret-123", "-g", "12"},
         {"********", "-g", "12"},
         "\"-password=...\" is no switch of this program: give it as -password PASSWORD."},
        {{"-g", "12", "-spwd=new-one-123"},
         {"-g", "12", "********"},
         "\"-spwd=...\" is no switch of this program: give it as -spwd PASSWORD."},
        {{"-vpwd=Pw-Long-Secret-123", "-vpwd", "Pw-Long-Secret-123"},
         {"********", "-vpwd", "********"},
         "\"-vpwd=...\" is no switch of this program: give it as -vpwd PASSWORD."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"srx-cmd-line"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[3]);
        std::vector<const char*> argv;
        for (const std::string& a : args) {
            argv.push_back(a.c_str());
        }
        CommandLineOptions options;
        std::ostringstream usage;
        EXPECT_EQ(parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, usage),
                  c.refusal.empty())
            << usage.str();
        EXPECT_EQ(maskedArguments(static_cast<int>(argv.size()), argv.data()), c.shown);
        std::vector<std::string> expected = {"srx-cmd-line"};
        expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        std::vector<std::string> seen;
        for (const std::string& a : hidden(args)) {
            seen.push_back(a.c_str());  // up to the zeros a longer password leaves after its mask
        }
        EXPECT_EQ(seen, expected);
        if (!c.refusal.empty()) {
            EXPECT_NE(usage.str().find("Refused: " + c.refusal), std::string::npos) << usage.str();
        }
    }
}

// A stream that looks at the process's argument area when the first text is written to it.
class FirstWriteLooks : public std::streambuf {
  public:
    FirstWriteLooks(const std::string& area, const std::string& secret)
        : area_(area), secret_(secret) {}
    bool wrote = false;
    bool sawSecret = false;

  protected:
    int overflow(int c) override {
        look();
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        look();
        return n;
    }

  private:
    void look() {
        if (!wrote) {
            wrote = true;
            sawSecret = area_.find(secret_) != std::string::npos;
        }
    }
    const std::string& area_;
    std::string secret_;
};

// The usage of a refused command line is written once its passwords are masked: a reader slow to
// take it (a full pipe) must not leave them readable in the process list meanwhile.
TEST(HideSecretArguments, ARefusedCommandLineIsMaskedBeforeItsUsageIsWritten) {
    const std::vector<std::vector<std::string>> cases = {
        {"srx-cmd-line", "--password=Zq9SECRETa", "-identify"},
        {"srx-cmd-line", "--password", "Zq9SECRETd", "-identify"},
        {"srx-cmd-line", "-identify", "-spwd", "Zq9SECRETk", "-bogus"},
        {"srx-cmd-line", "-json-session", "-password", "Zq9SECRETs", "-bogus"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        std::string area;
        for (const std::string& a : args) {
            area += a;
            area.push_back('\0');
        }
        std::vector<char*> argv;
        for (size_t at = 0; at < area.size(); at += std::strlen(&area[at]) + 1) {
            argv.push_back(&area[at]);
        }
        FirstWriteLooks looks(area, "Zq9SECRET");
        std::ostream out(&looks);
        std::istringstream in;
        sim::SimulatedSystem system;
        RunEnvironment env{in, out, system.bridge};
        env.processArguments = argv.data();
        EXPECT_EQ(runProgram(static_cast<int>(argv.size()), argv.data(), env), 1);
        EXPECT_TRUE(looks.wrote);
        EXPECT_FALSE(looks.sawSecret);
        EXPECT_EQ(area.find("Zq9SECRET"), std::string::npos);
        Logger::instance().reset();
    }
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// How often text occurs in the readable memory of a process (root may read another's), read a
// region at a time in pieces; regions beyond 1 GiB (a sanitizer's shadow) are no program data.
int countInMemory(pid_t pid, const std::string& text) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (mem < 0) {
        ADD_FAILURE() << "the memory of " << pid << " cannot be read";
        return -1;
    }
    constexpr unsigned long kPiece = 1 << 20;
    int found = 0;
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
            line.find("[vvar]") != std::string::npos || to - from > (1ul << 30)) {
            continue;
        }
        std::string bytes;
        for (unsigned long at = from; at < to; at += kPiece) {
            std::string piece(std::min(kPiece, to - at), '\0');
            const ssize_t n = pread(mem, &piece[0], piece.size(), static_cast<off_t>(at));
            if (n <= 0) {
                break;
            }
            bytes.append(piece, 0, static_cast<size_t>(n));
        }
        for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
            ++found;
        }
    }
    close(mem);
    return found;
}

std::string commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real program, running its validation loop in mock mode until interrupted: while it runs,
// its entry in the process list must not show the password. Longer than a string keeps in
// itself, so that a copy of it lives on the heap too.
TEST(HideSecretArguments, ThePasswordIsNotInTheRunningProcessCommandLine) {
    static const char kPassword[] = "hunter2-secret-of-the-bench";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(SRX_PROGRAM_PATH, SRX_PROGRAM_PATH, "-mock", "-validation", "-password", kPassword,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Interrupted only once a pass was shown: a Ctrl-C before the first pass ends a validation
    // that checked nothing, which is a failure (and a slow machine, e.g. under the sanitizers,
    // gets there late). Bounded, never a pass by timing out.
    std::string shown;
    for (int i = 0; i < 1000 && shown.find("Operation succedeed!") == std::string::npos; ++i) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 10) > 0) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            shown.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(shown.find("Operation succedeed!"), std::string::npos) << shown;
    const std::string seen = commandLineOf(pid);
    EXPECT_NE(seen.find(std::string("-password\0********\0", 19)), std::string::npos) << seen;
    EXPECT_EQ(seen.find("hunter2"), std::string::npos);
    // Nor anywhere in its memory, once the run no longer needs it, not even in part: a copy that
    // was emptied without being overwritten keeps all but its first byte, so the search leaves
    // that byte out. (Not under AddressSanitizer, whose allocator keeps freed memory aside
    // unwiped, which the program's own does not.)
    if (!kUnderAddressSanitizer) {
        EXPECT_EQ(countInMemory(pid, std::string(kPassword + 1)), 0);
    }
    kill(pid, SIGINT);
    // Read to the end, so that a full pipe never holds the program.
    char buffer[4096];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace srx
