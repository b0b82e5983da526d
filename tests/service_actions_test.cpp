#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using sim::Fault;
using sim::SimulatedController;

// Both replies are matched byte for byte, spelling and the two newlines included, so a change to
// the program's wording has to be made here too.
const std::string kSuccess = "Operation succedeed!\n\n";
const std::string kFailure = "Operation failed!\n\n";

// The final reply is the text right before its own "Output" log line.
bool endsWith(const std::string& text, const std::string& reply) {
    // A search and not a suffix test, because the log line that follows the reply starts with
    // "[Time " and continues with text that differs between runs.
    return text.find(reply + "[Time ") != std::string::npos;
}

// Compares whole messages, so "Variable 5 is 42" is not satisfied by "Variable 5 is 421".
bool hasLine(const sim::RunResult& r, const std::string& line) {
    const auto lines = sim::logMessages(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The action against the simulated controller (through the CP2130 model), and in mock mode.
struct ActionCase {
    // Becomes part of the generated test name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // Null for rows that only read; the log line then carries the proof alone.
    std::function<bool(const SimulatedController&)> controllerChanged;
    std::string line;   // a line the run must log against the controller
    bool mockSucceeds;  // actions without a mock branch fail cleanly in mock mode
};

class ServiceAction : public ::testing::TestWithParam<ActionCase> {};

// Checks a row from three sides: the reply and exit code, the state left in the controller, and
// the line logged on the way.
TEST_P(ServiceAction, RunsAgainstTheController) {
    const ActionCase& c = GetParam();
    sim::SimulatedSystem system;
    // Seeds for the reading rows: "-g 5" must report 42, and "-gsn 2" must report AB123, the text
    // form of 8587387. The "sn" row checks the same pair in the other direction.
    system.controller.variables[5] = 42;
    system.controller.serials[2] = 8587387;
    const sim::RunResult r = system.run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(endsWith(r.out, kSuccess)) << r.out;
    if (c.controllerChanged) {
        EXPECT_TRUE(c.controllerChanged(system.controller));
    }
    EXPECT_TRUE(hasLine(r, c.line)) << r.out;
    // A run can give the right reply and still have left violations in the USB model, so they are
    // checked separately.
    EXPECT_TRUE(system.usb.violations.empty());
}

TEST_P(ServiceAction, MockModeNeverOpensTheLink) {
    const ActionCase& c = GetParam();
    sim::SimulatedSystem system;
    std::vector<std::string> args = c.args;
    args.push_back("-mock");
    const sim::RunResult r = system.run(args);
    EXPECT_EQ(r.exitCode, c.mockSucceeds ? 0 : 3);
    EXPECT_TRUE(endsWith(r.out, c.mockSucceeds ? kSuccess : kFailure)) << r.out;
    // What -mock cannot stand in for is said, not only failed.
    EXPECT_EQ(r.out.find("needs a controller") != std::string::npos, !c.mockSucceeds) << r.out;
    // Nothing was sent: no answer came, as for every action -mock does not stand in for.
    EXPECT_EQ(hasLine(r, "Reason: no-reply"), !c.mockSucceeds) << r.out;
    EXPECT_TRUE(system.usb.transfers.empty());
    EXPECT_EQ(system.usb.opens, 0);
    EXPECT_TRUE(system.controller.received().empty());
}

// To add an action, add a row; both tests above pick it up. The lambda at the end turns the row's
// name into the test name. In the "s" row, -1 must arrive as 0xFFFFFFFF, since the variable holds
// 32 unsigned bits.
INSTANTIATE_TEST_SUITE_P(
    Actions, ServiceAction,
    ::testing::Values(
        ActionCase{"s",
                   {"-s", "3", "-1"},
                   [](const SimulatedController& s) { return s.variables.at(3) == 0xFFFFFFFFu; },
                   "Variable 3 set with -1",
                   true},
        ActionCase{"g", {"-g", "5"}, nullptr, "Variable 5 is 42", true},
        ActionCase{"c",
                   {"-c"},
                   [](const SimulatedController& s) {
                       // A commit has two further effects: two angle fixes, and one configuration
                       // log entry under the name "command-line".
                       return s.angleFixes == 2 && s.configurationLog.size() == 1 &&
                              s.configurationLog[0].name == "command-line";
                   },
                   "Fix angle ok",
                   true},
        ActionCase{"f",
                   {"-f"},
                   [](const SimulatedController& s) { return s.logFormats == 1; },
                   "Format success!!",
                   false},
        ActionCase{"st",
                   {"-st", "5", "1"},
                   [](const SimulatedController& s) {
                       // A fault for the sensors travels with the high bit set: 5 becomes 0x80 + 5
                       // = 0x85. The "ct" row sends the same 5 to the controller without that bit.
                       return s.injectedFaults.at(0) == std::make_pair<uint8_t, uint32_t>(0x85, 1);
                   },
                   "Test fault 5 set on the sensors with 1",
                   false},
        ActionCase{"ct",
                   {"-ct", "5", "1"},
                   [](const SimulatedController& s) {
                       // Here the fault number arrives unchanged, which is what separates a
                       // controller fault from a sensor fault in the recorded pair.
                       return s.injectedFaults.at(0) == std::make_pair<uint8_t, uint32_t>(5, 1);
                   },
                   "Test fault 5 set on the controller with 1",
                   false},
        ActionCase{"sn",
                   {"-sn", "3", "AB123"},
                   [](const SimulatedController& s) { return s.serials.at(3) == 8587387u; },
                   "Node ID 3 set with serial number AB123",
                   false},
        ActionCase{"gsn", {"-gsn", "2"}, nullptr, "Serial number of node ID 2 is AB123", false},
        ActionCase{"bg", {"-bg", "2", "unused"}, nullptr, "Variable 2 is 0", false},
        ActionCase{"spwd",
                   {"-spwd", "fresh"},
                   [](const SimulatedController& s) { return s.password == "fresh"; },
                   "Set password result 0",
                   true},
        ActionCase{"ss",
                   {"-ss", "1", "2", "3"},
                   [](const SimulatedController& s) { return s.sensors[1].variables.at(2) == 3u; },
                   "Node ID 1 Variable 2 set with 3",
                   true},
        ActionCase{"gs", {"-gs", "1", "2"}, nullptr, "Node ID 1 Variable 2 is 0", true},
        ActionCase{
            "grev", {"-grev", "0", "1"}, nullptr, "Controller firmware revision is 2.5", true},
        ActionCase{"gprev", {"-gprev"}, nullptr, "Controller parameters revision is 9029", true},
        ActionCase{"blink",
                   {"-blink", "2"},
                   [](const SimulatedController& s) { return s.sensors[2].blinks == 1; },
                   "Blink LED request ok",
                   true},
        ActionCase{"astatus", {"-astatus", "1"}, nullptr, "Node ID 1 status is NORMAL STATE", true},
        ActionCase{"fa",
                   {"-fa"},
                   [](const SimulatedController& s) { return s.angleFixes == 1; },
                   "Fix angle ok",
                   true},
        ActionCase{"sds",
                   {"-sds", "6"},
                   [](const SimulatedController& s) { return s.sensors[6].defaultsRestored == 1; },
                   "Set default ok",
                   true},
        ActionCase{"sdnc",
                   {"-sdnc"},
                   [](const SimulatedController& s) { return s.defaultsRestored == 1; },
                   "Set default success!!",
                   false},
        ActionCase{"gmuting", {"-gmuting", "7"}, nullptr, "Variable 7 is 0", true}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return info.param.name; });

// The silent controller still records what it receives, so the count of 3 shows that a request is
// sent three times in total before the operation gives up.
TEST(ServiceActions, FailedOperationGivesTheFailedReplyAndExitThree) {
    sim::SimulatedSystem system;
    system.controller.setPersistentFault(Fault::NoReply);
    const sim::RunResult r = system.run({"-g", "5"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(endsWith(r.out, kFailure));
    EXPECT_EQ(system.controller.count(CommandCode::GetVariable), 3);
}

// Reads the simulated arrival times of the FixAngle frames, so the pause is checked without
// depending on the speed of the machine.
TEST(ServiceActions, CommitThenTwoAngleFixes200msApart) {
    sim::SimulatedSystem system;
    const sim::RunResult r = system.run({"-c"});
    EXPECT_TRUE(endsWith(r.out, kSuccess));
    std::vector<uint64_t> fixes;
    for (const auto& rec : system.controller.received()) {
        if (rec.frame.code == static_cast<uint8_t>(CommandCode::FixAngle)) {
            fixes.push_back(rec.atMs);
        }
    }
    // Must be an ASSERT, because the lines below index both entries. The expected gap adds up to
    // 100 + 1 + 200 + 20 = 321 ms.
    ASSERT_EQ(fixes.size(), 2u);
    // The first fix is written after its 20 ms pause, answered after 100 ms and one 1 ms read;
    // then the 200 ms pause and the second fix's own 20 ms pause.
    EXPECT_EQ(fixes[1] - fixes[0], 100u + 1 + 200 + 20);
}

// A nonzero commit result is retried like a missing reply, giving three Commit frames. The angle
// must then stay untouched, since the fixes belong only after a successful commit.
TEST(ServiceActions, NoAngleFixAfterAFailedCommit) {
    sim::SimulatedSystem system;
    system.controller.commitResult = 1;
    const sim::RunResult r = system.run({"-c"});
    EXPECT_TRUE(endsWith(r.out, kFailure));
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 3);
    EXPECT_EQ(system.controller.count(CommandCode::FixAngle), 0);
}

// The line is logged with nothing after "is " when the read fails. The second run uses the same
// system, so the fault is still in force, and node 0 is reported as "controller" and not by its
// number.
TEST(ServiceActions, CustomerCodeLineEvenWhenTheReadFails) {
    sim::SimulatedSystem system;
    system.controller.setPersistentFault(Fault::NoReply);
    const sim::RunResult r = system.run({"-gsn", "10"});
    EXPECT_TRUE(hasLine(r, "Customer code is "));
    EXPECT_TRUE(endsWith(r.out, kFailure));
    const sim::RunResult controller = system.run({"-gsn", "0"});
    EXPECT_TRUE(hasLine(controller, "Serial number of controller is "));
}

struct PasswordCheckCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    // Runs after the password "secret" has been defined, so it can override that set-up; null
    // leaves it as it is.
    std::function<void(SimulatedController&)> arrange;
    // The complete output, not a part of it: one stray log line in JSON mode would fail the case.
    std::string out;
    std::vector<uint8_t> codes;  // what reached the controller
};

class PasswordCheck : public ::testing::TestWithParam<PasswordCheckCase> {};

// The exit code is 0 in every row, even for a refused password or a silent controller; in JSON
// mode the outcome is carried by the reply alone.
TEST_P(PasswordCheck, ReplyAndExchanges) {
    const PasswordCheckCase& c = GetParam();
    sim::SimulatedSystem system;
    system.controller.definePassword("secret");
    if (c.arrange) {
        c.arrange(system.controller);
    }
    const sim::RunResult r = system.run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    // Order and repeats count. Codes 22, 21 and 19 are the session state request, the challenge
    // request and the password verification.
    EXPECT_EQ(system.controller.receivedCodes(), c.codes);
}

// Compared as raw text, so the key order, the missing spaces and the final newline are part of the
// expectation.
const std::string kJsonOk = "{\"success\":true}\n";
const std::string kJsonInvalid = "{\"error_code\":\"invalid-password\",\"success\":false}\n";
const std::string kJsonUndefined = "{\"error_code\":\"undefined-password\",\"success\":false}\n";
const std::string kJsonFailed = "{\"success\":false}\n";

// The password is inserted without escaping, so a quote or backslash in it would break the
// request.
std::string check(const std::string& password) {
    return "{\"cmd\":\"password_check\",\"password\":\"" + password + "\"}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordCheck,
    ::testing::Values(
        PasswordCheckCase{
            "mockRight", {"-json-mode", "-mock"}, check("srx-mock"), nullptr, kJsonOk, {}},
        PasswordCheckCase{
            "mockWrong", {"-json-mode", "-mock"}, check("nope"), nullptr, kJsonInvalid, {}},
        PasswordCheckCase{"emptyPassword",
                          {"-json-mode"},
                          "{\"cmd\":\"password_check\"}",
                          nullptr,
                          kJsonInvalid,
                          {}},
        // The check's password also opens the session, which verifies it, confirmed by the
        // session state: the check has its answer, and nothing more is sent.
        PasswordCheckCase{
            "right", {"-json-mode"}, check("secret"), nullptr, kJsonOk, {22, 21, 19, 22}},
        PasswordCheckCase{"wrongRefusedBySession",
                          {"-json-mode"},
                          check("nope"),
                          nullptr,
                          kJsonInvalid,
                          // Refused over two challenges, each confirmed by the session state.
                          {22, 21, 19, 22, 21, 19, 22}},
        PasswordCheckCase{"undefined",
                          {"-json-mode"},
                          check("nope"),
                          [](SimulatedController& s) { s.verifyResultOverride = 7; },
                          kJsonUndefined,
                          {22, 21, 19, 22}},
        PasswordCheckCase{"sessionSilent",
                          {"-json-mode"},
                          check("secret"),
                          [](SimulatedController& s) { s.setPersistentFault(Fault::NoReply); },
                          kJsonFailed,
                          {22, 22, 22}},
        // A session already open lets the check itself refuse the password.
        PasswordCheckCase{"wrongInOpenSession",
                          {"-json-mode"},
                          check("nope"),
                          [](SimulatedController& s) { s.sessionOpen = true; },
                          kJsonInvalid,
                          {22, 21, 19, 21, 19}}),
    [](const ::testing::TestParamInfo<PasswordCheckCase>& info) { return info.param.name; });

// The action must not reach the controller once the session is refused, and the password given
// must not show up in the output.
TEST(SessionStage, WrongCommandLinePasswordStopsTheAction) {
    sim::SimulatedSystem system;
    system.controller.definePassword("secret");
    const sim::RunResult r = system.run({"-g", "5", "-password", "nope"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(hasLine(r, "Authentication failed!"));
    EXPECT_TRUE(hasLine(r, "Init session result: 1"));
    EXPECT_TRUE(endsWith(r.out, kFailure));
    EXPECT_EQ(system.controller.count(CommandCode::GetVariable), 0);
    EXPECT_EQ(r.out.find("nope"), std::string::npos);
}

TEST(SessionStage, RightPasswordRunsTheAction) {
    sim::SimulatedSystem system;
    system.controller.definePassword("secret");
    const sim::RunResult r = system.run({"-g", "5", "-password", "secret"});
    EXPECT_TRUE(endsWith(r.out, kSuccess));
    EXPECT_EQ(system.controller.receivedCodes(), (std::vector<uint8_t>{22, 21, 19, 22, 1}));
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
}

// Only code 28, the blink request, arrives. Any of 22, 21 or 19 would mean that the command-line
// password had been used for a JSON request that carries none.
TEST(SessionStage, JsonRequestWithoutPasswordIgnoresTheCommandLinePassword) {
    sim::SimulatedSystem system;
    const sim::RunResult r = system.run({"-json-mode", "-password", "secret"},
                                        "{\"cmd\":\"blink_sensor\",\"params\":{\"sensor_id\":2}}");
    EXPECT_EQ(r.out, kJsonOk);
    EXPECT_EQ(system.controller.receivedCodes(), std::vector<uint8_t>{28});
}

// The password is not checked in mock mode: the action succeeds and not one transfer is made.
TEST(SessionStage, MockModeOpensNoSession) {
    sim::SimulatedSystem system;
    const sim::RunResult r = system.run({"-g", "5", "-mock", "-password", "nope"});
    EXPECT_TRUE(endsWith(r.out, kSuccess));
    EXPECT_TRUE(system.usb.transfers.empty());
}

// With -mock-sensors only the sensors are replaced, so the reply is a success although no blink
// command was sent and the simulated sensor's counter stays at 0.
TEST(ServiceActions, SimulatedSensorsBlinkWithoutTheCommand) {
    sim::SimulatedSystem system;
    const sim::RunResult r = system.run({"-blink", "2", "-mock-sensors"});
    EXPECT_NE(r.out.find("Operation succedeed!\n\n[Time "), std::string::npos);
    EXPECT_GT(system.usb.opens, 0);  // the controller itself is real: the link is opened
    EXPECT_EQ(system.controller.count(CommandCode::BlinkLed), 0);
    EXPECT_EQ(system.controller.sensors[2].blinks, 0);
}

}  // namespace
}  // namespace srx
