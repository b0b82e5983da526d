// Odd input harms nothing: text nested deeper than any input of ours is refused by every reader
// before anything walks it, and text the program did not write itself (from the controller, a
// file, a request, a recording) never drives the terminal or breaks a page.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "app/SimulatorRun.h"
#include "harness/SimulatedSystem.h"
#include "util/JsonText.h"
#include "util/VisibleText.h"

namespace srx {
namespace {

using testing_files::ChildOutcome;
using testing_files::fileExists;
using testing_files::readText;
using testing_files::runInChild;
using testing_files::TempDir;
using testing_files::writeText;

// 60,000 arrays inside one another: 120 KB, well under every file's size limit (a request's
// 8191 bytes hold 4,000).
std::string deepValue(size_t depth = 60000) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string deepConfiguration(size_t depth = 60000) {
    return R"({"cfg_pc_name":"deep","num_sensors":1,"sensors":)" + deepValue(depth) + "}";
}

const std::string kTooDeep = "it nests arrays and objects more than 64 deep";

TEST(JsonDepth, IsMeasuredOnAnyTextOutsideStrings) {
    EXPECT_TRUE(jsonDepthWithin("", 1));
    EXPECT_TRUE(jsonDepthWithin("[[]]", 2));
    EXPECT_FALSE(jsonDepthWithin("[[]]", 1));
    EXPECT_TRUE(jsonDepthWithin(R"(["[[[[", "\"[[["])", 1));  // brackets in strings do not count
    EXPECT_FALSE(jsonDepthWithin("{\"a\":[{\"b\":[", 3));     // cut short: still too deep
    EXPECT_TRUE(jsonDepthWithin("]]]][", 1));                 // malformed: judged all the same
    EXPECT_FALSE(jsonDepthWithin(deepValue()));
    EXPECT_THROW(parseStrictJson(deepValue()), std::invalid_argument);
}

// Every reader refuses the deep text with a line that says why, and nothing is sent or written.
// Each runs in a process of its own: a reader that recursed would crash that one only.
TEST(DeepInput, IsRefusedByEveryReader) {
    TempDir dir;
    const std::string file = dir.file("deep.json");
    writeText(file, deepConfiguration());
    const std::string report = dir.file("report.html");
    struct Reader {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string line;  // in what the run said
    };
    const std::vector<Reader> readers = {
        {"-cfg-diff",
         {"-cfg-diff", file},
         "",
         3,
         "cannot be used: it is no configuration: " + kTooDeep},
        {"-cfg-load",
         {"-cfg-load", file},
         "",
         3,
         "cannot be used: it is no configuration: " + kTooDeep},
        {"-cfg-report -from",
         {"-cfg-report", report, "-from", file},
         "",
         3,
         "cannot be used: it is no configuration: " + kTooDeep},
        {"controller_cfg_set",
         {"-json-mode"},
         R"({"cmd":"controller_cfg_set","params":)" + deepConfiguration(4000) + "}",
         1,
         "Request refused: " + kTooDeep},
        {"controller_cfg_diff",
         {"-json-mode"},
         R"({"cmd":"controller_cfg_diff","params":)" + deepConfiguration(4000) + "}",
         1,
         "Request refused: " + kTooDeep},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        const ChildOutcome outcome = runInChild([&reader, &report] {
            sim::SimulatedSystem system;
            system.controller.installConfiguration(1, 5);
            const sim::RunResult r = system.run(reader.args, reader.input);
            std::string wrong;
            if (r.exitCode != reader.exitCode) {
                wrong += "exit status " + std::to_string(r.exitCode) + "\n";
            }
            if ((r.out + r.err).find(reader.line) == std::string::npos) {
                wrong += "not said: " + reader.line + "\n" + r.out + r.err;
            }
            if (system.controller.count(CommandCode::SetVariable) != 0 ||
                system.controller.count(CommandCode::Commit) != 0 || fileExists(report)) {
                wrong += "something was written\n";
            }
            return wrong;
        });
        EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
        EXPECT_EQ(outcome.said, "");
    }
}

TEST(DeepInput, IsRefusedAsASimulatorStateAndAsARecording) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    writeText(state, R"({"format":1,"faults":)" + deepValue() + "}");
    const std::string recording = dir.file("session.jsonl");
    writeText(recording, R"({"recording":"srx-cmd-line session","format":1})"
                         "\n" +
                             deepValue(20000) + "\n");  // within a line's 64 KiB
    const ChildOutcome outcome = runInChild([&] {
        std::string wrong;
        {
            sim::ScopedVirtualClock clock;
            const char* argv[] = {"srx-cmd-line", "-g", "5", nullptr};
            std::istringstream in;
            std::ostringstream out, err;
            const int code = runWithSimulator(state, 3, argv, in, out, err);
            Logger::instance().reset();
            if (code != 1 ||
                err.str().find("is not a simulator state: " + kTooDeep) == std::string::npos) {
                wrong += "state: " + std::to_string(code) + " " + err.str() + "\n";
            }
        }
        sim::SimulatedSystem system;
        sim::SessionFiles files;
        files.replay = recording;
        const sim::RunResult r =
            sim::runProgramWith(system.bridge, {"-g", "5"}, "", "", false, files);
        if (r.exitCode != 3 ||
            r.out.find("cannot be replayed: line 2: " + kTooDeep) == std::string::npos) {
            wrong += "recording: " + r.out;
        }
        return wrong;
    });
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
    EXPECT_EQ(outcome.said, "");
}

// A firmware image that is a pipe (nobody writing to it) is refused at once, not waited for.
TEST(OddFiles, AFirmwareImageThatIsAPipeIsRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.file("image.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ChildOutcome outcome = runInChild(
        [&fifo] {
            sim::SimulatedSystem system;
            const sim::RunResult r = system.run({"-bs", "0", fifo});
            const bool refused =
                r.exitCode == 3 &&
                r.out.find("The firmware image " + fifo +
                           " cannot be read: it is not a regular file") != std::string::npos &&
                system.controller.received().empty();
            return refused ? std::string() : r.out;
        },
        RLIM_INFINITY, 10);
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
    EXPECT_EQ(outcome.said, "");
}

TEST(VisibleText, ShowsControlCharactersAndBrokenUtf8AsEscapes) {
    EXPECT_EQ(visibleText("PC-1 Bench"), "PC-1 Bench");
    EXPECT_EQ(visibleText("Müller-Straße €"), "Müller-Straße €");  // UTF-8 stays as it is
    EXPECT_EQ(visibleText("\x1b]2;owned\x07\x1b[2J"), "\\x1b]2;owned\\x07\\x1b[2J");
    EXPECT_EQ(visibleText(std::string("\0\0:23", 5)), "\\x00\\x00:23");
    EXPECT_EQ(visibleText("a\nb\rc\td\x7f"), "a\\x0ab\\x0dc\td\\x7f");  // a tab stays
    EXPECT_EQ(visibleText("\xc2\x9b"
                          "2J"),
              "\\u009b2J");  // C1 CSI in UTF-8
    // Bidirectional controls would show other text than was given; a no-break space is text.
    EXPECT_EQ(visibleText("abc\xe2\x80\xae"
                          "gpj.exe"),
              "abc\\u202egpj.exe");
    EXPECT_EQ(visibleText("\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9"),
              "\\u061c\\u200e\\u200f\\u202a\\u2066\\u2069");
    EXPECT_EQ(visibleText("\xe2\x80\xa9\xe2\x80\xa0\xe2\x81\xaa\xc2\xa0"),
              "\\u2029\xe2\x80\xa0\xe2\x81\xaa\xc2\xa0");       // a dagger, U+206A and U+00A0 stay
    EXPECT_EQ(visibleText("\xff\xc3"), "\\xff\\xc3");           // not UTF-8
    EXPECT_EQ(visibleText("\xed\xa0\x80"), "\\xed\\xa0\\x80");  // a surrogate
}

// Escape sequences from the controller, a request or a recording are shown as text: nothing the
// program prints (on the terminal, standard error, the log) holds an ESC, a BEL or a NUL byte.
class OutsideText : public ::testing::Test {
  protected:
    void SetUp() override { system.controller.installConfiguration(1, 5); }
    static bool raw(const sim::RunResult& r) {
        const std::string all = r.out + r.err;
        return all.find('\x1b') != std::string::npos || all.find('\x07') != std::string::npos ||
               all.find('\0') != std::string::npos;
    }
    sim::SimulatedSystem system;
    TempDir dir;
};

TEST_F(OutsideText, APcNameFromTheConfigurationLogIsShownAsText) {
    sim::SimulatedController::ConfigLogEntry entry;
    entry.time = 1900000000;
    entry.name = "\x1b]2;owned\x07\x1b[2J";
    system.controller.configurationLog.push_back(entry);
    const sim::RunResult r = system.run({"-identify", "-commits"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_FALSE(raw(r)) << r.out;
    EXPECT_NE(r.out.find(", PC \\x1b]2;owned\\x07\\x1b[2J\n"), std::string::npos) << r.out;
    // The file of lines -dc writes shows it the same way.
    testing_files::InFolder folder(dir.path());
    ASSERT_EQ(system.run({"-dc"}).exitCode, 0);
    const std::string log = readText(dir.file("eventLogConfig.txt"));
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_NE(log.find(";\\x1b]2;owned\\x07\\x1b[2J;\n"), std::string::npos) << log;
}

// A host's line is JSON, and shown on a terminal it drives nothing either: the C1 controls (CSI
// as U+009B) and the line separators come escaped as ESC does, and parse to the same name.
TEST_F(OutsideText, AJsonLineEscapesTheC1ControlsAndLineSeparators) {
    const std::string name =
        "\x1b[2J\xc2\x9b"
        "2J\xe2\x80\xa8\xe2\x80\xa9\xc2\xa0x";
    sim::SimulatedController::ConfigLogEntry entry;
    entry.time = 1900000000;
    entry.name = name;
    system.controller.configurationLog.push_back(entry);
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"controller_info_get","params":{"commits":true}})");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string line = sim::outputLines(r.out).back();
    for (const char* raw : {"\x1b", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        EXPECT_EQ(line.find(raw), std::string::npos) << line;
    }
    EXPECT_NE(line.find("\\u001b[2J\\u009b2J\\u2028\\u2029\xc2\xa0x"), std::string::npos)
        << line;  // a no-break space is text, and stays
    EXPECT_EQ(nlohmann::json::parse(line)["params"]["newest_commit"]["pc-name"], name);
}

// A PC name from the controller that holds a right-to-left override (and the other
// bidirectional controls) is shown with them made visible wherever it is shown: the terminal,
// eventLogConfig.txt, the report and a JSON line (escaped, parsing to the same name).
TEST_F(OutsideText, BidirectionalControlsInAPcNameAreMadeVisible) {
    const std::string name =
        "PC\xe2\x80\xae"
        "cba\xe2\x81\xa6x\xe2\x80\x8f";
    const std::string shown = "PC\\u202ecba\\u2066x\\u200f";
    sim::SimulatedController::ConfigLogEntry entry;
    entry.time = 1900000000;
    entry.name = name;
    system.controller.configurationLog.push_back(entry);
    const auto raw = [](const std::string& text) {
        return text.find("\xe2\x80\xae") != std::string::npos ||
               text.find("\xe2\x81\xa6") != std::string::npos ||
               text.find("\xe2\x80\x8f") != std::string::npos;
    };
    const sim::RunResult identify = system.run({"-identify", "-commits"});
    EXPECT_EQ(identify.exitCode, 0) << identify.out;
    EXPECT_FALSE(raw(identify.out + identify.err)) << identify.out;
    EXPECT_NE(identify.out.find(", PC " + shown + "\n"), std::string::npos) << identify.out;

    testing_files::InFolder folder(dir.path());
    ASSERT_EQ(system.run({"-dc"}).exitCode, 0);
    const std::string log = readText(dir.file("eventLogConfig.txt"));
    EXPECT_FALSE(raw(log)) << log;
    EXPECT_NE(log.find(";" + shown + ";\n"), std::string::npos) << log;

    const std::string report = dir.file("report.html");
    ASSERT_EQ(system.run({"-cfg-report", report}).exitCode, 0);
    const std::string page = readText(report);
    EXPECT_FALSE(raw(page));
    EXPECT_NE(page.find(", PC " + shown), std::string::npos) << page;

    const sim::RunResult json =
        system.run({"-json-mode"}, R"({"cmd":"controller_info_get","params":{"commits":true}})");
    const std::string line = sim::outputLines(json.out).back();
    EXPECT_FALSE(raw(line)) << line;
    EXPECT_EQ(nlohmann::json::parse(line)["params"]["newest_commit"]["pc-name"], name);
}

TEST_F(OutsideText, ASerialWithZeroLettersShowsThemAsEscapes) {
    system.controller.serials[0] = 1023;  // letters 0 and 0, number part 1023
    const sim::RunResult identify = system.run({"-identify"});
    EXPECT_FALSE(raw(identify)) << identify.out;
    EXPECT_NE(identify.out.find("Controller: serial \\x00\\x00:23,"), std::string::npos)
        << identify.out;
    const sim::RunResult read = system.run({"-gsn", "0"});
    EXPECT_FALSE(raw(read)) << read.out;
    EXPECT_NE(read.out.find("Serial number of controller is \\x00\\x00:23"), std::string::npos)
        << read.out;
}

TEST_F(OutsideText, UnknownMemberNamesAreShownAsText) {
    const sim::RunResult request =
        system.run({"-json-mode"}, "{\"cmd\":\"controller_cfg_get\",\"\\u001b[2Jx\":1}");
    EXPECT_EQ(request.exitCode, 1);
    EXPECT_FALSE(raw(request)) << request.err;
    EXPECT_NE(request.err.find("\\x1b[2Jx"), std::string::npos) << request.err;
    const std::string file = dir.file("odd.json");
    writeText(file, "{\"\\u001b]2;x\\u0007\":1}");
    const sim::RunResult diff = system.run({"-cfg-diff", file});
    EXPECT_EQ(diff.exitCode, 3);
    EXPECT_FALSE(raw(diff)) << diff.out;
    EXPECT_NE(diff.out.find("\\x1b]2;x\\x07"), std::string::npos) << diff.out;
}

// The bridge a recording names is said when the recorded bridge left the bus.
TEST_F(OutsideText, ARecordingsHeaderIsShownAsText) {
    const std::string recording = dir.file("session.jsonl");
    writeText(recording, R"({"recording":"srx-cmd-line session","format":1,)"
                         R"("bridge":{"path":"1-1\u001b[2J","serial":"EMU\u0007"}})"
                         "\n"
                         R"({"ms":0,"call":"count","took":0,"status":0,"count":1,"lost":true})"
                         "\n");
    sim::SessionFiles files;
    files.replay = recording;
    const sim::RunResult r = sim::runProgramWith(system.bridge, {"-g", "5"}, "", "", false, files);
    EXPECT_FALSE(raw(r)) << r.out;
    EXPECT_NE(r.out.find("The bridge at USB port 1-1\\x1b[2J (serial EMU\\x07) was disconnected"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace srx
