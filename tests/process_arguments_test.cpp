#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/CommandLine.h"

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

TEST(HideSecretArguments, OverwritesEveryPasswordValueInPlace) {
    EXPECT_EQ(hidden({"srx-cmd-line", "-s", "5", "7", "-password", "hunter2"}),
              (std::vector<std::string>{"srx-cmd-line", "-s", "5", "7", "-password", "xxxxxxx"}));
    EXPECT_EQ(hidden({"srx-cmd-line", "-spwd", "new-one", "-password", "old"}),
              (std::vector<std::string>{"srx-cmd-line", "-spwd", "xxxxxxx", "-password", "xxx"}));
    EXPECT_EQ(hidden({"srx-cmd-line", "-vpwd", "abc"}),
              (std::vector<std::string>{"srx-cmd-line", "-vpwd", "xxx"}));
    EXPECT_EQ(hidden({"srx-cmd-line", "-g", "5", "-password"}),
              (std::vector<std::string>{"srx-cmd-line", "-g", "5", "-password"}));
}

std::string commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real program, running its validation loop in mock mode until interrupted: while it runs,
// its entry in the process list must not show the password.
TEST(HideSecretArguments, ThePasswordIsNotInTheRunningProcessCommandLine) {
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
        execl(SRX_PROGRAM_PATH, SRX_PROGRAM_PATH, "-mock", "-validation", "-password", "hunter2",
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
    EXPECT_NE(seen.find("xxxxxxx"), std::string::npos);
    EXPECT_EQ(seen.find("hunter2"), std::string::npos);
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
