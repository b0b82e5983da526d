// A firmware update or a log download on a terminal: one status line redrawn in place, errors
// above it, the final reply after it; through a pipe, with -verbose and in JSON mode, the
// output as it always was.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "app/TerminalProgress.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using testing_files::makeFirmwareImage;
using testing_files::TempDir;

// A carriage return moves to the start of the row and ESC [K erases from there to its end. In the
// tests below its presence marks a status line being replaced, and its absence shows that none was
// drawn.
const std::string kClear = "\r\x1b[K";

struct StatusTextCase {
    // Becomes the suffix of the generated test name, so it may hold letters, digits and
    // underscores but no spaces.
    const char* name;
    DialogueStatus status;
    uint64_t elapsedMs;
    uint64_t tailMs;
    std::string text;
};

class StatusText : public ::testing::TestWithParam<StatusTextCase> {};

TEST_P(StatusText, SaysStageProgressAndTime) {
    const StatusTextCase& c = GetParam();
    EXPECT_EQ(statusLineText(c.status, c.elapsedMs, c.tailMs), c.text);
}

// The first case adds the status's own 8814 ms to the 8000 ms tail: 16814 ms is shown as 0:17,
// while a tail of 8240 ms gives 0:08, so time left goes to the nearest second. 412/1881 is 21.9%
// and shows as 21%, cut and not rounded. A total of 0 drops the percentage, no count and no unit
// leave the stage alone, and no time left drops the "about" part.
INSTANTIATE_TEST_SUITE_P(
    Lines, StatusText,
    ::testing::Values(
        StatusTextCase{"programming", DialogueStatus{"programming", 412, 1881, "blocks", 8814},
                       3200, 8000,
                       "programming: 412/1881 blocks (21%), 0:03 elapsed, about 0:17 left"},
        StatusTextCase{"pagesWithoutTotal",
                       DialogueStatus{"downloading the log", 12, 0, "pages", 0}, 61000, 0,
                       "downloading the log: 12 pages, 1:01 elapsed"},
        StatusTextCase{"stageOnly", DialogueStatus{"erasing", 0, 0, "", 0}, 400, 8240,
                       "erasing, 0:00 elapsed, about 0:08 left"},
        StatusTextCase{"done", DialogueStatus{"restarting", 633, 633, "blocks", 0}, 7000, 0,
                       "restarting: 633/633 blocks (100%), 0:07 elapsed"}),
    [](const ::testing::TestParamInfo<StatusTextCase>& info) { return info.param.name; });

// Redraws start with a carriage return and add no line feed, so however often the status line
// changes, this count grows just with the lines that stay on the screen.
size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class TerminalProgressRun : public ::testing::Test {
  protected:
    void SetUp() override {
        system.controller.installConfiguration(2, 5);
        path = dir.file("image.bin");
        // 20000 bytes alone would fill 625 blocks of 32; padding brings the update to 633, the
        // total the tests expect.
        testing_files::writeFile(path, makeFirmwareImage(20000));  // 633 blocks
    }
    sim::SimulatedSystem system;
    TempDir dir;
    std::string path;
};

TEST_F(TerminalProgressRun, AnUpdateShowsOneStatusLineAndFarFewerLinesThanBlocks) {
    system.terminal = true;
    const sim::RunResult r = system.run({"-bs", "0", path});
    EXPECT_EQ(r.exitCode, 0);
    // One line for each block would give more than 633, so a limit of 20 leaves room for ordinary
    // messages but not for block progress.
    EXPECT_LT(lineCount(r.out), 20u) << r.out;
    // The text is cut after "0:0" so that the test accepts an elapsed time of up to nine seconds.
    EXPECT_NE(r.out.find(kClear + "programming: 0/633 blocks (0%), 0:0"), std::string::npos);
    // 632/633 is 99.8%, and cutting the fraction keeps 100% for the moment when the last block is
    // done.
    EXPECT_NE(r.out.find(kClear + "programming: 632/633 blocks (99%)"), std::string::npos);
    EXPECT_NE(r.out.find(kClear + "waiting for the devices to restart"), std::string::npos);
    EXPECT_NE(r.out.find(kClear + "reading the configuration"), std::string::npos);
    EXPECT_EQ(r.out.find("firmware_update_progress"), std::string::npos);
    EXPECT_EQ(r.out.find("Sending command"), std::string::npos);
    // The status line is erased before the final reply, which stands on a line of its own.
    EXPECT_NE(r.out.find(kClear + "Operation succedeed!\n"), std::string::npos) << r.out;
}

TEST_F(TerminalProgressRun, ErrorsStandAboveTheStatusLine) {
    system.terminal = true;
    // The blocks are still programmed; it is the later request for the sensor defaults that gets
    // no answer, which gives exit code 3 and an error naming sensor 1.
    system.controller.addFault(CommandCode::SetSensorDefaults, 0, sim::Fault::NoReply);
    const sim::RunResult r = system.run({"-bs", "1", path});
    EXPECT_EQ(r.exitCode, 3);
    // Erased, the error on its own line, the status line drawn again below it.
    const std::string error =
        "Sensor 1 did not restore its defaults after the update; run -sds 1 before using it\n\r";
    const size_t at = r.out.find(error);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The last erase before the error must end exactly where the stamp of the error's log line
    // begins, so no remains of the status text share its row.
    EXPECT_EQ(r.out.rfind(kClear, at) + kClear.size(), r.out.rfind("[Time ", at));
    // The error ends in "\n\r", which leaves the cursor at the start of a fresh row, so the status
    // text follows directly with no erase sequence before it.
    EXPECT_EQ(r.out.compare(at + error.size(), 5, "resto"), 0) << r.out.substr(at);
}

TEST_F(TerminalProgressRun, VerbosePipeAndJsonKeepEveryLine) {
    system.terminal = true;
    const sim::RunResult verbose = system.run({"-bs", "0", path, "-verbose"});
    system.terminal = false;
    const sim::RunResult piped = system.run({"-bs", "0", path});
    // Either condition is enough to turn the status line off: -verbose on a terminal, or no
    // terminal without -verbose. Both runs must therefore meet the same expectations.
    for (const sim::RunResult& r : {verbose, piped}) {
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_GT(lineCount(r.out), 633u);
        EXPECT_EQ(r.out.find(kClear), std::string::npos);
        EXPECT_NE(r.out.find("firmware_update_progress"), std::string::npos);
    }
    system.terminal = true;
    const sim::RunResult json =
        system.run({"-json-mode"}, R"({"cmd":"firmware_update","params":{"file":")" + path +
                                       R"(","target":"controller"}})");
    EXPECT_EQ(json.out.find(kClear), std::string::npos);
    // A reader takes the output line by line as JSON, so even a plain log line among the replies
    // would break it.
    for (const std::string& line : sim::outputLines(json.out)) {
        EXPECT_EQ(line.front(), '{') << line;
    }
}

TEST_F(TerminalProgressRun, ALogDownloadCountsItsRecords) {
    system.terminal = true;
    for (uint32_t i = 1; i <= 60; ++i) {
        system.controller.eventLog.push_back({i, 0, 6, 1});
    }
    const std::string log = dir.file("events.txt");
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"log_download","params":{"file":")" + log + "\"}}");
    EXPECT_EQ(r.out, "{\"success\":true}\n");  // JSON mode shows no status line

    // The -d command is given no path, so the run takes place inside the temporary folder. Without
    // the check on the move, it would work in whatever folder the tests were started from.
    testing_files::InFolder here(dir.path());
    ASSERT_TRUE(here.moved());
    const sim::RunResult text = system.run({"-d"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find(kClear + "downloading the log: 60 records"), std::string::npos)
        << text.out;
    // The 60 records must not appear as a line each; fewer than 8 lines are allowed for the whole
    // run.
    EXPECT_LT(lineCount(text.out), 8u) << text.out;
}

// The installed program on a pseudo-terminal, against the simulator: the terminal is detected.
TEST(TerminalProgressProcess, APseudoTerminalGetsTheStatusLine) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    std::string events;
    for (int i = 1; i <= 30; ++i) {
        // The comma goes before each record except the first, which keeps the array valid JSON.
        events += std::string(i > 1 ? "," : "") + R"({"timestamp":)" + std::to_string(i) +
                  R"(,"node":0,"category":6,"detail":1})";
    }
    testing_files::writeFile(state, {});
    {
        const std::string text = R"({"controller":{"event_log":[)" + events + "]}}";
        testing_files::writeFile(state, std::vector<uint8_t>(text.begin(), text.end()));
    }
    int master = -1;
    // The child gets the new terminal as its standard input, output and error, so the program's
    // own terminal detection is exercised, not the simulator's flag. The parent reads all of it
    // from master.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves through _exit so that it never returns into the test runner or runs its
        // exit handlers. Codes 126 and 127 tell a failed folder change from a failed program
        // start.
        if (chdir(dir.path().c_str()) != 0) {
            _exit(126);
        }
        // Set after the fork, so the variable reaches the started program and leaves the test
        // process's environment as it was.
        setenv("SRX_SIMULATOR", state.c_str(), 1);
        execl(SRX_PROGRAM_PATH, SRX_PROGRAM_PATH, "-d", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    // Read until the end before waiting: a child blocked on a full terminal buffer would never
    // exit, and waitpid would hang. Once the child's side is closed, Linux reports an error rather
    // than 0 here, so both end the loop.
    while ((n = read(master, buffer, sizeof(buffer))) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    // The exit code is meaningful just for a normal exit, so a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // The terminal may turn a line feed into carriage return and line feed, so the texts searched
    // for here contain no line ends.
    EXPECT_NE(out.find("downloading the log: 30 records"), std::string::npos) << out;
    EXPECT_EQ(out.find("Downloaded "), std::string::npos) << out;
    EXPECT_NE(out.find("Operation succedeed!"), std::string::npos) << out;
}

}  // namespace
}  // namespace srx
