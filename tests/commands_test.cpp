/*
 * Runs each link operation against a simulated controller and checks three things together: the
 * bytes that arrive, the lines that are logged and the state the controller is left in. Two tables
 * carry the bulk of it. The first runs operations that get an answer and compares payload and log
 * exactly; the second repeats them against a controller that never replies and compares request
 * count and elapsed milliseconds. The single tests between them cover what a table row cannot
 * express, such as wrong echoes, lost requests, commit results and output arguments after a
 * failure. Everything goes through the fixture's link, controller, clock and log, so faults and
 * controller values must be set before the call under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "commands/SerialNumber.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"

namespace srx {
namespace {

using sim::Fault;
using sim::SimulatedController;

// Adds nothing to the fixture; it exists so that these tests form a suite under their own name,
// since googletest names a TEST_F suite after its class.
class CommandTest : public ConnectedLinkFixture {};

// One row per operation: what it sends, what it logs on success, what it leaves in the
// controller. Payload bytes not listed must be zero.
struct OperationCase {
    // Becomes the test's name through the generator at the end of the table, so it must be unique
    // and hold only characters googletest accepts in a name: letters, digits and underscores.
    const char* name;
    // Puts the controller into the state the operation needs. It may be nullptr when the default
    // state will do.
    std::function<void(SimulatedController&)> arrange;
    // Makes the call and, for a read, also checks the value that came back. A wrong value
    // therefore shows up as a failed run, just as a failed call does.
    std::function<bool(ComManager&)> run;
    CommandCode code;
    // Only the leading bytes that matter are listed. Multi-byte values are big-endian: 300 is
    // 0x012C and is listed as 0, 0, 1, 0x2C after the node and variable numbers.
    std::vector<uint8_t> payload;
    std::vector<std::string> lines;  // in order, after "Sending command n"
    bool succeeds = true;            // false: answered, but the controller said no
};

// WithParamInterface adds only GetParam. TestWithParam would bring in a second googletest Test
// base beside the one that comes through the fixture.
class OperationTest : public CommandTest, public ::testing::WithParamInterface<OperationCase> {};

// The order matters: arrange, run once, then look at the frames and the log that this one run left
// behind.
TEST_P(OperationTest, SendsItsPayloadAndLogsItsLines) {
    const OperationCase& c = GetParam();
    // A nullptr entry gives an empty std::function, and calling an empty one throws
    // std::bad_function_call.
    if (c.arrange) {
        c.arrange(controller);
    }
    // A refusal is an answer: one request, no retry, and the operation fails. (What an operation
    // reads first, to find out a lost answer's outcome, is not its request.)
    ASSERT_EQ(c.run(link), c.succeeds);
    // Keeps only frames with the operation's own code, because an operation such as setNodeId
    // reads from the controller before it sends its change.
    std::vector<FrameRecord> own;
    for (const auto& r : controller.received()) {
        if (r.frame.code == static_cast<uint8_t>(c.code)) {
            own.push_back(r.frame);
        }
    }
    // Fatal on purpose: own[0] is read next and would be out of bounds if nothing had been sent. A
    // count above one would mean a retry although the controller had answered.
    ASSERT_EQ(own.size(), 1u);
    const FrameRecord& sent = own[0];
    EXPECT_EQ(sent.code, static_cast<uint8_t>(c.code));
    // Starts from a full payload of zeros and lays the listed bytes over the front, so the
    // comparison also proves that the rest of the payload is zero. A row's payload must not be
    // longer than kPayloadSize, or the copy would run past the end.
    std::vector<uint8_t> expected(kPayloadSize, 0);
    std::copy(c.payload.begin(), c.payload.end(), expected.begin());
    EXPECT_EQ(std::vector<uint8_t>(sent.payload.begin(), sent.payload.end()), expected);
    std::vector<std::string> all = lines();
    const std::string sending = "Sending command " + std::to_string(static_cast<int>(c.code));
    // Lines logged before the send, such as the attempt line or those of a preceding read, are
    // skipped by starting at the send line.
    const auto at = std::find(all.begin(), all.end(), sending);
    // Must be fatal, because at + 1 below is not a valid iterator when the line was not found.
    ASSERT_NE(at, all.end());
    // Compares the whole remainder of the log, not just the presence of lines, so an extra line or
    // a changed order fails the case too.
    EXPECT_EQ(std::vector<std::string>(at + 1, all.end()), c.lines);
}

// Output arguments for the table's lambdas, which capture nothing and can return only a bool. They
// keep their value from one case to the next within a process, so a row compares them in the same
// expression as its call.
int32_t gValue;
uint32_t gWord;

// Some expected values are derived. 0xFFFFFFF9 read as a signed 32-bit number is -7. Firmware
// revision 131077 is 0x00020005, printed as high half, dot, low half: 2.5. Parameters revision
// 74565 is 0x12345, and the line prints only its low 16 bits, 0x2345 or 9029, while the caller
// gets the full number. A fault on the sensors sets the top bit of the fault byte, so fault 5 is
// sent as 0x85, against 0x05 for the controller. In the alarm word node 1 reads bit 0 and node 0
// reads bit 31.
INSTANTIATE_TEST_SUITE_P(
    Operations, OperationTest,
    ::testing::Values(
        OperationCase{"getVariable",
                      [](SimulatedController& s) { s.variables[5] = 0xFFFFFFF9u; },
                      [](ComManager& l) { return l.getVariable(5, gValue) && gValue == -7; },
                      CommandCode::GetVariable,
                      {5},
                      {"Var get ok", "Variable 5 is -7"}},
        OperationCase{"setVariable",
                      nullptr,
                      [](ComManager& l) { return l.setVariable(3, -1); },
                      CommandCode::SetVariable,
                      {3, 0xFF, 0xFF, 0xFF, 0xFF},
                      {"Var set ok", "Variable 3 set with -1"}},
        OperationCase{
            "getSensorVariable",
            [](SimulatedController& s) { s.sensors[2].variables[7] = 99; },
            [](ComManager& l) { return l.getSensorVariable(2, 7, gValue) && gValue == 99; },
            CommandCode::GetSensorVariable,
            {2, 7},
            {"Var get ok", "Node ID 2 Variable 7 is 99"}},
        OperationCase{"setSensorVariable",
                      nullptr,
                      [](ComManager& l) { return l.setSensorVariable(2, 7, 300); },
                      CommandCode::SetSensorVariable,
                      {2, 7, 0, 0, 1, 0x2C},
                      {"Var set ok", "Node ID 2 Variable 7 set with 300"}},
        OperationCase{"getMuting",
                      [](SimulatedController& s) { s.muting[4] = 12; },
                      [](ComManager& l) { return l.getMuting(4, gValue) && gValue == 12; },
                      CommandCode::GetMuting,
                      {4},
                      {"Var get ok", "Variable 4 is 12"}},
        OperationCase{"getBootVariable",
                      [](SimulatedController& s) { s.bootVariables[2] = 3; },
                      [](ComManager& l) { return l.getBootVariable(2, gValue) && gValue == 3; },
                      CommandCode::BootGet,
                      {2},
                      {"Var get ok", "Variable 2 is 3"}},
        OperationCase{"setDefaults",
                      nullptr,
                      [](ComManager& l) { return l.setDefaults(); },
                      CommandCode::SetDefaults,
                      {},
                      {"Set default complete", "Set default success!!"}},
        OperationCase{"setDefaultsRefused",
                      [](SimulatedController& s) { s.setDefaultsResult = 1; },
                      [](ComManager& l) { return l.setDefaults(); },
                      CommandCode::SetDefaults,
                      {},
                      {"Set default complete", "Set default error!!"},
                      false},
        OperationCase{"setSensorDefaults",
                      nullptr,
                      [](ComManager& l) { return l.setSensorDefaults(3, gValue); },
                      CommandCode::SetSensorDefaults,
                      {3},
                      {"Set default ok"}},
        OperationCase{"controllerFirmwareRevision",
                      [](SimulatedController& s) { s.firmwareRevision = 131077; },
                      [](ComManager& l) { return l.getRevision(0, 1, gValue) && gValue == 131077; },
                      CommandCode::GetRevision,
                      {0, 1},
                      {"Var get ok", "Controller firmware revision is 2.5"}},
        OperationCase{"controllerHardwareRevision",
                      nullptr,
                      [](ComManager& l) { return l.getRevision(0, 2, gValue); },
                      CommandCode::GetRevision,
                      {0, 2},
                      {"Var get ok", "Controller hardware revision is 1.0"}},
        OperationCase{"sensorFirmwareRevision",
                      nullptr,
                      [](ComManager& l) { return l.getRevision(3, 1, gValue); },
                      CommandCode::GetRevision,
                      {3, 1},
                      {"Var get ok", "Node ID 3 firmware revision is 1.2"}},
        OperationCase{"sensorHardwareRevision",
                      nullptr,
                      [](ComManager& l) { return l.getRevision(3, 2, gValue); },
                      CommandCode::GetRevision,
                      {3, 2},
                      {"Var get ok", "Node ID 3 hardware revision is 3.4"}},
        OperationCase{"unknownRevisionKind",
                      nullptr,
                      [](ComManager& l) { return l.getRevision(0, 3, gValue) && gValue == 0; },
                      CommandCode::GetRevision,
                      {0, 3},
                      {"Var get ok", "Var get NOT ok"}},
        OperationCase{
            "parametersRevision",
            [](SimulatedController& s) { s.parametersRevision = 74565; },
            [](ComManager& l) { return l.getParametersRevision(gValue) && gValue == 74565; },
            CommandCode::GetParametersRevision,
            {},
            {"Var get ok", "Controller parameters revision is 9029"}},
        OperationCase{"setNodeId",
                      nullptr,
                      [](ComManager& l) { return l.setNodeId(4); },
                      CommandCode::SetNodeId,
                      {4},
                      {"Node ID set ok"}},
        OperationCase{"resetNodeIds",
                      nullptr,
                      [](ComManager& l) { return l.resetNodeIds(); },
                      CommandCode::ResetNodeIds,
                      {},
                      {"Node ID reset ok"}},
        OperationCase{"sensorSerial",
                      nullptr,
                      [](ComManager& l) { return l.setSerialNumber(3, "AB123"); },
                      CommandCode::SetSerialNumber,
                      {3, 0x00, 0x83, 0x08, 0x7B},
                      {"Serial number set ok", "Node ID 3 set with serial number AB123"}},
        OperationCase{"customerCode",
                      nullptr,
                      [](ComManager& l) { return l.setSerialNumber(10, "AB123"); },
                      CommandCode::SetSerialNumber,
                      {10, 0x00, 0x83, 0x08, 0x7B},
                      {"Serial number set ok", "Customer code is AB123"}},
        OperationCase{"controllerSerial",
                      nullptr,
                      [](ComManager& l) { return l.setSerialNumber(0, "AB123"); },
                      CommandCode::SetSerialNumber,
                      {0, 0x00, 0x83, 0x08, 0x7B},
                      {"Serial number set ok", "Serial number of controller is AB123"}},
        OperationCase{"getSerialNumber",
                      [](SimulatedController& s) { s.serials[0] = 8587387; },
                      [](ComManager& l) {
                          // The call has two outputs, the packed number and its text. 8587387 is
                          // 65 << 17 plus 66 << 10 plus 123, which is A, B and 123.
                          std::string text;
                          return l.getSerialNumber(0, gWord, text) && text == "AB123";
                      },
                      CommandCode::GetSerialNumber,
                      {0, 0, 0, 0, 0xFF},
                      {"Serial number get ok"}},
        OperationCase{"alarmOfNode1",
                      [](SimulatedController& s) { s.alarmWord = 1; },
                      [](ComManager& l) { return l.getAlarmStatus(1, gWord) && gWord == 1; },
                      CommandCode::GetAlarmStatus,
                      {1},
                      {"Var get ok", "Node ID 1 status is ALARM STATE"}},
        OperationCase{"normalOfNode2",
                      [](SimulatedController& s) { s.alarmWord = 1; },
                      [](ComManager& l) { return l.getAlarmStatus(2, gWord); },
                      CommandCode::GetAlarmStatus,
                      {2},
                      {"Var get ok", "Node ID 2 status is NORMAL STATE"}},
        OperationCase{"node0TestsBit31",
                      [](SimulatedController& s) { s.alarmWord = 0x80000000u; },
                      [](ComManager& l) { return l.getAlarmStatus(0, gWord); },
                      CommandCode::GetAlarmStatus,
                      {0},
                      {"Var get ok", "Node ID 0 status is ALARM STATE"}},
        OperationCase{"blinkLed",
                      nullptr,
                      [](ComManager& l) { return l.blinkLed(2); },
                      CommandCode::BlinkLed,
                      {2},
                      {"Blink LED request ok"}},
        OperationCase{"sensorFault",
                      nullptr,
                      [](ComManager& l) { return l.injectSensorFault(5, 1); },
                      CommandCode::InjectFault,
                      {0x85, 0, 0, 0, 1},
                      {"Fault inject ok", "Test fault 5 set on the sensors with 1"}},
        OperationCase{"controllerFault",
                      nullptr,
                      [](ComManager& l) { return l.injectControllerFault(5, 1); },
                      CommandCode::InjectFault,
                      {0x05, 0, 0, 0, 1},
                      {"Fault inject ok", "Test fault 5 set on the controller with 1"}},
        OperationCase{"fixAngle",
                      nullptr,
                      [](ComManager& l) { return l.fixAngle(); },
                      CommandCode::FixAngle,
                      {},
                      {"Fix angle ok"}}),
    [](const ::testing::TestParamInfo<OperationCase>& info) { return info.param.name; });

TEST_F(CommandTest, AttemptLineComesBeforeThePreSendPause) {
    // Read before the call, because the pauses inside the call move this clock forward.
    const uint64_t start = clock.time.nowMs();
    ASSERT_TRUE(link.setVariable(3, 1));
    const std::string text = log.text();
    // Searching for both lines as one string proves that they are adjacent as well as in order.
    // The stamps differ by the 10 ms pause: the attempt line carries the start time and the send
    // line the start plus 10. The "\n\r" is the log's own line ending.
    EXPECT_NE(text.find("[Time " + std::to_string(start) + "] - Setting var 3\n\r[Time " +
                        std::to_string(start + 10) + "] - Sending command 2"),
              std::string::npos);
}

TEST_F(CommandTest, EveryAttemptLogsItsAttemptLine) {
    // A persistent fault stays in force for every attempt, unlike a queued one, which is used up
    // by a single request.
    controller.setPersistentFault(Fault::NoReply);
    EXPECT_FALSE(link.blinkLed(4));
    const auto all = lines();
    // Three attempts give three lines, so the line is written inside the retry loop and not once
    // per call.
    EXPECT_EQ(std::count(all.begin(), all.end(), "Blink LED request to node ID 4"), 3);
    EXPECT_FALSE(logged("Blink LED request ok"));
}

TEST_F(CommandTest, WrongEchoIsRetriedWithTheFailureLine) {
    controller.variables[5] = 1;
    // Only the first answer is spoilt. The second attempt gets a true echo, which is why the call
    // succeeds with exactly two requests.
    controller.queueFault(Fault::WrongEcho);  // the reply names variable 4
    int32_t value = 0;
    ASSERT_TRUE(link.getVariable(5, value));
    EXPECT_TRUE(logged("Var get NOT ok"));
    EXPECT_EQ(controller.count(CommandCode::GetVariable), 2);
}

// The node byte of the answer is not compared, so an answer naming another node is taken; the
// line names the node the write went to, and the other one only as what the answer said.
TEST_F(CommandTest, SetSensorVariablePrintsTheNodeAskedFor) {
    controller.queueFault(Fault::WrongEcho);  // node byte 2 comes back as 3
    ASSERT_TRUE(link.setSensorVariable(2, 7, 5));
    EXPECT_TRUE(logged("Node ID 2 Variable 7 set with 5"));
    EXPECT_FALSE(logged("Node ID 3 Variable 7 set with 5"));
    EXPECT_TRUE(logged("The answer named node ID 3"));
    // One request shows that the mismatched node byte did not cause a retry, in contrast to a
    // wrong variable number in getVariable.
    EXPECT_EQ(controller.count(CommandCode::SetSensorVariable), 1);
    // The write itself reached sensor 2; only the answer was altered.
    EXPECT_EQ(controller.sensors[2].variables[7], 5u);
}

TEST_F(CommandTest, ResetNodeIdsAcceptsAnyAckWithItsSequence) {
    controller.queueFault(Fault::WrongEcho);
    EXPECT_TRUE(link.resetNodeIds());
    // A single reset in the controller shows that the altered acknowledgement was taken at once. A
    // retry would have reset the IDs a second time.
    EXPECT_EQ(controller.nodeIdResets, 1);
}

// A second reset whose answer is lost asks no ID the first one cleared, and what the run knows of
// them settles it as the controller's refusal would.
TEST_F(CommandTest, ALostResetAfterAnotherIsSettledByTheIdsKnownFree) {
    // This first reset is answered, and it is what teaches the link that the IDs are free. Without
    // it the lost reset below would be followed by reads asking who holds an ID.
    ASSERT_TRUE(link.resetNodeIds());
    // Drops the first reset's traffic, so that the count below speaks only of the second one.
    controller.clearReceived();
    for (int i = 0; i < 3; ++i) {
        // One fault for each of the three attempts, so no attempt of the second reset gets an
        // answer.
        controller.queueFault(Fault::LostRequest);
    }
    EXPECT_TRUE(link.resetNodeIds());
    EXPECT_EQ(controller.count(CommandCode::GetSerialNumber), 0);
    EXPECT_FALSE(link.outcomeUnknown());
}

TEST_F(CommandTest, CommitSendsTimeAndNameCutTo23) {
    clock.time.setCalendarBase(1522836978 - 1);  // calendar = base + 1 s at this tick
    // A marker that is no valid digest, so the checks at the end can tell a written result from an
    // untouched argument.
    std::string digest = "unchanged";
    ASSERT_TRUE(link.commit("abcdefghijklmnopqrstuvwxyz1234", digest));
    // A commit reads nothing beforehand, so its frame is the first one received. at() throws
    // instead of reading out of bounds if nothing was sent.
    const FrameRecord& sent = controller.received().at(0).frame;
    // The time fills bytes 0 to 7 as a big-endian 64-bit number of seconds, and the name starts at
    // byte 8.
    EXPECT_EQ(readU64BE(&sent.payload[0]), 1522836978u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent.payload[8]), 23),
              "abcdefghijklmnopqrstuvw");
    // 8 bytes of time and 23 of name end at byte 30, so byte 31 and everything after it must be
    // zero. The 30-character name given above must not spill over.
    EXPECT_TRUE(std::all_of(sent.payload.begin() + 31, sent.payload.end(),
                            [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(controller.configurationLog.size(), 1u);
    EXPECT_EQ(controller.configurationLog[0].name, "abcdefghijklmnopqrstuvw");
    // The hash is 16 bytes, and Base64 turns every started group of 3 bytes into 4 characters: 6
    // groups, 24 characters including the padding.
    EXPECT_EQ(digest.size(), 24u);
    EXPECT_NE(digest, "unchanged");
}

TEST_F(CommandTest, CommitLogsTheHashInHexAndBase64) {
    // A known hash makes both printed forms predictable. Bytes 00 01 02 encode to AAEC, and the
    // lone last byte 0f encodes to Dw==.
    controller.useFixedCommitHash = true;
    for (uint8_t i = 0; i < 16; ++i) {
        controller.fixedCommitHash[i] = i;
    }
    std::string digest;
    ASSERT_TRUE(link.commit("command-line", digest));
    EXPECT_EQ(digest, "AAECAwQFBgcICQoLDA0ODw==");
    const auto all = lines();
    const auto at = std::find(all.begin(), all.end(), "Var commit ok");
    ASSERT_NE(at, all.end());
    // Compares to the end of the log, so the hexadecimal form must come before the Base64 one and
    // nothing may follow it.
    EXPECT_EQ(std::vector<std::string>(at, all.end()),
              (std::vector<std::string>{"Var commit ok", "Commit result 0",
                                        "Hash: 000102030405060708090a0b0c0d0e0f",
                                        "Hash: AAECAwQFBgcICQoLDA0ODw=="}));
}

TEST_F(CommandTest, CommitResultTwoIsSuccessAndOneIsRetried) {
    // Result 2 is accepted like 0, but the log still gives the number, so the two can be told
    // apart there.
    controller.commitResult = 2;
    std::string digest;
    EXPECT_TRUE(link.commit("x", digest));
    EXPECT_TRUE(logged("Commit result 2"));

    controller.commitResult = 1;
    // Without this the commit accepted above would be counted too, and the expected count of 3
    // would be 4.
    controller.clearReceived();
    digest = "kept";
    EXPECT_FALSE(link.commit("x", digest));
    // The caller's digest is written only on success; after three refusals it still holds what it
    // held before.
    EXPECT_EQ(digest, "kept");
    // A commit answered with result 1 is sent again up to three times. One that gets no answer is
    // sent just once, as the commit row of the silent table shows.
    EXPECT_EQ(controller.count(CommandCode::Commit), 3);
    const auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "Var commit NOT ok 1"), 3);
}

TEST_F(CommandTest, SystemStatusListsSixSensorsInOrder) {
    controller.controllerStatus = 5;
    // The controller's sensors are indexed by node ID, while the returned list starts at 0. Node 4
    // is therefore entry 3 in the loop below, and the other five report 7.
    controller.sensors[4].status = 0;
    uint32_t status = 0;
    std::vector<SensorStatus> sensors;
    ASSERT_TRUE(link.getSystemStatus(status, sensors));
    EXPECT_EQ(status, 5u);
    // Fatal, because the loop indexes six entries.
    ASSERT_EQ(sensors.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sensors[i].id, i + 1);
        EXPECT_EQ(sensors[i].status, i == 3 ? 0u : 7u);
    }
}

TEST_F(CommandTest, SystemStatusAgainstASilentControllerLeavesTheListEmpty) {
    controller.setPersistentFault(Fault::NoReply);
    uint32_t status = 99;
    // Starts with two stale entries, so an empty list afterwards proves that the call cleared it
    // and did not merely leave it alone.
    std::vector<SensorStatus> sensors(2);
    EXPECT_FALSE(link.getSystemStatus(status, sensors));
    EXPECT_TRUE(sensors.empty());
    // Unlike the list, the status keeps the caller's value when the call fails.
    EXPECT_EQ(status, 99u);
    // Two passes of three attempts each.
    EXPECT_EQ(controller.count(CommandCode::GetSystemStatus), 6);
}

TEST(SerialNumber, PacksAndUnpacks) {
    // Letters sit at bits 17 and 10, with the number in the low 10 bits: 8519680 + 67584 + 123 =
    // 8587387.
    EXPECT_EQ(packSerialNumber("AB123"), 8587387u);
    EXPECT_EQ(unpackSerialNumber(8587387u), "AB123");
    // Ten bits can hold up to 1023, but the text has only three places for the number. With 1000
    // the hundreds place is 10, and '0' + 10 is the character ':', so the text stays five
    // characters long and reads ZQ:00.
    EXPECT_EQ(unpackSerialNumber(('Z' << 17) | ('Q' << 10) | 1000), "ZQ:00");
    EXPECT_EQ(unpackSerialNumber(('Z' << 17) | ('Q' << 10) | 1023), "ZQ:23");
    // Bytes outside ASCII pack through the same arithmetic without undefined behaviour.
    const char odd[5] = {static_cast<char>(0xE9), 'B', '9', '9', '9'};
    // The first character is left out of the comparison, since a byte such as 0xE9 need not come
    // back as it went in. What matters is that it does not disturb the B and the 999 beside it.
    EXPECT_EQ(unpackSerialNumber(packSerialNumber(odd)).substr(1), "B999");
}

// Against a silent controller every operation gives up after the attempts and passes of its
// command, in exactly the time its pauses and deadlines add up to. The times are worked out by
// hand from the protocol's timing table: per attempt pre + post + deadline + the last 1 ms read;
// a two-pass command adds, after each pass, its drain read (deadline + 1 ms) and 20 ms. A change
// whose every answer is lost is then looked for with a read, which keeps its own schedule.
struct SilentCase {
    const char* name;
    std::function<bool(ComManager&)> run;
    // Counts all frames the controller receives, including those of the follow-up read. Where
    // there is one, the row writes the two parts as a sum.
    int requests;
    // Written as the same kind of sum. For setVariable, three sends of 561 ms make 1683, and the
    // getVariable read that follows takes its own three attempts of 521 ms, 1563.
    uint64_t ms;
};

class SilentController : public ConnectedLinkFixture,
                         public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentController, GivesUpOnTheTimingTablesSchedule) {
    controller.setPersistentFault(Fault::NoReply);
    // Taken after the connection is up, so the time spent connecting is not counted.
    const uint64_t start = clock.time.nowMs();
    EXPECT_FALSE(GetParam().run(link));
    EXPECT_EQ(static_cast<int>(controller.received().size()), GetParam().requests);
    // An exact comparison is possible because the time comes from the fixture's clock. Changing
    // any pause, deadline or attempt count changes the sum and must be carried into the table.
    EXPECT_EQ(clock.time.nowMs() - start, GetParam().ms);
}

// Places for the outputs the calls require. Their contents are not checked, since every call in
// this table is expected to fail.
int32_t sValue;
uint32_t sWord;
std::string sText;
std::vector<SensorStatus> sSensors;
PasswordStatus sStatus;
uint8_t sState;

// The extra reads show how each change is settled once its answers are lost. setSensorVariable
// makes 3 sends and then a two-pass read of 6 requests, taking 1833 and 2368 ms, the latter the
// same as the getSensorVariable row. blinkLed, fixAngle and setDefaults have no second part: they
// give up after their three attempts. When an operation's schedule changes, the rows of changes
// that read back through it need the same correction.
INSTANTIATE_TEST_SUITE_P(
    Operations, SilentController,
    ::testing::Values(
        SilentCase{"getVariable", [](ComManager& l) { return l.getVariable(1, sValue); }, 3, 1563},
        SilentCase{"setVariable", [](ComManager& l) { return l.setVariable(1, 1); }, 3 + 3,
                   1683 + 1563},
        // One commit, then the log's start three times: it is not sent again unseen.
        SilentCase{"commit", [](ComManager& l) { return l.commit("x", sText); }, 1 + 3,
                   1511 + 1563},
        // Who answers at the ID is read first: a silent controller is sent nothing.
        SilentCase{"setNodeId", [](ComManager& l) { return l.setNodeId(1); }, 3, 633},
        // Nothing is read before a reset: sent, then who holds node ID 1 asked.
        SilentCase{"resetNodeIds", [](ComManager& l) { return l.resetNodeIds(); }, 3 + 3,
                   1563 + 633},
        SilentCase{"formatLogs", [](ComManager& l) { return l.formatLogs(); }, 3 + 3, 1563 + 1563},
        SilentCase{"setDefaults", [](ComManager& l) { return l.setDefaults(); }, 3, 1563},
        SilentCase{"injectFault", [](ComManager& l) { return l.injectSensorFault(1, 1); }, 3, 1563},
        SilentCase{"setSerialNumber", [](ComManager& l) { return l.setSerialNumber(1, "AB123"); },
                   3 + 3, 633 + 633},
        SilentCase{"getSerialNumber",
                   [](ComManager& l) { return l.getSerialNumber(1, sWord, sText); }, 3, 633},
        SilentCase{"getBootVariable", [](ComManager& l) { return l.getBootVariable(1, sValue); }, 3,
                   1563},
        // Without an answered challenge no response is sent.
        SilentCase{"setPassword", [](ComManager& l) { return l.setPassword("p", ""); }, 3 + 3,
                   1563 + 1563},
        SilentCase{"getSessionState", [](ComManager& l) { return l.getSessionState(sState); }, 3,
                   1563},
        SilentCase{"verifyPassword", [](ComManager& l) { return l.verifyPassword("p", sStatus); },
                   3, 1563},
        SilentCase{"setSensorVariable", [](ComManager& l) { return l.setSensorVariable(1, 1, 1); },
                   3 + 6, 1833 + 2368},
        SilentCase{"getSensorVariable",
                   [](ComManager& l) { return l.getSensorVariable(1, 1, sValue); }, 6, 2368},
        SilentCase{"getRevision", [](ComManager& l) { return l.getRevision(0, 1, sValue); }, 6,
                   1568},
        SilentCase{"getSystemStatus",
                   [](ComManager& l) { return l.getSystemStatus(sWord, sSensors); }, 6, 1568},
        SilentCase{"getParametersRevision",
                   [](ComManager& l) { return l.getParametersRevision(sValue); }, 3, 1863},
        SilentCase{"blinkLed", [](ComManager& l) { return l.blinkLed(1); }, 3, 663},
        SilentCase{"getAlarmStatus", [](ComManager& l) { return l.getAlarmStatus(1, sWord); }, 3,
                   1563},
        SilentCase{"fixAngle", [](ComManager& l) { return l.fixAngle(); }, 3, 663},
        SilentCase{"setSensorDefaults",
                   [](ComManager& l) { return l.setSensorDefaults(1, sValue); }, 3, 663},
        SilentCase{"getMuting", [](ComManager& l) { return l.getMuting(1, sValue); }, 3, 1563}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

}  // namespace
}  // namespace srx
