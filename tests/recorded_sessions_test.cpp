// Recordings of what passed over the bridge (SRX_RECORD) and their replays in its place
// (SRX_REPLAY): a replay runs as the recorded run ran, keeps no secret, and stops at the first
// request that differs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "harness/GeneratedFiles.h"
#include "harness/RecordedSessions.h"
#include "link/Frame.h"
#include "link/RecordingBridge.h"
#include "link/SessionRecording.h"
#include "util/Digest.h"

namespace srx {
namespace {

using Json = nlohmann::json;
using sim::outputLines;
using sim::RecordedSession;
using sim::SessionOutcome;
using testing_files::PlantedLink;
using testing_files::plantForeignLink;
using testing_files::readText;
using testing_files::TempDir;
using testing_files::writeText;

const std::string kStored = std::string(SRX_SOURCE_DIR) + "/tests/recordings/";

void expectSameOutcome(const SessionOutcome& replayed, const SessionOutcome& recorded) {
    EXPECT_EQ(replayed.exitCode, recorded.exitCode);
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(replayed.err, recorded.err);
    EXPECT_EQ(replayed.files, recorded.files);
}

class SessionReplay : public ::testing::TestWithParam<RecordedSession> {};

// Recorded now against the simulator and replayed with no bridge to fall back on.
TEST_P(SessionReplay, RunsAsTheRecordedRunRan) {
    const RecordedSession& session = GetParam();
    TempDir dir;
    const std::string recording = dir.file("session.jsonl");
    ASSERT_EQ(mkdir(dir.file("field").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("desk").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0700), 0);
    const SessionOutcome recorded = sim::recordSession(session, dir.file("field"), recording);
    // Sessions worth keeping are ones that did their work.
    ASSERT_EQ(recorded.exitCode, 0) << recorded.out << recorded.err;
    const bool json = session.args.front() == "-json-mode";
    EXPECT_NE(recorded.out.find(json ? "\"success\":true" : "Operation succedeed!"),
              std::string::npos)
        << recorded.out;

    // On a clock that reads as it read in the field: the same lines, time stamps and all.
    int untouched = -1;
    const SessionOutcome replayed =
        sim::replaySession(session, dir.file("desk"), recording, 1000, &untouched);
    expectSameOutcome(replayed, recorded);
    EXPECT_EQ(untouched, 0);

    // On any other clock every request carries another sequence number, which the replies
    // follow: the same replies and files (the text mode logs the sequence numbers it uses).
    const SessionOutcome elsewhere =
        sim::replaySession(session, dir.file("elsewhere"), recording, 7654321, &untouched);
    EXPECT_EQ(elsewhere.exitCode, recorded.exitCode);
    EXPECT_EQ(elsewhere.files, recorded.files);
    EXPECT_EQ(elsewhere.err, recorded.err);
    if (json) {
        EXPECT_EQ(elsewhere.out, recorded.out);
    } else {
        EXPECT_NE(elsewhere.out.find("Operation succedeed!"), std::string::npos) << elsewhere.out;
    }
    EXPECT_EQ(untouched, 0);
}

// The recordings kept with the tests replay to the output and files kept with them: a recording
// made by an earlier build still replays. scripts/regenerate.sh makes them again (and
// GeneratedFiles.AreWhatTheSourcesMakeNow says when they are stale).
TEST_P(SessionReplay, KeptRecordingReplaysToItsKeptOutcome) {
    const RecordedSession& session = GetParam();
    const std::string base = kStored + session.name;
    TempDir dir;
    ASSERT_TRUE(testing_files::fileExists(base + ".jsonl"))
        << base << ".jsonl is missing: run " << sim::kRegenerateCommand;
    SessionOutcome kept;
    kept.exitCode = 0;
    kept.out = readText(base + ".out");
    for (const std::string& name : session.files) {
        kept.files[name] = readText(base + "." + name);
    }
    int untouched = -1;
    const SessionOutcome replayed =
        sim::replaySession(session, dir.path(), base + ".jsonl", 1000, &untouched);
    expectSameOutcome(replayed, kept);
    EXPECT_EQ(untouched, 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionReplay, ::testing::ValuesIn(sim::recordedSessions()),
                         [](const ::testing::TestParamInfo<RecordedSession>& info) {
                             return info.param.name;
                         });

// Every password and every digest of one, in every session that gives one: none is in the file.
TEST(SessionRecording, NoPasswordNorItsHashIsWritten) {
    const std::vector<std::string> passwords = {"secret", "N3w-Pass"};
    int checked = 0;
    for (const RecordedSession& session : sim::recordedSessions()) {
        const std::string given = session.input + testing::PrintToString(session.args);
        if (given.find("secret") == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(session.name);
        TempDir dir;
        const std::string recording = dir.file("session.jsonl");
        sim::recordSession(session, dir.path(), recording);
        const std::string text = readText(recording);
        std::vector<std::string> forbidden;
        for (const std::string& p : passwords) {
            forbidden.push_back(p);
            forbidden.push_back(hexString(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
        }
        const std::vector<std::string> all = outputLines(text);
        ASSERT_GT(all.size(), 1u);
        const Json header = Json::parse(all[0]);
        EXPECT_EQ(header["redacted"]["commands"], Json({"VerifyPassword", "SetPassword"}));
        int secretRequests = 0;
        for (size_t i = 1; i < all.size(); ++i) {
            const Json line = Json::parse(all[i]);
            const std::string dir = line.value("dir", std::string());
            if (dir == "write" && (line["code"] == 19 || line["code"] == 20)) {
                ++secretRequests;
                EXPECT_EQ(line["redacted"], true);
                EXPECT_FALSE(line.contains("payload"));
                EXPECT_EQ(line["bytes"].get<std::string>().substr(6), std::string(106, '*'));
            }
            // The digest the program sent answers this challenge.
            if (dir == "read" && line["frame"] == true && i > 1 &&
                Json::parse(all[i - 1]).value("code", 0) == 21) {
                const std::string challengeHex = line["payload"].get<std::string>().substr(0, 16);
                for (const std::string& p : passwords) {
                    std::vector<uint8_t> input(p.begin(), p.end());
                    for (size_t k = 0; k < 16; k += 2) {
                        input.push_back(static_cast<uint8_t>(
                            std::stoi(challengeHex.substr(k, 2), nullptr, 16)));
                    }
                    Sha256Digest digest{};
                    ASSERT_TRUE(sha256(input.data(), input.size(), digest));
                    forbidden.push_back(hexString(digest.data(), digest.size()));
                }
            }
        }
        EXPECT_GT(secretRequests, 0);
        for (const std::string& f : forbidden) {
            EXPECT_EQ(text.find(f), std::string::npos) << f;
        }
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

std::string recordOf(const std::vector<std::string>& args, const std::string& input,
                     const TempDir& dir) {
    const std::string recording = dir.file("session.jsonl");
    sim::SimulatedSystem system;
    sim::SessionFiles files;
    files.record = recording;
    sim::runProgramWith(system.bridge, args, input, "", false, files);
    return recording;
}

sim::RunResult replayOf(const std::string& recording, const std::vector<std::string>& args,
                        const std::string& input, int* untouched = nullptr) {
    sim::ScopedVirtualClock clock(424242);
    sim::UnreachableBridge bridge;
    sim::SessionFiles files;
    files.replay = recording;
    const sim::RunResult r = sim::runProgramWith(bridge, args, input, "", false, files);
    if (untouched != nullptr) {
        *untouched = bridge.calls;
    }
    return r;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(SessionReplay, ARequestThatDiffersStopsTheReplayAsALostLink) {
    TempDir dir;
    const std::string recording = recordOf({"-g", "5"}, "", dir);
    const std::string zeros(94, '0');
    const sim::RunResult text = replayOf(recording, {"-g", "6"}, "");
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_NE(text.out.find("The replay of " + recording +
                            " stopped: at line 6 the recording has GetVariable (1) with payload "
                            "05" +
                            zeros + ", the program sent GetVariable (1) with payload 06" + zeros +
                            "; the program no longer runs as it ran when recorded"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Operation failed!"), std::string::npos);
    // Sent once, not retried against a link that is gone.
    EXPECT_EQ(occurrences(text.out, "Sending command 1\n"), 1u) << text.out;

    const sim::RunResult json =
        replayOf(recording, {"-json-mode"}, R"({"cmd":"controller_cfg_get"})");
    EXPECT_EQ(json.exitCode, 0);
    const std::vector<std::string> replies = outputLines(json.out);
    ASSERT_EQ(replies.size(), 1u) << json.out;
    EXPECT_EQ(Json::parse(replies[0])["error_code"], "connection-error");
    EXPECT_EQ(Json::parse(replies[0])["success"], false);
    EXPECT_NE(json.err.find("The replay of " + recording +
                            " stopped: at line 6 the recording "
                            "has GetVariable (1)"),
              std::string::npos)
        << json.err;
}

TEST(SessionReplay, ARunThatOutlastsOrFallsShortOfItsRecordingFails) {
    TempDir dir;
    const std::string recording = recordOf({"-g", "5"}, "", dir);
    const std::vector<std::string> all = outputLines(readText(recording));
    ASSERT_EQ(all.size(), 7u);  // header, count, open, two set-up calls, request, reply

    // Cut after the set-up: the request finds no line.
    std::string cut;
    for (size_t i = 0; i < 5; ++i) {
        cut += all[i] + "\n";
    }
    writeText(dir.file("cut.jsonl"), cut);
    const sim::RunResult shorter = replayOf(dir.file("cut.jsonl"), {"-g", "5"}, "");
    EXPECT_EQ(shorter.exitCode, 3);
    EXPECT_NE(shorter.out.find("stopped: the program sent GetVariable (1) with payload 05" +
                               std::string(94, '0') + " after the recording's last line (5)"),
              std::string::npos)
        << shorter.out;

    // The same request twice in the recording: the run ends before the second.
    writeText(dir.file("long.jsonl"), readText(recording) + all[5] + "\n" + all[6] + "\n");
    const sim::RunResult longer = replayOf(dir.file("long.jsonl"), {"-g", "5"}, "");
    EXPECT_EQ(longer.exitCode, 3);
    EXPECT_NE(longer.out.find("stopped: the run ended before line 8 of the recording (1 calls not "
                              "made)"),
              std::string::npos)
        << longer.out;
    // It stopped following its recording, as a replay that finds a call it does not hold.
    EXPECT_NE(shorter.out.find("] - Reason: bridge-lost\n"), std::string::npos) << shorter.out;
    EXPECT_NE(longer.out.find("] - Reason: bridge-lost\n"), std::string::npos) << longer.out;
    // A host reads it in the reply.
    const std::string request = R"({"cmd":"blink_sensor","params":{"sensor_id":1},"id":1})";
    const std::string hostRecording = recordOf({"-json-mode"}, request, dir);
    const std::vector<std::string> hostLines = outputLines(readText(hostRecording));
    ASSERT_GE(hostLines.size(), 2u);
    writeText(
        dir.file("host-long.jsonl"),
        readText(hostRecording) + hostLines[hostLines.size() - 2] + "\n" + hostLines.back() + "\n");
    const sim::RunResult host = replayOf(dir.file("host-long.jsonl"), {"-json-mode"}, request);
    EXPECT_NE(host.err.find("calls not made"), std::string::npos) << host.err;
    ASSERT_FALSE(outputLines(host.out).empty()) << host.out;
    const Json reply = Json::parse(outputLines(host.out).back());
    EXPECT_EQ(reply["reason"], "bridge-lost") << host.out << host.err;
    EXPECT_EQ(reply["error_code"], "connection-error");
}

// A bridge pulled out in the field is pulled out at the same call in the replay: the same line,
// the same failure, no replay that stops as if the program ran otherwise.
TEST(SessionReplay, ABridgeUnpluggedInTheFieldIsUnpluggedInTheReplay) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    for (const Case& c :
         {Case{{"-g", "5"}, ""}, Case{{"-json-mode"}, R"({"cmd":"controller_cfg_get"})"}}) {
        SCOPED_TRACE(c.args.front());
        TempDir dir;
        const std::string recording = dir.file("session.jsonl");
        sim::RunResult field;
        {
            sim::SimulatedSystem system;
            // The first request goes out; its reply never comes back over the bridge.
            system.usb.unplugAfterTransfers = 3;
            sim::SessionFiles files;
            files.record = recording;
            field = sim::runProgramWith(system.bridge, c.args, c.input, "", false, files);
        }
        const std::string said = "The bridge at USB port 1-1 (serial EMU0001) was disconnected";
        ASSERT_NE((field.out + field.err).find(said), std::string::npos) << field.out << field.err;
        size_t lostLines = 0;
        for (const std::string& l : outputLines(readText(recording))) {
            lostLines += Json::parse(l).value("lost", false) ? 1 : 0;
        }
        EXPECT_EQ(lostLines, 1u);

        const sim::RunResult replayed = replayOf(recording, c.args, c.input);
        EXPECT_EQ(replayed.exitCode, field.exitCode);
        const std::string all = replayed.out + replayed.err;
        EXPECT_EQ(occurrences(all, said), 1u) << all;
        EXPECT_EQ(all.find("The replay of"), std::string::npos) << all;
        if (c.input.empty()) {
            EXPECT_EQ(replayed.exitCode, 3);
            EXPECT_NE(replayed.out.find("Operation failed!"), std::string::npos);
        } else {
            EXPECT_EQ(replayed.out, field.out);
        }
    }
}

// A reply that came late in the field comes late in the replay: the program reads nothing until
// then, and a reply that never came never comes.
TEST(SessionReplay, RepliesComeAsLateAsTheyCame) {
    TempDir dir;
    const std::string recording = dir.file("session.jsonl");
    {
        sim::SimulatedSystem system;
        system.controller.replyLatencyMs = 300;
        system.controller.addFault(CommandCode::GetVariable, 1, sim::Fault::NoReply);
        sim::SessionFiles files;
        files.record = recording;
        const sim::RunResult r =
            sim::runProgramWith(system.bridge, {"-g", "5"}, "", "", false, files);
        ASSERT_EQ(r.exitCode, 0) << r.out;
    }
    sim::ScopedVirtualClock clock(1000);
    sim::UnreachableBridge bridge;
    sim::SessionFiles files;
    files.replay = recording;
    const sim::RunResult r = sim::runProgramWith(bridge, {"-g", "5"}, "", "", false, files);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(occurrences(r.out, "Sending command 1\n"), 2u) << r.out;
    // First attempt: its whole deadline without an answer; second: answered 300 ms after it.
    const std::vector<std::string> all = outputLines(readText(recording));
    uint64_t lastReadMs = 0;
    for (const std::string& l : all) {
        const Json line = Json::parse(l);
        if (line.value("dir", std::string()) == "read" && line["frame"] == true) {
            lastReadMs = static_cast<uint64_t>(line["ms"].get<double>());
        }
    }
    EXPECT_NEAR(static_cast<double>(clock.time.nowMs() - 1000), static_cast<double>(lastReadMs),
                5.0);
}

TEST(SessionReplay, ARecordingThatCannotBeReadIsRefusedBeforeAnythingIsSent) {
    TempDir dir;
    const std::string good = readText(recordOf({"-g", "5"}, "", dir));
    const std::string header = outputLines(good)[0];
    const std::string call = R"({"ms":1,"call":"count","status":0,"count":1})";
    struct Case {
        std::string text;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"", "it is empty"},
        {"garbage\n", "line 1 is not a JSON value"},
        {R"({"recording":"something else","format":1})"
         "\n",
         "it does not start with a recording's header"},
        {R"({"recording":"srx-cmd-line session","format":2})"
         "\n",
         "its format is not 1 (made by another version of the program)"},
        {header + "\n[1,2]\n", "line 2: not a JSON object"},
        {header + "\n{\"ms\":-1,\"call\":\"open\",\"status\":0}\n",
         "line 2: member \"ms\" must be a number of milliseconds from 0 to 1000000000000"},
        {header + "\n{\"ms\":1,\"call\":\"open\"}\n",
         "line 2: member \"status\" must be a whole number"},
        {header + "\n{\"ms\":1,\"call\":\"reset\",\"status\":0}\n",
         "line 2: member \"call\" must be \"count\", \"open\", \"chip_select\" or \"spi_control\""},
        {header + "\n{\"ms\":1,\"status\":0}\n",
         "line 2: neither \"dir\" (a transfer) nor \"call\" (a set-up call) is given"},
        {header + "\n{\"ms\":1,\"dir\":\"write\",\"status\":0,\"moved\":1,\"bytes\":\"0g\"}\n",
         "line 2: member \"bytes\" must be a string of hexadecimal digits"},
        {header + "\n{\"ms\":1,\"dir\":\"write\",\"status\":0,\"moved\":99999,\"bytes\":\"\"}\n",
         "line 2: member \"moved\" must be a whole number from 0 to 4096"},
        {header + "\n{\"ms\":1,\"dir\":\"read\",\"status\":0,\"moved\":0,\"frame\":1,"
                  "\"bytes\":\"\"}\n",
         "line 2: member \"frame\" must be true or false"},
        {header + "\n{\"ms\":1,\"dir\":\"write\",\"status\":0,\"moved\":4,\"redacted\":true,"
                  "\"bytes\":\"13000112\"}\n",
         "line 2: member \"bytes\" must be \"**\" for every byte from byte 3 on (redacted)"},
        {header + "\n" + call + "\nnot json\n" + call + "\n", "line 3 is not a JSON value"},
        {header + "\n{\"ms\":1,\"call\":\"count\",\"status\":0,\"count\":-1}\n",
         "line 2: member \"count\" must be a whole number from 0 to 4294967295"},
        // A replay spends "took" as the call did: no 31-year sleep.
        {header + "\n{\"ms\":1,\"took\":1000000000000,\"call\":\"open\",\"status\":0}\n",
         "line 2: member \"took\" must be a number of milliseconds from 0 to 60000"},
        // Memory is bounded by the line, not by what a file holds.
        {header + "\n{\"ms\":1,\"pad\":\"" + std::string(70000, 'x') + "\"}\n",
         "line 2 is longer than 65536 bytes"},
        {header + "\n" + std::string(70000, 'x'), "line 2 is longer than 65536 bytes"},
        // Nor does it nest beyond any recording's depth.
        {header + "\n" + std::string(20000, '[') + std::string(20000, ']') + "\n",
         "line 2: it nests arrays and objects more than 64 deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeText(dir.file("bad.jsonl"), c.text);
        int untouched = -1;
        const sim::RunResult r = replayOf(dir.file("bad.jsonl"), {"-g", "5"}, "", &untouched);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.out.find("The recording " + dir.file("bad.jsonl") +
                             " cannot be replayed: " + c.reason),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Sending command"), std::string::npos);
        EXPECT_EQ(untouched, 0);
    }
    const sim::RunResult missing = replayOf(dir.file("none.jsonl"), {"-g", "5"}, "");
    EXPECT_NE(missing.out.find("cannot be replayed: it cannot be opened"), std::string::npos);
    // What has no end is refused at once, never read until memory runs out.
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& endless : {std::string("/dev/zero"), fifo}) {
        const sim::RunResult r = replayOf(endless, {"-g", "5"}, "");
        EXPECT_NE(r.out.find("The recording " + endless +
                             " cannot be replayed: it is not a regular file"),
                  std::string::npos)
            << r.out;
    }
}

// The calls a replay holds take no more memory than the lines they came from (beyond the first
// MiB): a recording of lines far shorter than any call's is refused long before the file's size
// limit, at the line where it would pass the bound.
TEST(SessionReplay, ARecordingOfTinyLinesIsRefusedWithinItsMemoryBound) {
    TempDir dir;
    const std::string header = outputLines(readText(recordOf({"-g", "5"}, "", dir)))[0];
    std::string text = header + "\n";
    for (int i = 0; i < 100000; ++i) {
        text += R"({"ms":1,"call":"open","status":0})"
                "\n";
    }
    writeText(dir.file("tiny.jsonl"), text);
    const sim::RunResult r = replayOf(dir.file("tiny.jsonl"), {"-g", "5"}, "");
    EXPECT_EQ(r.exitCode, 3);
    const size_t said =
        r.out.find("The recording " + dir.file("tiny.jsonl") + " cannot be replayed: line ");
    ASSERT_NE(said, std::string::npos) << r.out;
    const size_t line = std::stoul(r.out.substr(r.out.find("line ", said) + 5));
    // 80 bytes held for each 35-byte line: past the first MiB after about 23,000 of them.
    EXPECT_GT(line, 20000u);
    EXPECT_LT(line, 26000u);
    EXPECT_NE(r.out.find(": its calls would take more memory than the recording's size (lines this "
                         "short are no recording's)"),
              std::string::npos);
}

// One changed byte of a recorded reply is a damaged recording, never another value: the replay
// would compute the CRC anew over it.
TEST(SessionReplay, ADamagedReplyIsRefusedNotReplayed) {
    TempDir dir;
    const std::string path = recordOf({"-g", "5"}, "", dir);
    std::vector<std::string> lines = outputLines(readText(path));
    size_t damaged = 0;
    for (size_t i = 1; i < lines.size() && damaged == 0; ++i) {
        Json line = Json::parse(lines[i]);
        if (line.value("dir", "") == "read" && line.value("frame", false)) {
            std::string bytes = line["bytes"];
            bytes[12] = bytes[12] == '0' ? '1' : '0';  // a payload byte
            line["bytes"] = bytes;
            lines[i] = line.dump();
            damaged = i + 1;
        }
    }
    ASSERT_NE(damaged, 0u);
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    writeText(path, text);
    const sim::RunResult r = replayOf(path, {"-g", "5"}, "");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("cannot be replayed: line " + std::to_string(damaged) +
                         ": its frame fails its CRC: the recording is damaged"),
              std::string::npos)
        << r.out;
}

// A run that was killed may leave its last line half written: the recording ends before it.
TEST(SessionRecording, AHalfWrittenLastLineEndsTheRecording) {
    TempDir dir;
    const std::string text = readText(recordOf({"-g", "5"}, "", dir));
    Recording whole;
    std::string error;
    ASSERT_TRUE(parseRecording(text, whole, error)) << error;
    Recording cut;
    ASSERT_TRUE(parseRecording(text.substr(0, text.size() - 40), cut, error)) << error;
    EXPECT_EQ(cut.calls.size() + 1, whole.calls.size());
    // Not so in the middle: a line that ends and is no JSON is a damaged file.
    const size_t thirdLine = text.find('\n', text.find('\n') + 1) + 1;
    std::string damaged = text;
    damaged.insert(thirdLine, "{\"ms\":\n");
    EXPECT_FALSE(parseRecording(damaged, cut, error));
    EXPECT_EQ(error, "line 3 is not a JSON value");
}

TEST(SessionRecording, IsTheOwnersAndWrittenCallByCall) {
    TempDir dir;
    // An older file is emptied and keeps its mode, as every file the program writes does.
    const std::string older = dir.file("older.jsonl");
    writeText(older, "an older file, readable by all\n");
    ASSERT_EQ(chmod(older.c_str(), 0644), 0);
    sim::SimulatedSystem system;
    {
        RecordingBridge recorder(system.bridge, system.clock.time);
        std::string error;
        ASSERT_TRUE(recorder.create(older, {{"program", "test"}}, error)) << error;
        struct stat info {};
        ASSERT_EQ(stat(older.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        EXPECT_EQ(info.st_size, 0);
    }
    const std::string path = dir.file("session.jsonl");
    RecordingBridge recorder(system.bridge, system.clock.time);
    std::string error;
    ASSERT_TRUE(recorder.create(path, {{"program", "test"}}, error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // a new one is its owner's

    uint32_t count = 0;
    ASSERT_EQ(recorder.getNumDevices(count), kBridgeOk);
    ASSERT_EQ(recorder.openByIndex(0), kBridgeOk);
    // Once a bridge is open, the header and every call are in the file at once.
    std::vector<std::string> written = outputLines(readText(path));
    ASSERT_EQ(written.size(), 3u);
    const Json header = Json::parse(written[0]);
    EXPECT_EQ(header["recording"], "srx-cmd-line session");
    EXPECT_EQ(header["program"], "test");
    EXPECT_EQ(header["bridge"]["serial"], "EMU0001");
    EXPECT_EQ(header["bridge"]["path"], "1-1");
    uint8_t frame[kFrameSize] = {};
    FrameRecord request = makeRequest(CommandCode::GetVariable, 0x1234);
    request.payload[0] = 5;
    encodeFrame(request, frame, kFrameSize);
    uint32_t moved = 0;
    recorder.transferWrite(frame, kFrameSize, true, 500, moved);
    written = outputLines(readText(path));
    ASSERT_EQ(written.size(), 4u);
    const Json line = Json::parse(written[3]);
    EXPECT_EQ(line["dir"], "write");
    EXPECT_EQ(line["command"], "GetVariable");
    EXPECT_EQ(line["seq"], 0x1234);
    EXPECT_EQ(line["bytes"], hexString(frame, kFrameSize));
    EXPECT_EQ(line["payload"], "05" + std::string(94, '0'));
}

// A link another user planted in a shared folder is not followed; /dev/null is written in place.
TEST(SessionRecording, FollowsTheRulesOfEveryFileTheProgramWrites) {
    TempDir dir;
    sim::SimulatedSystem system;
    RecordingBridge recorder(system.bridge, system.clock.time);
    std::string error;
    EXPECT_TRUE(recorder.create("/dev/null", {{"program", "test"}}, error)) << error;
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_FALSE(recorder.create(dir.path(), {{"program", "test"}}, error));
    EXPECT_EQ(error, "it is a folder, not a file");
    if (geteuid() != 0) {
        return;  // planting another user's link needs root
    }
    PlantedLink planted;
    ASSERT_TRUE(plantForeignLink(dir, "session.jsonl", planted));
    EXPECT_FALSE(recorder.create(planted.link, {{"program", "test"}}, error));
    EXPECT_EQ(readText(planted.target), "root's");
    ASSERT_EQ(stat(planted.target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SessionRecording, AFileThatCannotBeCreatedFailsTheRunBeforeAnythingIsSent) {
    TempDir dir;
    sim::SimulatedSystem system;
    sim::SessionFiles files;
    files.record = dir.file("missing/session.jsonl");
    const sim::RunResult text =
        sim::runProgramWith(system.bridge, {"-g", "5"}, "", "", false, files);
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_NE(text.out.find("The session cannot be recorded to " + files.record +
                            ": No such file or directory; name a file that can be written in "
                            "SRX_RECORD"),
              std::string::npos)
        << text.out;
    const sim::RunResult json = sim::runProgramWith(system.bridge, {"-json-mode"},
                                                    R"({"cmd":"status_get"})", "", false, files);
    EXPECT_EQ(json.out, "{\"error_code\":\"connection-error\",\"success\":false}\n");
    EXPECT_NE(json.err.find("The session cannot be recorded to "), std::string::npos);
    EXPECT_TRUE(system.controller.received().empty());
}

TEST(SessionReplay, TheSimulatorAndAReplayTogetherAreRefusedAndMockIgnoresBoth) {
    TempDir dir;
    const std::string recording = recordOf({"-g", "5"}, "", dir);
    sim::UnreachableBridge bridge;
    sim::SessionFiles files;
    files.replay = recording;
    files.simulatorState = dir.file("state.json");
    const sim::RunResult both = sim::runProgramWith(bridge, {"-g", "5"}, "", "", false, files);
    EXPECT_EQ(both.exitCode, 3);
    EXPECT_NE(both.out.find("SRX_REPLAY and SRX_SIMULATOR both name what stands for the bridge; "
                            "unset one of them"),
              std::string::npos)
        << both.out;
    EXPECT_EQ(bridge.calls, 0);

    // -mock sends nothing: it neither replays nor records, whatever the files are.
    files.replay = dir.file("none.jsonl");
    files.record = dir.file("missing/session.jsonl");
    const sim::RunResult mock =
        sim::runProgramWith(bridge, {"-mock", "-g", "5"}, "", "", false, files);
    EXPECT_EQ(mock.exitCode, 0) << mock.out;
    EXPECT_EQ(mock.out.find("recording"), std::string::npos) << mock.out;
    EXPECT_EQ(bridge.calls, 0);
}

}  // namespace
}  // namespace srx
