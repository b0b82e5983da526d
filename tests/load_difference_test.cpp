// -cfg-load writes only what differs from what the controller holds, reads back what it wrote,
// and always commits; the identity is read once a run; a configuration no controller could hold
// is refused before the bridge is opened. Judged by what the simulated controller holds and by
// what it received.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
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

// The identity (parameters version, revisions, serial numbers) is asked once a run, by a load
// and by "controller_cfg_set" alike.
TEST_F(LoadDifference, TheIdentityIsReadOnceARun) {
    const auto expectOnce = [this](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(system.controller.count(CommandCode::GetParametersRevision), 1);
        EXPECT_EQ(system.controller.count(CommandCode::GetRevision), 2 + 2 * kSensors);
        EXPECT_EQ(system.controller.count(CommandCode::GetSerialNumber), 1 + kSensors);
    };
    ASSERT_EQ(load([](Json& j) { j["barrier_length"] = 4000; }).exitCode, 0);
    expectOnce("-cfg-load");

    Json request = {{"cmd", "controller_cfg_set"}, {"params", saved}};
    request["params"]["barrier_length"] = 4100;
    system.controller.clearReceived();
    const sim::RunResult set = system.run({"-json-mode"}, request.dump());
    ASSERT_NE(set.out.find("\"success\":true"), std::string::npos) << set.out << set.err;
    expectOnce("controller_cfg_set");
    EXPECT_EQ(system.controller.variables[14], 4100u);
}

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

// A value no controller could hold is refused before the bridge is opened: nothing is sent.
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
