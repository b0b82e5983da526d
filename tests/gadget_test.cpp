// srx-sim-gadget without a kernel: the descriptor bytes GadgetFS is given, what endpoint 0 and
// the bulk endpoints answer, and the USB faults of the state file. What the kernel and a host do
// with them is shown on a real USB stack (tests/real-usb).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "app/SimulatorGadget.h"
#include "app/SimulatorRun.h"
#include "harness/VirtualTime.h"
#include "sim/Cp2130UsbModel.h"
#include "sim/GadgetBridge.h"
#include "sim/GadgetDescriptors.h"
#include "sim/GadgetEndpoints.h"
#include "sim/SimulatedController.h"
#include "sim/SimulatorState.h"
#include "util/Logger.h"

namespace srx {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = sim::UsbFaultRule::Kind;

TEST(GadgetDescriptors, AreTheChipsFactoryDefaultAtFullSpeed) {
    const Bytes expected = {
        0,    0,    0,    0,                              // tag
        9,    0x02, 32,   0,    1,    1,    0, 0x80, 50,  // configuration 1 of 32 bytes, 100 mA
        9,    0x04, 0,    0,    2,    0xFF, 0, 0,    0,   // interface 0, vendor class, 2 endpoints
        7,    0x05, 0x01, 0x02, 64,   0,    0,            // bulk OUT 0x01, 64 bytes
        7,    0x05, 0x82, 0x02, 64,   0,    0,            // bulk IN 0x82, 64 bytes
        18,   0x01, 0x00, 0x02, 0,    0,    0, 64,        // device, USB 2.0, ep0 64 bytes
        0xC4, 0x10, 0xA0, 0x87, 0x00, 0x01,               // 10C4:87A0, release 1.00
        1,    2,    3,    1,                              // strings, one configuration
    };
    EXPECT_EQ(sim::gadgetDeviceDescriptors(), expected);
    EXPECT_EQ(sim::gadgetEndpointDescriptor(0x01), (Bytes{1, 0, 0, 0, 7, 5, 0x01, 2, 64, 0, 0}));
    EXPECT_EQ(sim::gadgetEndpointDescriptor(0x82), (Bytes{1, 0, 0, 0, 7, 5, 0x82, 2, 64, 0, 0}));
}

TEST(GadgetDescriptors, FunctionFsGetsTheInterfaceAndTheDevicesRequests) {
    const Bytes expected = {
        3,    0,    0,    0,    39, 0,    0, 0,  // magic (v2), length
        0x41, 0,    0,    0,  // full-speed descriptors; every control request's recipient
        3,    0,    0,    0,  // three of them
        9,    0x04, 0,    0,    2,  0xFF, 0, 0, 0,  // interface 0, vendor class, 2 endpoints
        7,    0x05, 0x01, 0x02, 64, 0,    0,        // bulk OUT, 64 bytes
        7,    0x05, 0x82, 0x02, 64, 0,    0,        // bulk IN, 64 bytes
    };
    EXPECT_EQ(sim::functionFsDescriptors(), expected);
    EXPECT_EQ(sim::functionFsStrings(), (Bytes{2, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GadgetDescriptors, StringsAreUtf16AndCutToTheRequestedLength) {
    Bytes d;
    ASSERT_TRUE(sim::gadgetStringDescriptor(0, "EMU0001", 255, d));
    EXPECT_EQ(d, (Bytes{4, 3, 0x09, 0x04}));
    ASSERT_TRUE(sim::gadgetStringDescriptor(3, "EMU0001", 255, d));
    EXPECT_EQ(d, (Bytes{16, 3, 'E', 0, 'M', 0, 'U', 0, '0', 0, '0', 0, '0', 0, '1', 0}));
    // libusb asks for the length first, then the whole.
    ASSERT_TRUE(sim::gadgetStringDescriptor(3, "EMU0001", 2, d));
    EXPECT_EQ(d, (Bytes{16, 3}));
    ASSERT_TRUE(sim::gadgetStringDescriptor(2, "EMU0001", 255, d));
    EXPECT_EQ(d[0], d.size());
    EXPECT_FALSE(sim::gadgetStringDescriptor(4, "EMU0001", 255, d));
}

// An SPI peer that keeps what was written and answers each read with its number in every byte.
class NumberingPeer : public sim::SpiPeer {
  public:
    void spiWrite(const uint8_t* data, size_t length) override {
        writes.emplace_back(data, data + length);
    }
    void spiRead(uint8_t* data, size_t length) override { std::memset(data, ++reads, length); }
    std::vector<Bytes> writes;
    int reads = 0;
};

// Endpoint 0 as a test sees it: what the device did with each request.
class RecordingPipe : public sim::ControlPipe {
  public:
    bool send(const uint8_t* data, size_t length) override {
        calls.push_back("send");
        sent.assign(data, data + length);
        return true;
    }
    bool receive(uint8_t* data, size_t length) override {
        calls.push_back("receive");
        std::memcpy(data, outData.data(), std::min(length, outData.size()));
        return true;
    }
    bool acknowledge() override {
        calls.push_back("acknowledge");
        return true;
    }
    bool stall() override {
        calls.push_back("stall");
        return true;
    }
    bool configure(bool configured) override {
        calls.push_back(configured ? "configure" : "unconfigure");
        return true;
    }
    bool canStallOutData() const override { return stallsOutData; }
    bool stallsOutData = false;  // as FunctionFS: the device reads the OUT data stage itself
    Bytes outData;
    Bytes sent;
    std::vector<std::string> calls;
};

Bytes writeCommand(const Bytes& payload) {
    Bytes c(8 + payload.size(), 0);
    c[2] = 0x01;
    c[4] = static_cast<uint8_t>(payload.size());
    c[5] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), c.begin() + 8);
    return c;
}

const Bytes kRead56 = {0, 0, 0x00, 0, 56, 0, 0, 0};

class GadgetBridgeTest : public ::testing::Test {
  protected:
    sim::ScopedVirtualClock clock;
    NumberingPeer peer;
    sim::Cp2130UsbModel chip{peer, clock.time};
    std::vector<std::string> reports;
    std::vector<int64_t> disconnects;

    GadgetBridgeTest() { chip.openedBridge = chip.controllerBridge; }

    std::unique_ptr<sim::GadgetBridge> bridge(std::vector<sim::UsbFaultRule> faults = {}) {
        auto b = std::make_unique<sim::GadgetBridge>(chip, "EMU0042", std::move(faults));
        b->onReport = [this](const std::string& line) { reports.push_back(line); };
        b->onDisconnect = [this](int64_t back) { disconnects.push_back(back); };
        return b;
    }
    static void send(sim::GadgetBridge& b, const Bytes& command) {
        for (size_t at = 0; at < command.size(); at += 64) {
            const size_t n = std::min<size_t>(64, command.size() - at);
            b.outPacket(command.data() + at, n);
        }
    }
    static sim::UsbFaultRule fault(Kind kind, uint32_t transfer) {
        sim::UsbFaultRule rule;
        rule.kind = kind;
        rule.transfer = transfer;
        return rule;
    }
};

TEST_F(GadgetBridgeTest, StandardRequestsTheKernelLeavesToTheDevice) {
    auto b = bridge();
    struct Case {
        sim::SetupPacket packet;
        std::vector<std::string> calls;
    } cases[] = {
        {{0x80, 0x06, 0x0303, 0x0409, 255}, {"send"}},          // serial number string
        {{0x80, 0x06, 0x0307, 0x0409, 255}, {"stall"}},         // no such string
        {{0x00, 0x09, 1, 0, 0}, {"configure", "acknowledge"}},  // SET_CONFIGURATION 1
        {{0x00, 0x09, 0, 0, 0}, {"unconfigure", "acknowledge"}},
        {{0x01, 0x0B, 0, 0, 0}, {"acknowledge"}},  // SET_INTERFACE 0, alternate 0
        {{0x01, 0x0B, 1, 0, 0}, {"stall"}},        // an alternate setting it lacks
        {{0x21, 0x20, 0, 0, 7}, {"stall"}},        // a class request
    };
    for (const Case& c : cases) {
        RecordingPipe pipe;
        b->setup(c.packet, pipe);
        EXPECT_EQ(pipe.calls, c.calls) << int(c.packet.requestType) << " " << int(c.packet.request);
    }
    RecordingPipe pipe;
    b->setup({0x80, 0x06, 0x0303, 0x0409, 255}, pipe);
    EXPECT_EQ(pipe.sent[0], 16);
    EXPECT_EQ(pipe.sent[2], 'E');
    EXPECT_EQ(b->transfers(), 0u);  // the chip's own requests only are counted
}

TEST_F(GadgetBridgeTest, VendorRequestsAreTheChipsAnswers) {
    auto b = bridge();
    RecordingPipe setChipSelect;
    setChipSelect.outData = {0, 2};
    b->setup({0x40, 0x25, 0, 0, 2}, setChipSelect);
    // The kernel completes a request with OUT data: the device only takes the bytes.
    EXPECT_EQ(setChipSelect.calls, std::vector<std::string>{"receive"});
    EXPECT_EQ(chip.chipSelectChannel, 0);
    EXPECT_EQ(chip.chipSelectMode, 2);
    EXPECT_TRUE(reports.empty());

    RecordingPipe badWord;
    badWord.outData = {11, 0x0B};  // no channel 11
    b->setup({0x40, 0x31, 0, 0, 2}, badWord);
    EXPECT_EQ(badWord.calls, std::vector<std::string>{"receive"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "the CP2130 refused: SPI word out of range");

    // A request the simulated chip does not answer is stalled where the host can be told.
    RecordingPipe getVersion;
    b->setup({0xC0, 0x11, 0, 0, 2}, getVersion);
    EXPECT_EQ(getVersion.calls, std::vector<std::string>{"stall"});
    RecordingPipe reset;
    b->setup({0x40, 0x10, 0, 0, 0}, reset);
    EXPECT_EQ(reset.calls, std::vector<std::string>{"stall"});
    EXPECT_EQ(b->transfers(), 4u);
}

TEST_F(GadgetBridgeTest, AControlStallHitsItsRequestOnceWhereGadgetFsAllowsIt) {
    auto b = bridge({fault(Kind::StallControl, 1), fault(Kind::StallControl, 3)});
    RecordingPipe first;
    first.outData = {0, 0x0B};
    b->setup({0x40, 0x31, 0, 0, 2}, first);  // OUT data: already acknowledged by the kernel
    EXPECT_EQ(first.calls, std::vector<std::string>{"receive"});
    EXPECT_EQ(chip.spiWord, 0x0B);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("vendor request 1 carries OUT data"), std::string::npos);
    RecordingPipe second;
    second.outData = {0, 2};
    b->setup({0x40, 0x25, 0, 0, 2}, second);
    EXPECT_EQ(second.calls, std::vector<std::string>{"receive"});
    RecordingPipe third;
    b->setup({0xC0, 0x24, 0, 0, 4}, third);
    EXPECT_EQ(third.calls, std::vector<std::string>{"stall"});
    EXPECT_EQ(chip.violations.size(), 0u);  // stalled before the chip saw it

    // Where the device reads the OUT data stage itself, such a request is stalled too.
    auto f = bridge({fault(Kind::StallControl, 1)});
    RecordingPipe functionFs;
    functionFs.stallsOutData = true;
    functionFs.outData = {0, 0x0C};
    f->setup({0x40, 0x31, 0, 0, 2}, functionFs);
    EXPECT_EQ(functionFs.calls, std::vector<std::string>{"stall"});
    EXPECT_EQ(chip.spiWord, 0x0B);  // the chip never saw it
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(GadgetBridgeTest, DataCommandsAreGatheredFromPacketsBeforeTheChipTakesThem) {
    auto b = bridge();
    const Bytes frame(56, 0xA5);
    send(*b, writeCommand(frame));  // header and frame: one full packet
    ASSERT_EQ(peer.writes.size(), 1u);
    EXPECT_EQ(peer.writes[0], frame);
    const Bytes longer(100, 0x5A);  // 64 + 44 bytes
    const Bytes command = writeCommand(longer);
    EXPECT_FALSE(b->outPacket(command.data(), 64));
    EXPECT_EQ(peer.writes.size(), 1u);  // not yet whole
    EXPECT_FALSE(b->outPacket(command.data() + 64, command.size() - 64));
    ASSERT_EQ(peer.writes.size(), 2u);
    EXPECT_EQ(peer.writes[1], longer);

    send(*b, kRead56);
    const auto in = b->nextInPacket();
    EXPECT_EQ(in.action, sim::GadgetBridge::InPacket::Send);
    EXPECT_EQ(in.bytes, Bytes(56, 1));
    EXPECT_EQ(in.delayMs, 0u);
    EXPECT_EQ(b->transfers(), 4u);

    // A header the chip refuses halts the endpoint.
    const Bytes bad = {1, 0, 0x00, 0, 56, 0, 0, 0};
    EXPECT_TRUE(b->outPacket(bad.data(), bad.size()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "the CP2130 refused: malformed data command header");
}

TEST_F(GadgetBridgeTest, BulkFaultsHitTheirTransferOnce) {
    sim::UsbFaultRule late = fault(Kind::LateBulkIn, 2);
    late.lateByMs = 700;
    sim::UsbFaultRule cut = fault(Kind::ShortBulkIn, 3);
    cut.bytes = 20;
    sim::UsbFaultRule zero = fault(Kind::ShortBulkIn, 5);
    zero.bytes = 0;
    auto b = bridge({fault(Kind::StallBulkIn, 1), late, cut, fault(Kind::StallBulkOut, 2), zero});

    EXPECT_FALSE(b->haltOutBeforeNextPacket());
    send(*b, kRead56);                           // command 1
    EXPECT_TRUE(b->haltOutBeforeNextPacket());   // before command 2
    EXPECT_FALSE(b->haltOutBeforeNextPacket());  // once: the host's retry is taken
    auto in = b->nextInPacket();                 // packet 1: a halt, the queued bytes dropped
    EXPECT_EQ(in.action, sim::GadgetBridge::InPacket::Halt);
    EXPECT_EQ(chip.pendingInBytes(), 0u);

    send(*b, kRead56);
    in = b->nextInPacket();  // packet 2: late
    EXPECT_EQ(in.action, sim::GadgetBridge::InPacket::Send);
    EXPECT_EQ(in.delayMs, 700u);
    EXPECT_EQ(in.bytes, Bytes(56, 2));

    send(*b, kRead56);
    in = b->nextInPacket();  // packet 3: its first 20 bytes, the rest gone
    EXPECT_EQ(in.bytes, Bytes(20, 3));
    EXPECT_EQ(chip.pendingInBytes(), 0u);

    send(*b, kRead56);
    in = b->nextInPacket();  // packet 4: whole again
    EXPECT_EQ(in.bytes, Bytes(56, 4));
    EXPECT_EQ(in.delayMs, 0u);
    send(*b, kRead56);
    in = b->nextInPacket();  // packet 5: a zero-length packet
    EXPECT_EQ(in.action, sim::GadgetBridge::InPacket::Send);
    EXPECT_TRUE(in.bytes.empty());
}

TEST_F(GadgetBridgeTest, ADisconnectComesAfterItsTransfersAndServesNothingUntilResumed) {
    sim::UsbFaultRule unplug = fault(Kind::Disconnect, 3);
    unplug.backAfterMs = 1500;
    auto b = bridge({unplug});
    RecordingPipe pipe;
    pipe.outData = {0, 2};
    b->setup({0x40, 0x25, 0, 0, 2}, pipe);  // 1
    send(*b, writeCommand(Bytes(56, 7)));   // 2
    send(*b, kRead56);                      // 3
    EXPECT_TRUE(disconnects.empty());
    // The reply the host waits for is not sent: the bridge leaves the bus with it in flight.
    EXPECT_EQ(b->nextInPacket().action, sim::GadgetBridge::InPacket::Stop);
    EXPECT_EQ(disconnects, std::vector<int64_t>{1500});
    send(*b, kRead56);
    EXPECT_EQ(peer.reads, 1);  // nothing taken while off the bus
    b->powerLost();
    EXPECT_EQ(chip.pendingInBytes(), 0u);

    b->resume();  // attached again
    send(*b, kRead56);
    EXPECT_EQ(b->nextInPacket().bytes, Bytes(56, 2));
    EXPECT_EQ(disconnects.size(), 1u);  // once
}

TEST_F(GadgetBridgeTest, StopEndsTheWaitForBulkIn) {
    auto b = bridge();
    b->stop();
    EXPECT_EQ(b->nextInPacket().action, sim::GadgetBridge::InPacket::Stop);
}

// The endpoint threads over files that keep packets apart as an endpoint's do (sequenced-packet
// sockets): a command written on bulk OUT is answered on bulk IN, and stopping ends threads that
// are blocked in their files.
TEST_F(GadgetBridgeTest, EndpointThreadsServeTheirFilesAndStopWhenBlocked) {
    auto b = bridge();
    int out[2];
    int in[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, in), 0);
    {
        sim::GadgetEndpoints endpoints(*b);
        endpoints.start(out[1], in[1]);
        for (int round = 1; round <= 3; ++round) {
            ASSERT_EQ(write(out[0], kRead56.data(), kRead56.size()), 8);
            pollfd ready{in[0], POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 5000), 1);  // a bound, not a timing: it comes at once
            uint8_t packet[64];
            ASSERT_EQ(read(in[0], packet, sizeof packet), 56);
            EXPECT_EQ(Bytes(packet, packet + 56), Bytes(56, static_cast<uint8_t>(round)));
        }
        // Now the OUT thread is blocked in its read and the IN thread waits for bytes.
        endpoints.stop();
        EXPECT_EQ(write(out[0], kRead56.data(), kRead56.size()), 8);
        EXPECT_EQ(peer.reads, 3);  // nothing read after the stop
    }
    for (int fd : {out[0], out[1], in[0], in[1]}) {
        close(fd);
    }
}

// ---- The state file's members for the gadget. ----

bool parse(const std::string& text, sim::SimulatorSettings& settings, std::string& error) {
    sim::ScopedVirtualClock clock;
    sim::SimulatedController controller(clock.time);
    return sim::parseSimulatorState(text, controller, settings, error);
}

TEST(GadgetState, UsbFaultsAndSerialAreReadAndWrittenBackAsGiven) {
    const nlohmann::json faults = nlohmann::json::parse(R"([
        {"kind": "stall_control", "transfer": 1},
        {"kind": "stall_bulk_out", "transfer": 3},
        {"kind": "stall_bulk_in", "transfer": 2},
        {"kind": "late_bulk_in", "transfer": 5, "late_by_ms": 700},
        {"kind": "short_bulk_in", "transfer": 4, "bytes": 20},
        {"kind": "disconnect", "after_transfers": 40, "back_after_ms": 2000},
        {"kind": "disconnect", "after_transfers": 90}
    ])");
    const nlohmann::json state = {{"bridge", {{"serial", "EMU0002"}}}, {"usb_faults", faults}};
    sim::SimulatorSettings settings;
    std::string error;
    ASSERT_TRUE(parse(state.dump(), settings, error)) << error;
    EXPECT_EQ(settings.bridgeSerial, "EMU0002");
    ASSERT_EQ(settings.usbFaults.size(), 7u);
    EXPECT_EQ(settings.usbFaults[3].kind, Kind::LateBulkIn);
    EXPECT_EQ(settings.usbFaults[3].lateByMs, 700u);
    EXPECT_EQ(settings.usbFaults[4].bytes, 20u);
    EXPECT_EQ(settings.usbFaults[5].transfer, 40u);
    EXPECT_EQ(settings.usbFaults[5].backAfterMs, 2000);
    EXPECT_EQ(settings.usbFaults[6].backAfterMs, -1);

    sim::ScopedVirtualClock clock;
    sim::SimulatedController controller(clock.time);
    ASSERT_TRUE(sim::parseSimulatorState(state.dump(), controller, settings, error));
    const nlohmann::json written =
        nlohmann::json::parse(sim::formatSimulatorState(controller, settings));
    EXPECT_EQ(written["usb_faults"], faults);
    EXPECT_EQ(written["bridge"], state["bridge"]);

    // A state without them: the first simulated bridge's serial, no faults.
    ASSERT_TRUE(parse("{}", settings, error));
    EXPECT_EQ(settings.bridgeSerial, "EMU0001");
    EXPECT_TRUE(settings.usbFaults.empty());
}

TEST(GadgetState, TheInProcessSimulatorsBridgeHasTheSerialToo) {
    testing_files::TempDir dir;
    testing_files::InFolder here(dir.path());  // the run's default log files land there
    const std::string state = dir.file("state.json");
    testing_files::writeText(state, R"({"bridge": {"serial": "EMU0777"}})");
    sim::ScopedVirtualClock clock;
    const char* argv[] = {"srx-cmd-line", "-bridges", nullptr};
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(runWithSimulator(state, 2, argv, in, out, err), 0) << err.str();
    Logger::instance().reset();
    EXPECT_NE(out.str().find("1-1 EMU0777 ready"), std::string::npos) << out.str();
}

// What the program refuses before it goes near the kernel: one line, exit status 1, the state
// file as it was.
TEST(GadgetProgram, RefusesArgumentsAndStatesBeforeTheDeviceSide) {
    testing_files::TempDir dir;
    const std::string state = dir.file("state.json");
    const std::string bad = R"({"usb_faults": [{"kind": "stall_bulk_in", "transfer": 0}]})";
    testing_files::writeText(state, bad);
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{}, "usage: srx-sim-gadget STATE.json [--udc NAME] [--functionfs]"},
        {{state, "--udc"}, "usage: srx-sim-gadget"},
        {{state, "--speed", "high"}, "usage: srx-sim-gadget"},
        {{state, state}, "usage: srx-sim-gadget"},
        {{state},
         "srx-sim-gadget: simulator state " + state + ": member \"usb_faults[0].transfer\""},
        {{dir.path()}, "srx-sim-gadget: simulator state " + dir.path() + ": cannot be used: "},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"srx-sim-gadget"};
        for (const std::string& arg : c.args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        std::ostringstream err;
        EXPECT_EQ(runSimulatorGadget(static_cast<int>(argv.size() - 1), argv.data(), err), 1);
        EXPECT_EQ(err.str().rfind(c.line, 0), 0u) << err.str();
        const std::string text = err.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
    EXPECT_EQ(testing_files::readText(state), bad);

    // A state file another run holds: the bridge is busy, as with a simulator run.
    testing_files::writeText(state, "{}");
    sim::StateFileLock held;
    ASSERT_EQ(held.acquire(state), sim::StateFileLock::Result::Held);
    const char* argv[] = {"srx-sim-gadget", state.c_str(), nullptr};
    std::ostringstream err;
    EXPECT_EQ(runSimulatorGadget(2, argv, err), 1);
    EXPECT_EQ(err.str(),
              "srx-sim-gadget: simulator state " + state + ": is in use by another run\n");
    EXPECT_EQ(testing_files::readText(state), "{}");
}

struct BadUsbState {
    const char* name;
    const char* text;
    const char* named;  // what the one line says
};

class BadUsbStates : public ::testing::TestWithParam<BadUsbState> {};

TEST_P(BadUsbStates, AreRefusedNamingTheMember) {
    sim::SimulatorSettings settings;
    std::string error;
    EXPECT_FALSE(parse(GetParam().text, settings, error));
    EXPECT_NE(error.find(GetParam().named), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadUsbStates,
    ::testing::Values(
        BadUsbState{"NotAList", R"({"usb_faults": {}})", "\"usb_faults\" must be an array"},
        BadUsbState{"UnknownKind", R"({"usb_faults": [{"kind": "explode", "transfer": 1}]})",
                    "\"usb_faults[0].kind\" must be one of stall_control"},
        BadUsbState{"NoTransfer", R"({"usb_faults": [{"kind": "stall_bulk_in"}]})",
                    "\"usb_faults[0].transfer\" must be given"},
        BadUsbState{"TransferZero", R"({"usb_faults": [{"kind": "stall_bulk_in", "transfer": 0}]})",
                    "\"usb_faults[0].transfer\""},
        BadUsbState{"TransferBeyondInt",
                    R"({"usb_faults": [{"kind": "stall_control", "transfer": 2147483648}]})",
                    "\"usb_faults[0].transfer\""},
        BadUsbState{"LateWithoutDelay",
                    R"({"usb_faults": [{"kind": "late_bulk_in", "transfer": 1}]})",
                    "\"usb_faults[0].late_by_ms\" must be given"},
        BadUsbState{
            "LateTooLong",
            R"({"usb_faults": [{"kind": "late_bulk_in", "transfer": 1, "late_by_ms": 600001}]})",
            "from 1 to 600000"},
        BadUsbState{"ShortOfTheWhole",
                    R"({"usb_faults": [{"kind": "short_bulk_in", "transfer": 1, "bytes": 56}]})",
                    "\"usb_faults[0].bytes\" must be given, a whole number from 0 to 55"},
        BadUsbState{"MemberOfAnotherKind",
                    R"({"usb_faults": [{"kind": "stall_bulk_in", "transfer": 1, "bytes": 5}]})",
                    "\"usb_faults[0].bytes\" is not a member"},
        BadUsbState{"DisconnectCountsAfterTransfers",
                    R"({"usb_faults": [{"kind": "disconnect", "transfer": 5}]})",
                    "\"usb_faults[0].transfer\" is not a member"},
        BadUsbState{
            "BackTooLate",
            R"({"usb_faults": [{"kind": "disconnect", "after_transfers": 5, "back_after_ms": -1}]})",
            "\"usb_faults[0].back_after_ms\""},
        BadUsbState{"SerialEmpty", R"({"bridge": {"serial": ""}})",
                    "\"bridge.serial\" must be 1 to 31"},
        BadUsbState{"SerialWithASpace", R"({"bridge": {"serial": "EMU 1"}})", "\"bridge.serial\""},
        BadUsbState{"SerialTooLong",
                    R"({"bridge": {"serial": "EMU00000000000000000000000000001"}})",
                    "\"bridge.serial\""},
        BadUsbState{"BridgeUnknownMember", R"({"bridge": {"path": "1-1"}})",
                    "\"bridge.path\" is not a member"}),
    [](const ::testing::TestParamInfo<BadUsbState>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace srx
