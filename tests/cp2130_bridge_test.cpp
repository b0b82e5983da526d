/*
 * Drives Cp2130Bridge against a simulated USB device and checks the transfers it makes, byte by
 * byte. The fixture links a virtual clock, an SPI peer, the USB model and the bridge; the model
 * records each transfer, and the tests read that record and the model's list of violations. Most
 * tests call open() first, because the bridge refuses transfers until then. Delays run on the
 * virtual clock, so timeouts can be compared exactly. The closing tests put the link manager or
 * the whole program on top, to see bridge errors reach the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"
#include "link/Cp2130Bridge.h"
#include "sim/Cp2130UsbModel.h"

namespace srx {
namespace {

using Transfer = sim::Cp2130UsbModel::Transfer;

// An SPI peer whose n-th read returns bytes all equal to n, so a shifted or stale read shows.
class CountingPeer : public sim::SpiPeer {
  public:
    // Replaces the earlier contents, so written holds just the last frame.
    void spiWrite(const uint8_t* data, size_t length) override {
        written.assign(data, data + length);
    }
    // Counts before filling, so the first read returns ones and cannot be mistaken for a zeroed
    // buffer that was never written.
    void spiRead(uint8_t* data, size_t length) override { std::memset(data, ++reads, length); }
    std::vector<uint8_t> written;
    int reads = 0;
};

// The order of the members matters: usb takes peer and the clock's time, and bridge takes usb, so
// each must be constructed before the one that refers to it.
class Cp2130Test : public ::testing::Test {
  protected:
    sim::ScopedVirtualClock clock;
    CountingPeer peer;
    sim::Cp2130UsbModel usb{peer, clock.time};
    Cp2130Bridge bridge{usb};

    // Forgets the transfers made while opening, so that a test can index its own from 0.
    void open() {
        ASSERT_EQ(bridge.openByIndex(0), kBridgeOk);
        usb.transfers.clear();
    }
};

TEST_F(Cp2130Test, CountsAndOpensTheDefaultIds) {
    usb.devices = 2;
    uint32_t count = 0;
    ASSERT_EQ(bridge.getNumDevices(count), kBridgeOk);
    EXPECT_EQ(count, 2u);
    // Two attached and none chosen: neither is opened.
    EXPECT_EQ(bridge.openByIndex(0), kBridgeAmbiguous);
    // The ambiguity is found by counting, before a device is touched.
    EXPECT_EQ(usb.opens, 0);
    // Either form of name selects a bridge: "EMU0002" leads to the second device (index 1) and
    // "1-1" to the first (index 0). A name that matches neither is told apart from having no
    // device at all.
    bridge.selectBridge("EMU0002");
    EXPECT_EQ(bridge.openByIndex(0), kBridgeOk);
    EXPECT_EQ(usb.openedBridge, 1);
    bridge.selectBridge("1-1");
    EXPECT_EQ(bridge.openByIndex(0), kBridgeOk);
    EXPECT_EQ(usb.openedBridge, 0);
    bridge.selectBridge("EMU0009");
    EXPECT_EQ(bridge.openByIndex(0), kBridgeNotAttached);
    bridge.selectBridge("");
    usb.devices = 0;
    EXPECT_EQ(bridge.getNumDevices(count), kBridgeOk);
    EXPECT_EQ(count, 0u);
}

// Each cause has a result of its own, because the user must act differently on a missing
// permission, a busy interface and an absent bridge.
TEST_F(Cp2130Test, OpenFailuresAreTold) {
    usb.openResult = kUsbErrorAccess;
    EXPECT_EQ(bridge.openByIndex(0), kBridgeAccessDenied);
    usb.openResult = kUsbErrorBusy;  // claim failed: another program holds the interface
    EXPECT_EQ(bridge.openByIndex(0), kBridgeBusy);
    usb.openResult = 0;
    usb.devices = 0;
    EXPECT_EQ(bridge.openByIndex(0), kBridgeNoDevice);
}

TEST_F(Cp2130Test, NothingReachesUsbBeforeOpen) {
    uint8_t buffer[56] = {};
    uint32_t count = 0;
    EXPECT_EQ(bridge.setChipSelect(0, 2), kBridgeNotOpen);
    EXPECT_EQ(bridge.transferWrite(buffer, 56, true, 500, count), kBridgeNotOpen);
    EXPECT_EQ(bridge.transferReadSync(buffer, 56, true, 500, count), kBridgeNotOpen);
    EXPECT_TRUE(usb.transfers.empty());
}

TEST_F(Cp2130Test, SetUpRequestsAreVendorControlTransfers) {
    open();
    EXPECT_EQ(bridge.setChipSelect(0, 2), kBridgeOk);
    EXPECT_EQ(bridge.setSpiControlByte(0, 0x0B), kBridgeOk);
    ASSERT_EQ(usb.transfers.size(), 2u);
    const Transfer& cs = usb.transfers[0];
    EXPECT_EQ(cs.kind, Transfer::Control);
    // 0x40 in the USB standard is a vendor request to the device with data going out from the
    // host.
    EXPECT_EQ(cs.requestTypeOrEndpoint, 0x40);
    EXPECT_EQ(cs.request, 0x25);
    EXPECT_EQ(cs.value, 0);
    EXPECT_EQ(cs.index, 0);
    // The channel comes first, then the setting; the control byte below has the same layout.
    EXPECT_EQ(cs.data, (std::vector<uint8_t>{0, 2}));
    EXPECT_EQ(usb.transfers[1].request, 0x31);
    EXPECT_EQ(usb.transfers[1].data, (std::vector<uint8_t>{0, 0x0B}));
    EXPECT_EQ(usb.spiWord, 0x0B);
    EXPECT_EQ(usb.chipSelectMode, 2);
    EXPECT_TRUE(usb.violations.empty());
}

// The stalled request must not be swallowed: with the chip select unset, later transfers would go
// out without the peer being selected. Which error comes back is left open.
TEST_F(Cp2130Test, FailedControlRequestIsAFailure) {
    open();
    usb.chipSelectResult = kUsbErrorPipe;
    EXPECT_NE(bridge.setChipSelect(0, 2), kBridgeOk);
}

// Header and frame must leave in one transfer of 8 + 56 = 64 bytes. The frame counts from 1 to 56,
// so a lost, doubled or shifted byte changes the comparison.
TEST_F(Cp2130Test, WriteIsOneBulkOutOfHeaderAndFrame) {
    open();
    std::vector<uint8_t> frame(56);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i + 1);
    }
    uint32_t written = 0;
    ASSERT_EQ(bridge.transferWrite(frame.data(), 56, true, 500, written), kBridgeOk);
    // Counts the caller's bytes only, without the 8 of the header.
    EXPECT_EQ(written, 56u);
    ASSERT_EQ(usb.transfers.size(), 1u);
    const Transfer& t = usb.transfers[0];
    EXPECT_EQ(t.kind, Transfer::BulkOut);
    EXPECT_EQ(t.requestTypeOrEndpoint, 0x01);
    // The third byte is the command, 1 for a write and 0 for a read; the last four are the length,
    // low byte first, so 56 is 56, 0, 0, 0.
    std::vector<uint8_t> expected{0x00, 0x00, 0x01, 0x00, 56, 0, 0, 0};
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(t.data, expected);
    EXPECT_EQ(peer.written, frame);
}

TEST_F(Cp2130Test, ReadSendsTheHeaderAloneThenCollectsBulkIn) {
    open();
    uint8_t buffer[56] = {};
    uint32_t read = 0;
    ASSERT_EQ(bridge.transferReadSync(buffer, 56, true, 500, read), kBridgeOk);
    EXPECT_EQ(read, 56u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[55], 1);
    ASSERT_EQ(usb.transfers.size(), 2u);
    EXPECT_EQ(usb.transfers[0].kind, Transfer::BulkOut);
    EXPECT_EQ(usb.transfers[0].data, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 56, 0, 0, 0}));
    EXPECT_EQ(usb.transfers[1].kind, Transfer::BulkIn);
    // Bit 7 marks an IN endpoint: 0x82 is endpoint 2 towards the host.
    EXPECT_EQ(usb.transfers[1].requestTypeOrEndpoint, 0x82);
    EXPECT_EQ(usb.transfers[1].data.size(), 56u);
}

// Both directions use other endpoints than in the tests above (0x02 for 0x01, 0x81 for 0x82), so
// fixed addresses in the bridge would fail here. They are set before open().
TEST_F(Cp2130Test, EndpointsComeFromTheDevice) {
    usb.outEndpoint = 0x02;  // the chip's "high-priority read" setting
    usb.inEndpoint = 0x81;
    open();
    uint8_t buffer[56] = {};
    uint32_t count = 0;
    ASSERT_EQ(bridge.transferWrite(buffer, 56, true, 500, count), kBridgeOk);
    ASSERT_EQ(bridge.transferReadSync(buffer, 56, true, 500, count), kBridgeOk);
    EXPECT_TRUE(usb.violations.empty());
    EXPECT_EQ(usb.transfers.back().requestTypeOrEndpoint, 0x81);
}

// Without the drain, the second read would return the first one's bytes, and each later answer
// would be one command behind. The peer's counter shows it: stale bytes are 1, the right ones 2.
TEST_F(Cp2130Test, LateBytesOfATimedOutReadAreDrainedBeforeTheNextCommand) {
    open();
    usb.nextReadDelayMs = 1000;  // the first read's bytes arrive long after its deadline
    uint8_t buffer[56] = {};
    uint32_t read = 0;
    EXPECT_EQ(bridge.transferReadSync(buffer, 56, true, 100, read), kBridgeTimeout);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(buffer[0], 0);   // untouched: the caller's cleared buffer stays clear
    clock.time.advance(2000);  // now the stale bytes sit in the IN pipe
    EXPECT_EQ(usb.pendingInBytes(), 56u);
    ASSERT_EQ(bridge.transferReadSync(buffer, 56, true, 100, read), kBridgeOk);
    EXPECT_EQ(buffer[0], 2);  // the second read's own bytes, not the first's
    EXPECT_EQ(buffer[55], 2);
    EXPECT_EQ(usb.pendingInBytes(), 0u);
}

// The bytes would come after 10000 ms, so the wait can end only at its deadline. It must take
// exactly 300 ms of virtual time.
TEST_F(Cp2130Test, ReadDeadlineBoundsTheWait) {
    open();
    usb.nextReadDelayMs = 10000;
    uint8_t buffer[56] = {};
    uint32_t read = 0;
    const uint64_t start = clock.time.nowMs();
    EXPECT_EQ(bridge.transferReadSync(buffer, 56, true, 300, read), kBridgeTimeout);
    EXPECT_EQ(clock.time.nowMs() - start, 300u);
}

// A caller's timeout of 0 must be turned into a positive one before it reaches USB. The results do
// not matter here, only the recorded timeouts; the check for an empty record keeps the loop from
// passing without having looked at anything.
TEST_F(Cp2130Test, NoTransferWaitsForever) {
    open();
    uint8_t buffer[56] = {};
    uint32_t count = 0;
    bridge.transferWrite(buffer, 56, true, 0, count);
    bridge.transferReadSync(buffer, 56, true, 0, count);
    ASSERT_FALSE(usb.transfers.empty());
    for (const Transfer& t : usb.transfers) {
        EXPECT_GT(t.timeoutMs, 0u);  // libusb takes 0 as "no timeout"
    }
}

// Connecting and reading one variable passes through the full set-up and the framing, so a request
// the chip model objects to anywhere on that path appears in violations.
TEST(Cp2130Link, WholeLinkSpeaksOnlyWhatTheChipAccepts) {
    sim::SimulatedSystem system;
    system.controller.variables[5] = 42;
    sim::ScopedLogCapture log;
    ComManager link(system.bridge);
    ASSERT_TRUE(link.connect());
    int32_t value = 0;
    ASSERT_TRUE(link.getVariable(5, value));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(system.usb.violations.empty());
    EXPECT_EQ(system.usb.chipSelectChannel, 0);
}

TEST(Cp2130Link, RetriedConnectReleasesTheEarlierClaim) {
    sim::SimulatedSystem system;
    system.usb.chipSelectResult = kUsbErrorPipe;  // the first connect fails after the open
    sim::ScopedLogCapture log;
    ComManager link(system.bridge);
    EXPECT_FALSE(link.connect());
    system.usb.chipSelectResult = 0;
    EXPECT_TRUE(link.connect());
    // Two opens but one claim: the retry must let go of the interface claimed by the failed
    // attempt, or it would stand in its own way.
    EXPECT_EQ(system.usb.opens, 2);
    EXPECT_EQ(system.usb.claims, 1);
}

// The bridge's error has to survive each layer up to the printed text, which also names the rules
// file that the user needs for access.
TEST(Cp2130Link, NoPermissionIsReportedThroughTheWholeStack) {
    sim::SimulatedSystem system;
    system.usb.openResult = kUsbErrorAccess;
    const sim::RunResult r = system.run({"-g", "1"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("No permission to open the CP2130 bridge"), std::string::npos);
    EXPECT_NE(r.out.find("60-srx-cp2130.rules"), std::string::npos);
    EXPECT_NE(r.out.find("Operation failed!"), std::string::npos);
}

TEST(Cp2130Link, ReadOfVariableOneWithoutABridgeFailsAfterThreeConnects) {
    sim::SimulatedSystem system;
    system.usb.devices = 0;
    const sim::RunResult r = system.run({"-g", "1"});
    EXPECT_EQ(r.exitCode, 3);
    const auto lines = sim::logMessages(r.out);
    // Compares whole messages, so other lines that mention the bridge are not counted as
    // connection attempts.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connecting to CP2130"), 3);
    EXPECT_NE(r.out.find("Operation failed!\n\n"), std::string::npos);
    EXPECT_TRUE(system.usb.transfers.empty());
}

}  // namespace
}  // namespace srx
