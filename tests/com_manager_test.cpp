#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"

namespace srx {
namespace {

using sim::Fault;
using sim::FaultSpec;

class LinkTest : public LinkFixture {};

struct ConnectCase {
    const char* name;
    uint32_t devices;
    int numDevicesStatus;
    int openStatus;
    int chipSelectStatus;
    int controlByteStatus;
    bool connected;
    std::vector<std::string> lines;
};

class ConnectTest : public LinkTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTest, ResultAndLines) {
    const ConnectCase& c = GetParam();
    bridge.deviceCount = c.devices;
    bridge.numDevicesStatus = c.numDevicesStatus;
    bridge.openStatus = c.openStatus;
    bridge.chipSelectStatus = c.chipSelectStatus;
    bridge.controlByteStatus = c.controlByteStatus;
    EXPECT_EQ(link.connect(), c.connected);
    EXPECT_EQ(link.isConnected(), c.connected);
    EXPECT_EQ(lines(), c.lines);
}

const std::string kConnecting = "Connecting to CP2130";
const std::string kInitFailed = "ERROR: Could not init CP2130 parameters";

INSTANTIATE_TEST_SUITE_P(
    Paths, ConnectTest,
    ::testing::Values(
        ConnectCase{"ok", 1, kBridgeOk, kBridgeOk, kBridgeOk, kBridgeOk, true, {kConnecting}},
        ConnectCase{
            "noDevice", 0, kBridgeOk, kBridgeOk, kBridgeOk, kBridgeOk, false, {kConnecting}},
        ConnectCase{
            "countFails", 1, kBridgeError, kBridgeOk, kBridgeOk, kBridgeOk, false, {kConnecting}},
        ConnectCase{
            "openFails", 1, kBridgeOk, kBridgeError, kBridgeOk, kBridgeOk, false, {kConnecting}},
        ConnectCase{"noPermission",
                    1,
                    kBridgeOk,
                    kBridgeAccessDenied,
                    kBridgeOk,
                    kBridgeOk,
                    false,
                    {kConnecting}},  // the run says why, once, after its last attempt
        ConnectCase{"chipSelectFails",
                    1,
                    kBridgeOk,
                    kBridgeOk,
                    kBridgeError,
                    kBridgeOk,
                    false,
                    {kConnecting, kInitFailed}},
        ConnectCase{"controlByteFails",
                    1,
                    kBridgeOk,
                    kBridgeOk,
                    kBridgeOk,
                    kBridgeError,
                    false,
                    {kConnecting, kInitFailed}},
        ConnectCase{"ambiguous",
                    2,
                    kBridgeOk,
                    kBridgeAmbiguous,
                    kBridgeOk,
                    kBridgeOk,
                    false,
                    {kConnecting}}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

TEST_F(LinkTest, ConnectConfiguresChannelZeroExclusiveMode0At1500kHz) {
    ASSERT_TRUE(link.connect());
    EXPECT_EQ(bridge.chipSelect, (std::vector<uint8_t>{0, 2}));
    EXPECT_EQ(bridge.controlByte, (std::vector<uint8_t>{0, 0x0B}));
}

TEST_F(LinkTest, ControlByteIsNotSentAfterAChipSelectFailure) {
    bridge.chipSelectStatus = kBridgeError;
    EXPECT_FALSE(link.connect());
    EXPECT_TRUE(bridge.controlByte.empty());
}

TEST_F(LinkTest, UnconnectedLinkRefusesWithoutTouchingTheBridge) {
    int32_t value = 0;
    FrameRecord reply;
    EXPECT_FALSE(link.getVariable(1, value));
    EXPECT_FALSE(link.sendFrame(link.newRequest(CommandCode::FixAngle)));
    EXPECT_FALSE(link.readReply(500, reply));
    PasswordStatus status;
    EXPECT_FALSE(link.verifyPassword("pw", status));
    EXPECT_EQ(bridge.writes + bridge.reads, 0);
    EXPECT_EQ(clock.time.nowMs(), 1000u);
}

TEST_F(LinkTest, ReadReplyOnAnAllZeroBusGivesUpJustAfterTheDeadline) {
    connect();
    FrameRecord reply;
    const uint64_t start = clock.time.nowMs();
    EXPECT_FALSE(link.readReply(500, reply));
    EXPECT_GE(bridge.reads, 2);
    // Reads of 1 ms each: the last one starts with 500 ms elapsed, which is not yet past it.
    EXPECT_EQ(clock.time.nowMs() - start, 501u);
    EXPECT_TRUE(std::all_of(bridge.readTimeouts.begin(), bridge.readTimeouts.end(),
                            [](uint32_t t) { return t == 500; }));
}

// The deadline's boundary: the wait ends once the deadline has passed, not as it is reached, so
// the read that begins as it is reached is still made. With reads of 2 ms each, that read looks
// at 502 ms; a reply readable a millisecond later is no answer.
struct DeadlineCase {
    const char* name;
    uint32_t readableAfterMs;  // since the wait began
    bool taken;
    uint64_t endsAfterMs;
};

class DeadlineBoundary : public LinkTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(DeadlineBoundary, TheReadBegunAtTheDeadlineIsTheLast) {
    const DeadlineCase& c = GetParam();
    connect();
    bridge.readCostMs = 2;
    controller.replyLatencyMs = c.readableAfterMs;
    const FrameRecord request = link.newRequest(CommandCode::GetVariable);
    ASSERT_TRUE(link.sendFrame(request));
    const uint64_t start = clock.time.nowMs();
    FrameRecord reply;
    EXPECT_EQ(link.readReply(500, reply), c.taken);
    EXPECT_EQ(clock.time.nowMs() - start, c.endsAfterMs);
    if (c.taken) {
        EXPECT_EQ(reply.sequence, request.sequence);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, DeadlineBoundary,
    ::testing::Values(DeadlineCase{"ReadableAtTheDeadline", 500, true, 500},
                      DeadlineCase{"ByTheReadBegunAtTheDeadline", 502, true, 502},
                      DeadlineCase{"ATickAfterThatRead", 503, false, 502}),
    [](const ::testing::TestParamInfo<DeadlineCase>& info) { return info.param.name; });

// The 32-bit tick wraps after 49.7 days of uptime: a deadline across the wrap is kept whole,
// neither ended at once nor waited for ever.
TEST_F(LinkTest, ReadReplyKeepsItsDeadlineAcrossTheWrapOfTheTick) {
    connect();
    clock.time.setNow(0xFFFFFFFFull - 100);  // wraps a hundred milliseconds into the wait
    const uint64_t start = clock.time.nowMs();
    FrameRecord reply;
    EXPECT_FALSE(link.readReply(500, reply));
    EXPECT_EQ(clock.time.nowMs() - start, 501u);
    // A reply that comes after the wrap, within the deadline, is taken.
    controller.replyLatencyMs = 300;
    clock.time.setNow(0xFFFFFFFFull - 100);
    int32_t value = 0;
    EXPECT_TRUE(link.getVariable(5, value));
    EXPECT_EQ(controller.count(CommandCode::GetVariable), 1);
}

TEST_F(LinkTest, SendFrameWritesOneFrameAndLogsIt) {
    connect();
    FrameRecord request = link.newRequest(CommandCode::FixAngle);
    EXPECT_TRUE(link.sendFrame(request));
    ASSERT_EQ(controller.received().size(), 1u);
    EXPECT_EQ(controller.received()[0].frame.sequence, request.sequence);
    EXPECT_EQ(lines(), std::vector<std::string>{"Sending command 30"});
}

TEST_F(LinkTest, SequenceIsTheLow16BitsOfTheClockAndRetriesReuseIt) {
    connect();
    clock.time.setNow(0x12345678);
    controller.setPersistentFault(Fault::NoReply);
    int32_t value = 0;
    EXPECT_FALSE(link.getVariable(5, value));
    ASSERT_EQ(controller.received().size(), 3u);
    for (const auto& r : controller.received()) {
        EXPECT_EQ(r.frame.sequence, 0x5678);
    }
}

TEST_F(LinkTest, ProgressCallbackCannotBeClearedWithNull) {
    void (*first)(int, int) = [](int, int) {};
    EXPECT_TRUE(link.setProgressCallback(first));
    EXPECT_FALSE(link.setProgressCallback(nullptr));
    EXPECT_FALSE(link.setProgressCallback(ProgressCallback()));
    using Function = void (*)(int, int);
    ASSERT_NE(link.progressCallback().target<Function>(), nullptr);
    EXPECT_EQ(*link.progressCallback().target<Function>(), first);
}

// One faulty reply, then a healthy one: the second attempt is accepted. When the fault persists,
// the operation fails after exactly three attempts, in exactly the time the timing table implies.
struct FaultCase {
    const char* name;
    FaultSpec fault;
    int failureLines;    // "Var get NOT ok" lines per faulty reply
    uint64_t attemptMs;  // virtual time of one failed attempt
};

// 10 ms pre-send, 10 ms post-send, then the read: a valid but refused frame ends it after one
// 1 ms read; silence lasts the 500 ms deadline plus the last 1 ms read.
constexpr uint64_t kRefusedFrame = 10 + 10 + 1;
constexpr uint64_t kSilence = 10 + 10 + 501;

class FaultTest : public LinkTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, RetriedOnceThenAccepted) {
    connect();
    controller.variables[5] = 77;
    controller.queueFault(GetParam().fault);
    int32_t value = 0;
    ASSERT_TRUE(link.getVariable(5, value));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(bridge.writes, 2);
    EXPECT_EQ(countLines("Var get NOT ok"), GetParam().failureLines);
    EXPECT_EQ(countLines("Var get ok"), 1);
}

TEST_P(FaultTest, PersistentFaultFailsAfterThreeAttemptsInTheTableTime) {
    connect();
    controller.variables[5] = 77;
    controller.setPersistentFault(GetParam().fault);
    int32_t value = -5;
    const uint64_t start = clock.time.nowMs();
    EXPECT_FALSE(link.getVariable(5, value));
    EXPECT_EQ(value, -5);
    EXPECT_EQ(bridge.writes, 3);
    EXPECT_EQ(countLines("Var get NOT ok"), 3 * GetParam().failureLines);
    EXPECT_EQ(clock.time.nowMs() - start, 3 * GetParam().attemptMs);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"LostRequest", {Fault::LostRequest, 1, 0}, 0, kSilence},
                      FaultCase{"NoReply", {Fault::NoReply, 1, 0}, 0, kSilence},
                      FaultCase{"CorruptCrc", {Fault::CorruptCrc, 1, 0}, 0, kSilence},
                      FaultCase{"StaleSequence", {Fault::StaleSequence, 1, 0}, 1, kRefusedFrame},
                      FaultCase{"WrongReplyCode1", {Fault::WrongReplyCode, 1, 0}, 0, kRefusedFrame},
                      FaultCase{"LogRecordCode", {Fault::WrongReplyCode, 8, 0}, 0, kRefusedFrame},
                      FaultCase{"LogEndCode", {Fault::WrongReplyCode, 9, 0}, 0, kRefusedFrame},
                      FaultCase{"WrongEcho", {Fault::WrongEcho, 1, 0}, 1, kRefusedFrame},
                      FaultCase{"LaterThanDeadline", {Fault::Late, 1, 600}, 0, kSilence}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(LinkTest, ReplyWithinTheDeadlineIsAcceptedAtItsTime) {
    connect();
    controller.replyLatencyMs = 250;
    int32_t value = 0;
    const uint64_t start = clock.time.nowMs();
    ASSERT_TRUE(link.getVariable(5, value));
    EXPECT_EQ(bridge.writes, 1);
    // Written at +10; readable from +260; the empty reads before it are a millisecond apart, so
    // the one that sees it ends within a millisecond of that.
    EXPECT_GE(clock.time.nowMs() - start, 260u);
    EXPECT_LE(clock.time.nowMs() - start, 261u);
}

TEST_F(LinkTest, LateReplyToAnEarlierAttemptIsTakenWhenItRepeatsTheSequence) {
    connect();
    controller.variables[5] = 9;
    controller.replyLatencyMs = 0;
    controller.queueFault(FaultSpec{Fault::Late, 1, 515});
    controller.queueFault(Fault::LostRequest);  // the retry never arrives...
    int32_t value = 0;
    // ...but the first reply, late, carries the same sequence: it answers the request.
    ASSERT_TRUE(link.getVariable(5, value));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(bridge.writes, 2);
}

TEST_F(LinkTest, TwoPassCommandAgainstASilentControllerSendsSixRequests) {
    connect();
    controller.setPersistentFault(Fault::NoReply);
    int32_t value = 0;
    const uint64_t start = clock.time.nowMs();
    EXPECT_FALSE(link.getSensorVariable(1, 2, value));
    EXPECT_EQ(bridge.writes, 6);
    // 2 passes x 3 attempts x (20 + 100 + 100 + 1), and after each pass a drain read of
    // 500 (+1) ms and a 20 ms pause.
    EXPECT_EQ(clock.time.nowMs() - start, 6u * 221 + 2u * (501 + 20));
}

TEST_F(LinkTest, TwoPassCommandSucceedsInItsSecondPass) {
    connect();
    controller.sensors[1].variables[2] = 1234;
    for (int i = 0; i < 3; ++i) {
        controller.queueFault(Fault::NoReply);
    }
    int32_t value = 0;
    ASSERT_TRUE(link.getSensorVariable(1, 2, value));
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(bridge.writes, 4);
}

}  // namespace
}  // namespace srx
