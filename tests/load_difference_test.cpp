// -cfg-load writes only what differs from what the controller holds, reads back what it wrote,
// and always commits; the identity is read once a run; a configuration no controller could hold
// is refused before the bridge is opened. Judged by what the simulated controller holds and by
// what it received.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "harness/ActionFloors.h"
#include "harness/SimulatedSystem.h"
#include "link/Frame.h"

namespace srx {
namespace {

using Json = nlohmann::json;
using testing_files::TempDir;

constexpr int kSensors = 6;

bool said(const sim::RunResult& r, const std::string& part) {
    for (const std::string& line : sim::logMessages(r.out + r.err)) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The variable indices of the SetVariable requests the controller received, in order.
std::vector<uint8_t> writtenIndices(const sim::SimulatedController& controller) {
    std::vector<uint8_t> indices;
    for (const sim::SimulatedController::Received& r : controller.received()) {
        if (r.frame.code == static_cast<uint8_t>(CommandCode::SetVariable)) {
            indices.push_back(r.frame.payload[0]);
        }
    }
    return indices;
}

// Whether a GetVariable of index came after the last SetVariable of it.
bool readBackAfterWrite(const sim::SimulatedController& controller, uint8_t index) {
    bool written = false;
    bool readAfter = false;
    for (const sim::SimulatedController::Received& r : controller.received()) {
        if (r.frame.payload[0] != index) {
            continue;
        }
        if (r.frame.code == static_cast<uint8_t>(CommandCode::SetVariable)) {
            written = true;
            readAfter = false;
        } else if (written && r.frame.code == static_cast<uint8_t>(CommandCode::GetVariable)) {
            readAfter = true;
        }
    }
    return readAfter;
}

// How often each variable was read before the first write.
std::map<uint8_t, int> readsBeforeWrites(const sim::SimulatedController& controller) {
    std::map<uint8_t, int> reads;
    for (const sim::SimulatedController::Received& r : controller.received()) {
        if (r.frame.code == static_cast<uint8_t>(CommandCode::SetVariable)) {
            break;
        }
        if (r.frame.code == static_cast<uint8_t>(CommandCode::GetVariable)) {
            ++reads[r.frame.payload[0]];
        }
    }
    return reads;
}

std::map<uint8_t, int> eachOnce(const std::vector<uint8_t>& indices) {
    std::map<uint8_t, int> once;
    for (uint8_t index : indices) {
        once[index] = 1;
    }
    return once;
}

class LoadDifference : public ::testing::Test {
  protected:
    void SetUp() override {
        system.controller.installConfiguration(kSensors, 5);
        file = dir.file("approved.json");
        ASSERT_EQ(system.run({"-cfg-save", file}).exitCode, 0);
        saved = Json::parse(testing_files::readText(file));
        system.controller.clearReceived();
    }
    // The saved file with change applied, then loaded; what the controller received is counted
    // from the load alone.
    sim::RunResult load(const std::function<void(Json&)>& change, const char* name = "Bench-7") {
        Json edited = saved;
        change(edited);
        testing_files::writeText(file, edited.dump(2));
        system.controller.clearReceived();
        return system.run({"-cfg-load", file, "-cfg-name", name});
    }
    sim::SimulatedSystem system;
    TempDir dir;
    std::string file;
    Json saved;
};

TEST_F(LoadDifference, TheSameFileWritesNothingAndStillCommitsWithItsName) {
    const auto before = system.controller.variables;
    const size_t commits = system.controller.configurationLog.size();
    const sim::RunResult r = load([](Json&) {}, "Same-PC");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 0);
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 1);
    EXPECT_EQ(system.controller.count(CommandCode::FixAngle), 2);
    EXPECT_EQ(system.controller.variables, before);
    ASSERT_EQ(system.controller.configurationLog.size(), commits + 1);
    EXPECT_EQ(system.controller.configurationLog.back().name, "Same-PC");
    EXPECT_EQ(system.controller.angleFixes, 2);
    EXPECT_TRUE(said(r, "changes no setting: the controller holds it already")) << r.out;
}

// One key changed: its variables alone are written (a shared slot variable keeps the other
// sensors' fields), read back after the write, then committed and the angles fixed.
struct OneKey {
    const char* name;
    std::function<void(Json&)> change;
    std::vector<uint8_t> indices;  // the variables written, in order
};

class LoadOneChangedKey : public LoadDifference, public ::testing::WithParamInterface<OneKey> {};

TEST_P(LoadOneChangedKey, WritesItsVariableAloneAndReadsItBack) {
    const OneKey& c = GetParam();
    auto expected = system.controller.variables;
    const sim::RunResult r = load(c.change);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(writtenIndices(system.controller), c.indices);
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 1);
    EXPECT_EQ(system.controller.count(CommandCode::FixAngle), 2);
    // Every other variable is as it was; those written hold what a full save now reports.
    for (uint8_t index : c.indices) {
        EXPECT_TRUE(readBackAfterWrite(system.controller, index)) << int(index);
        const uint32_t now = system.controller.variables[index];
        EXPECT_NE(now, expected[index]) << int(index);
        expected[index] = now;
    }
    EXPECT_EQ(system.controller.variables, expected);
    const std::string after = dir.file("after.json");
    ASSERT_EQ(system.run({"-cfg-save", after}).exitCode, 0);
    Json wanted = saved;
    c.change(wanted);
    EXPECT_EQ(Json::parse(testing_files::readText(after)), wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LoadOneChangedKey,
    ::testing::Values(
        OneKey{"barrierLength",
               [](Json& j) { j["barrier_length"] = j["barrier_length"].get<uint32_t>() + 100; },
               {14}},
        OneKey{"sensor3Height", [](Json& j) { j["sensors"][2]["height"] = 2000; }, {46}},
        OneKey{"sensor5Tilt", [](Json& j) { j["sensors"][4]["tilt"] = -30; }, {48}},
        OneKey{"restartSensitivity",
               // Each sensor's field-of-view slot holds a copy of it.
               [](Json& j) { j["restart_sensitivity"] = "very-high"; },
               {17, 45}}),
    [](const ::testing::TestParamInfo<OneKey>& info) { return info.param.name; });

// A load asks what its plan needs and no more: the parameters version and the controller's
// serial number once, no revision or sensor serial number, each variable once (also one that
// several sensors share). "controller_cfg_set", whose reply is the configuration read, asks the
// identity once.
TEST_F(LoadDifference, ALoadAsksEachVariableOnceAndNoIdentityButTheController) {
    ASSERT_EQ(load([](Json& j) { j["barrier_length"] = 4000; }).exitCode, 0);
    EXPECT_EQ(system.controller.count(CommandCode::GetParametersRevision), 1);
    EXPECT_EQ(system.controller.count(CommandCode::GetRevision), 0);
    EXPECT_EQ(system.controller.count(CommandCode::GetSerialNumber), 1);
    // Every variable an apply of a six-sensor file writes, and the session check's flag.
    std::map<uint8_t, int> once = eachOnce(sim::writtenVariables(5, kSensors));
    once[33] = 1;
    EXPECT_EQ(readsBeforeWrites(system.controller), once);

    // Told to take another controller's file, the load does not ask who the controller is.
    system.controller.clearReceived();
    Json edited = saved;
    edited["barrier_length"] = 4050;
    testing_files::writeText(file, edited.dump(2));
    ASSERT_EQ(system.run({"-cfg-load", file, "-other-controller"}).exitCode, 0);
    EXPECT_EQ(system.controller.count(CommandCode::GetSerialNumber), 0);
    EXPECT_EQ(system.controller.variables[14], 4050u);

    Json request = {{"cmd", "controller_cfg_set"}, {"params", saved}};
    request["params"]["barrier_length"] = 4100;
    system.controller.clearReceived();
    const sim::RunResult set = system.run({"-json-mode"}, request.dump());
    ASSERT_NE(set.out.find("\"success\":true"), std::string::npos) << set.out << set.err;
    EXPECT_EQ(system.controller.count(CommandCode::GetParametersRevision), 1);
    EXPECT_EQ(system.controller.count(CommandCode::GetRevision), 2 + 2 * kSensors);
    EXPECT_EQ(system.controller.count(CommandCode::GetSerialNumber), 1 + kSensors);
    EXPECT_EQ(system.controller.variables[14], 4100u);
}

// A comparison asks who every device is, and each variable an apply of the file writes once;
// with -all also the one of the settings only a read shows.
TEST_F(LoadDifference, ADiffAsksEveryIdentityAndEachVariableOnce) {
    const sim::RunResult r = system.run({"-cfg-diff", file});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(system.controller.count(CommandCode::GetParametersRevision), 1);
    EXPECT_EQ(system.controller.count(CommandCode::GetRevision), 2 + 2 * kSensors);
    EXPECT_EQ(system.controller.count(CommandCode::GetSerialNumber), 1 + kSensors);
    EXPECT_EQ(readsBeforeWrites(system.controller), eachOnce(sim::writtenVariables(5, kSensors)));

    system.controller.definePassword("pw");  // "password_set" is only read
    system.controller.clearReceived();
    const sim::RunResult all = system.run({"-cfg-diff", file, "-all"});
    EXPECT_EQ(all.exitCode, 4) << all.out;
    EXPECT_NE(all.out.find("\"password_set\": in file false, in controller true"),
              std::string::npos)
        << all.out;
    std::map<uint8_t, int> withFlag = eachOnce(sim::writtenVariables(5, kSensors));
    withFlag[33] = 1;
    EXPECT_EQ(readsBeforeWrites(system.controller), withFlag);
}

// The controller lists other sensors than the file: the load names each sensor only one side
// lists, writes what differs, and the controller then holds the file.
struct OtherSensors {
    const char* name;
    int controllerSensors;  // as variable 12 says before the load
    int fileSensors;
    std::vector<std::string> lines;
};

class LoadOtherSensors : public LoadDifference,
                         public ::testing::WithParamInterface<OtherSensors> {};

TEST_P(LoadOtherSensors, NamesThemAndLeavesTheControllerHoldingTheFile) {
    const OtherSensors& c = GetParam();
    system.controller.variables[12] = static_cast<uint32_t>(c.controllerSensors);
    const sim::RunResult r = load([&c](Json& j) {
        j["num_sensors"] = c.fileSensors;
        j["sensors"].erase(j["sensors"].begin() + c.fileSensors, j["sensors"].end());
    });
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(said(r, line)) << line << "\n" << r.out;
    }
    EXPECT_EQ(writtenIndices(system.controller), std::vector<uint8_t>{12});
    const std::string after = dir.file("after.json");
    ASSERT_EQ(system.run({"-cfg-save", after}).exitCode, 0);
    Json wanted = saved;
    wanted["num_sensors"] = c.fileSensors;
    wanted["sensors"].erase(wanted["sensors"].begin() + c.fileSensors, wanted["sensors"].end());
    EXPECT_EQ(Json::parse(testing_files::readText(after)), wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, LoadOtherSensors,
    ::testing::Values(OtherSensors{"fileHasFewer",
                                   kSensors,
                                   2,
                                   {"sensor 3 \"id\": to none, in controller 3",
                                    "sensor 6 \"id\": to none, in controller 6",
                                    "\"num_sensors\": to 2, in controller 6"}},
                      OtherSensors{"controllerListsFewer",
                                   4,
                                   kSensors,
                                   {"sensor 5 \"id\": to 5, in controller none",
                                    "sensor 6 \"id\": to 6, in controller none",
                                    "\"num_sensors\": to 6, in controller 4"}}),
    [](const ::testing::TestParamInfo<OtherSensors>& info) { return info.param.name; });

// A write the controller acknowledged and did not keep is found by the read-back: the load
// fails as not kept and nothing is committed.
TEST_F(LoadDifference, AReadBackThatDiffersFailsAsNotKeptBeforeTheCommit) {
    system.controller.keptVariables[14] = 1234;
    const size_t commits = system.controller.configurationLog.size();
    const sim::RunResult r = load([](Json& j) { j["barrier_length"] = 4000; });
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_EQ(system.controller.variables[14], 1234u);
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 0);
    EXPECT_EQ(system.controller.configurationLog.size(), commits);
    EXPECT_TRUE(said(r,
                     "Configuration not held: \"barrier_length\" was sent as 4000, the "
                     "controller holds 1234"))
        << r.out;
    EXPECT_TRUE(said(r, "Nothing was committed: the 1 variable(s) written stay in the controller"))
        << r.out;
}

// A write whose every answer is lost is settled by reading the variable, as for every change:
// carried out, it counts as written and is not sent again; not carried out, the load fails
// before its commit.
TEST_F(LoadDifference, ALostWriteAnswerIsSettledByTheVariable) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
        system.controller.addFault(CommandCode::SetVariable, attempt, sim::Fault::NoReply);
    }
    sim::RunResult r = load([](Json& j) { j["barrier_length"] = 4000; });
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(system.controller.variables[14], 4000u);
    EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 3);  // one write's attempts
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 1);

    sim::SimulatedSystem lost;
    lost.controller.installConfiguration(kSensors, 5);
    const auto before = lost.controller.variables;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        lost.controller.addFault(CommandCode::SetVariable, attempt, sim::Fault::LostRequest);
    }
    r = lost.run({"-cfg-load", file});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_EQ(lost.controller.variables, before);
    EXPECT_EQ(lost.controller.count(CommandCode::Commit), 0);
}

// A load the link or the controller stops says at level 0 what it left in the controller and
// what to do, whether it had written nothing, some or all of what differs, or only the commit
// was left.
struct StoppedLoad {
    const char* name;
    std::function<void(sim::SimulatedController&)> arrange;
    std::function<void(Json&)> change;
    std::vector<std::string> lines;  // parts of the level-0 lines
    int writesKept;                  // SetVariables the controller carried out
};

class LoadStopped : public LoadDifference, public ::testing::WithParamInterface<StoppedLoad> {};

TEST_P(LoadStopped, SaysWhatItLeftAndWhatToDo) {
    const StoppedLoad& c = GetParam();
    const auto before = system.controller.variables;
    const size_t commits = system.controller.configurationLog.size();
    c.arrange(system.controller);
    const sim::RunResult r = load(c.change);
    EXPECT_EQ(r.exitCode, 3) << r.out;
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(said(r, line)) << line << "\n" << r.out;
    }
    EXPECT_EQ(system.controller.configurationLog.size(), commits);
    int changed = 0;
    for (const auto& v : system.controller.variables) {
        changed += before.at(v.first) != v.second ? 1 : 0;
    }
    EXPECT_EQ(changed, c.writesKept);
}

void everyAttempt(sim::SimulatedController& s, CommandCode code, sim::Fault fault, int first = 1) {
    for (int attempt = first; attempt < first + 3; ++attempt) {
        s.addFault(code, attempt, fault);
    }
}

void threeKeys(Json& j) {
    j["barrier_length"] = 4000;
    j["restart_timeout"] = 9;
    j["sensors"][2]["x"] = 3610;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoadStopped,
    ::testing::Values(
        StoppedLoad{"firstWriteLost",
                    [](sim::SimulatedController& s) {
                        everyAttempt(s, CommandCode::SetVariable, sim::Fault::LostRequest);
                    },
                    threeKeys,
                    {"The configuration was not applied (the controller did not answer command 2 "
                     "(SetVariable) in 3 attempts",
                     "nothing was written or committed, and the controller holds what it held "
                     "before; check the bridge, its cable and the controller's power, then run "
                     "the same configuration again"},
                    0},
        StoppedLoad{"firstWriteRefused",
                    [](sim::SimulatedController& s) {
                        everyAttempt(s, CommandCode::SetVariable, sim::Fault::WrongReplyCode);
                    },
                    threeKeys,
                    {"The configuration was not applied (the controller refused command 2",
                     "the controller refused it: run the same configuration again once that is "
                     "settled"},
                    0},
        StoppedLoad{"secondWriteLost",
                    [](sim::SimulatedController& s) {
                        everyAttempt(s, CommandCode::SetVariable, sim::Fault::LostRequest, 2);
                    },
                    threeKeys,
                    {"The configuration was applied only in part (the controller did not answer "
                     "command 2 (SetVariable) in 3 attempts",
                     "1 variable(s) were written and not committed"},
                    1},
        StoppedLoad{"commitRefusedAfterWrites",
                    [](sim::SimulatedController& s) {
                        everyAttempt(s, CommandCode::Commit, sim::Fault::WrongReplyCode);
                    },
                    threeKeys,
                    {"Cannot commit variables",
                     "The configuration was applied only in part (the controller refused command "
                     "3 (Commit)",
                     "3 variable(s) were written and not committed"},
                    3},
        StoppedLoad{"commitRefusedOfTheSameFile",
                    [](sim::SimulatedController& s) {
                        everyAttempt(s, CommandCode::Commit, sim::Fault::WrongReplyCode);
                    },
                    [](Json&) {},
                    {"The configuration was not committed (the controller refused command 3 "
                     "(Commit)",
                     "the controller holds every setting of it already, no variable was written, "
                     "and no commit carries its name; the controller refused it"},
                    0}),
    [](const ::testing::TestParamInfo<StoppedLoad>& info) { return info.param.name; });

// A controller with a password whose session state cannot be read would refuse every change
// outside a session: nothing is written, by -cfg-load, -c and "controller_cfg_set" alike.
// A sensor that does not answer who it is is not known to be another: the comparison fails, on
// the command line and for a host, where a sensor the controller says holds no ID is "n.a.".
TEST_F(LoadDifference, ADiffOfASensorThatDidNotAnswerFails) {
    // After the save's seven, the controller's serial number, sensor 1's, then every attempt of
    // sensor 2's.
    everyAttempt(system.controller, CommandCode::GetSerialNumber, sim::Fault::NoReply, 7 + 3);
    const sim::RunResult r = system.run({"-cfg-diff", file});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(said(r,
                     "Sensor 2 did not say who it is (the controller did not answer command 14 "
                     "(GetSerialNumber) in 3 attempts): whether it is the sensor compared "
                     "with cannot be told; check the link and run it again"))
        << r.out;
    EXPECT_EQ(r.out.find("identity sensor 2"), std::string::npos) << r.out;

    // The diff asked five.
    everyAttempt(system.controller, CommandCode::GetSerialNumber, sim::Fault::NoReply, 12 + 3);
    system.controller.clearReceived();
    const Json request = {{"cmd", "controller_cfg_diff"}, {"id", 1}, {"params", saved}};
    const Json reply =
        Json::parse(sim::outputLines(system.run({"-json-mode"}, request.dump()).out).back());
    EXPECT_EQ(reply["success"], false) << reply;
    EXPECT_EQ(reply["error_code"], "get-configuration-error") << reply;
    EXPECT_EQ(reply["reason"], "no-reply") << reply;
}

// Refused, but not as an ID no sensor holds: not known to be another sensor either.
TEST_F(LoadDifference, ADiffOfASensorRefusedForAnotherReasonFails) {
    // After the save's fourteen, the controller's two and sensor 1's: sensor 2's firmware, each
    // of its six attempts.
    for (int n = 14 + 4 + 1; n <= 14 + 4 + 6; ++n) {
        system.controller.addFault(CommandCode::GetRevision, n,
                                   sim::FaultSpec{sim::Fault::WrongReplyCode, 3, 0});
    }
    const sim::RunResult r = system.run({"-cfg-diff", file});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(said(r, "Sensor 2 did not say who it is")) << r.out;
    EXPECT_EQ(r.out.find("identity sensor 2"), std::string::npos) << r.out;
}

TEST_F(LoadDifference, AnUnreadableSessionStateOfAPasswordedControllerStopsBeforeAnyWrite) {
    system.controller.definePassword("pw");
    system.controller.variables[33] = 1;
    const auto before = system.controller.variables;
    const std::string line =
        "The controller's session state could not be read (the controller "
        "did not answer command 22 (GetSessionState) in 3 attempts) and it "
        "has a password, so whether it takes changes is not known; ";
    everyAttempt(system.controller, CommandCode::GetSessionState, sim::Fault::NoReply);
    sim::RunResult r = load(threeKeys);
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(said(r, line + "nothing was read or written")) << r.out;
    // Not known is no refusal: the reason is the link's, as for the set below.
    EXPECT_TRUE(said(r, "Reason: no-reply")) << r.out;
    EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 0);
    EXPECT_EQ(system.controller.count(CommandCode::GetSessionState), 3);

    everyAttempt(system.controller, CommandCode::GetSessionState, sim::Fault::NoReply, 4);
    system.controller.clearReceived();
    r = system.run({"-c"});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(said(r, line + "nothing was committed")) << r.out;
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 0);

    everyAttempt(system.controller, CommandCode::GetSessionState, sim::Fault::NoReply, 7);
    Json request = {{"cmd", "controller_cfg_set"}, {"id", 1}, {"params", saved}};
    threeKeys(request["params"]);
    system.controller.clearReceived();
    r = system.run({"-json-mode"}, request.dump());
    EXPECT_NE(r.out.find("\"reason\":\"no-reply\""), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(said(r, line + "nothing was written")) << r.err;
    EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 0);
    EXPECT_EQ(system.controller.variables, before);
}

// The password flag unread by the session check, and no session: the read the load plans from
// finds the flag, and nothing is written.
TEST_F(LoadDifference, AFlagTheSessionCheckCouldNotReadIsTakenFromTheRead) {
    // Its own controller, whose first variable read is the load's read of the flag.
    sim::SimulatedSystem locked;
    locked.controller.installConfiguration(kSensors, 5);
    locked.controller.definePassword("pw");
    locked.controller.variables[33] = 1;
    const auto before = locked.controller.variables;
    everyAttempt(locked.controller, CommandCode::GetVariable, sim::Fault::NoReply);
    Json edited = saved;
    threeKeys(edited);
    testing_files::writeText(file, edited.dump(2));
    const sim::RunResult r = locked.run({"-cfg-load", file});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(said(r,
                     "The controller has a password and takes changes only in a session: give "
                     "the password with -password, or in the request's \"password\"; nothing "
                     "was written"))
        << r.out;
    EXPECT_TRUE(said(r, "Reason: session-refused")) << r.out;
    EXPECT_EQ(locked.controller.count(CommandCode::SetVariable), 0);
    EXPECT_EQ(locked.controller.variables, before);
}

// "controller_cfg_set" plans as -cfg-load does: one read of the whole configuration, only the
// variables that differ written and read back, always a commit; its reply, built from that read
// and the read-back, is what a read of the controller shows afterwards.
TEST_F(LoadDifference, AConfigurationSetWritesOnlyWhatDiffersAndRepliesWhatAReadShows) {
    struct SetCase {
        const char* name;
        std::function<void(Json&)> change;
        int written;
    };
    const std::vector<SetCase> cases = {
        {"theSame", [](Json&) {}, 0},
        {"barrierLength",
         [](Json& j) { j["barrier_length"] = j["barrier_length"].get<uint32_t>() + 100; }, 1},
        {"sensor3Height", [](Json& j) { j["sensors"][2]["height"] = 2000; }, 1},
        {"restartSensitivity", [](Json& j) { j["restart_sensitivity"] = "very-high"; }, 2},
        {"threeKeys", threeKeys, 3},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Json request = {{"cmd", "controller_cfg_set"}, {"id", 1}, {"params", saved}};
        c.change(request["params"]);
        request["params"]["cfg_pc_name"] = "host-7";
        const size_t commits = system.controller.configurationLog.size();
        system.controller.clearReceived();
        const sim::RunResult set = system.run({"-json-mode"}, request.dump());
        const Json reply = Json::parse(sim::outputLines(set.out).back());
        ASSERT_EQ(reply["success"], true) << set.out << set.err;
        EXPECT_EQ(system.controller.count(CommandCode::SetVariable), c.written);
        EXPECT_EQ(system.controller.count(CommandCode::Commit), 1);
        EXPECT_EQ(system.controller.configurationLog.size(), commits + 1);
        EXPECT_EQ(system.controller.configurationLog.back().name, "host-7");
        const int setReads = system.controller.count(CommandCode::GetVariable);

        system.controller.clearReceived();
        const sim::RunResult get =
            system.run({"-json-mode"}, R"({"cmd":"controller_cfg_get","id":1})");
        Json read = Json::parse(sim::outputLines(get.out).back());
        ASSERT_EQ(read["success"], true) << get.out;
        // The password flag, one whole read, then each variable written read back once.
        EXPECT_EQ(setReads, 1 + system.controller.count(CommandCode::GetVariable) + c.written);
        // A read reports fixed texts where the set reports its commit.
        read["params"]["checksum"] = reply["config-hash"];
        read["params"]["cfg_pc_name"] = "host-7";
        EXPECT_EQ(reply["params"].dump(), read["params"].dump());
        Json expected = saved;
        c.change(expected);
        for (const char* reported : {"checksum", "cfg_pc_name"}) {
            expected[reported] = read["params"][reported];
        }
        EXPECT_EQ(read["params"], expected);
        saved = expected;  // the next case starts from what the controller now holds
    }
}

// A value no controller could hold is refused before the bridge is opened: nothing is sent.
// A save keeps the read's "n.a." for a sensor that did not answer who it is, and says that it is a
// lost answer, not an absent sensor: compared later, the file would name another sensor.
TEST(SaveOfAnUnansweredSensor, SaysItsNotAvailableIsALostAnswer) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(3, 5);
    TempDir dir;
    // The controller's serial number, sensor 1's, then every attempt of sensor 2's.
    everyAttempt(system.controller, CommandCode::GetSerialNumber, sim::Fault::NoReply, 3);
    const sim::RunResult lost = system.run({"-cfg-save", dir.file("lost.json")});
    EXPECT_EQ(lost.exitCode, 0) << lost.out;
    EXPECT_TRUE(said(lost,
                     "Sensor(s) 2 did not answer who they are (a lost answer, not a sensor "
                     "the controller says is absent)"))
        << lost.out;
    // A sensor the controller says holds no ID is absent: nothing to say.
    system.controller.sensors[3].assigned = false;
    const sim::RunResult absent = system.run({"-cfg-save", dir.file("absent.json")});
    EXPECT_EQ(absent.exitCode, 0) << absent.out;
    EXPECT_FALSE(said(absent, "did not answer who they are")) << absent.out;
}

TEST(RefusedConfigurationSet, SendsNothing) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    Json request = {{"cmd", "controller_cfg_set"},
                    {"id", 7},
                    {"params", Json::parse(sim::oneSensorConfiguration("host"))}};
    request["params"]["sensors"][0]["fov"] = 75;
    const sim::RunResult r = system.run({"-json-mode"}, request.dump());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(sim::outputLines(r.out).back(),
              R"({"error_code":"set-configuration-error","id":7,"reason":"value-refused",)"
              R"("success":false})");
    EXPECT_EQ(system.usb.transferCount, 0u);
    EXPECT_TRUE(system.controller.received().empty());
    EXPECT_TRUE(said(r, "nothing was sent")) << r.err;
}

}  // namespace
}  // namespace srx
