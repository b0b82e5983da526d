// Choosing the bridge at a bench with two attached: by serial number, by port path, by
// SRX_BRIDGE; refusing to guess; listing them. Runs the whole program against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

const std::string kFailure = "Operation failed!\n\n";

bool logged(const sim::RunResult& r, const std::string& line) {
    const auto lines = sim::logMessages(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Two bridges on the bench; the controller under test is behind the second.
class BridgeChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        system.usb.devices = 2;
        system.usb.identities = {{"1-3", "EMU0001", 0}, {"1-3.2", "EMU0002", 0}};
        system.usb.controllerBridge = 1;
    }
    sim::SimulatedSystem system;
};

TEST_F(BridgeChoice, ChosenBySerialPathOrEnvironment) {
    struct Choice {
        std::vector<std::string> args;
        std::string environment;
    };
    const Choice choices[] = {
        {{"-bridge", "EMU0002", "-g", "12"}, ""},
        {{"-g", "12", "-bridge", "1-3.2"}, ""},
        {{"-g", "12"}, "EMU0002"},
        {{"-g", "12", "-bridge", "1-3.2"}, "EMU0001"},  // the switch wins
    };
    for (const Choice& c : choices) {
        system.usb.openedBridge = -1;
        const sim::RunResult r = system.run(c.args, "", c.environment);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(system.usb.openedBridge, 1);
        EXPECT_TRUE(logged(r, "Var get ok")) << r.out;
    }
    // In JSON mode too.
    const sim::RunResult json =
        system.run({"-json-mode", "-bridge", "EMU0002"}, R"({"cmd":"status_get"})");
    EXPECT_NE(json.out.find("\"success\":true"), std::string::npos) << json.out;
}

TEST_F(BridgeChoice, TwoAttachedAndNoneChosenIsRefusedWithNothingClaimed) {
    const sim::RunResult r = system.run({"-g", "12"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(logged(r,
                       "Several CP2130 bridges are attached: 1-3 (serial EMU0001), 1-3.2 (serial "
                       "EMU0002); choose one with -bridge SERIAL|PATH or SRX_BRIDGE"))
        << r.out;
    EXPECT_TRUE(logged(r, "Connection failed!"));
    EXPECT_NE(r.out.find(kFailure), std::string::npos);
    EXPECT_EQ(system.usb.opens, 0);
    // No retry: nothing would change in 1.5 s.
    const auto lines = sim::logMessages(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connecting to CP2130"), 1);

    const sim::RunResult json = system.run({"-json-mode"}, R"({"cmd":"status_get"})");
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out, "{\"error_code\":\"connection-error\",\"success\":false}\n");
    EXPECT_EQ(system.usb.opens, 0);
}

TEST_F(BridgeChoice, AChoiceThatIsNotAttachedIsRefusedNamingBoth) {
    const sim::RunResult r = system.run({"-g", "12"}, "", "EMU0009");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(logged(r,
                       "The CP2130 bridge \"EMU0009\" is not attached; attached: 1-3 (serial "
                       "EMU0001), 1-3.2 (serial EMU0002); choose one with -bridge SERIAL|PATH or "
                       "SRX_BRIDGE"))
        << r.out;
    EXPECT_EQ(system.usb.opens, 0);
}

// libusb puts a newly attached device first: a bridge plugged in between the listing and the
// open shifts every index. The bridge chosen is opened by its port, and still gets the request.
TEST_F(BridgeChoice, ABridgePluggedInMeanwhileDoesNotTakeTheChosenOnesPlace) {
    system.usb.beforeOpen = [this] {
        system.usb.devices = 3;
        system.usb.identities = {
            {"1-4", "EMU0009", 0}, {"1-3", "EMU0001", 0}, {"1-3.2", "EMU0002", 0}};
        system.usb.controllerBridge = 2;
        system.usb.beforeOpen = nullptr;
    };
    const sim::RunResult r = system.run({"-bridge", "EMU0002", "-g", "12"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(system.usb.openedBridge, 2);
    EXPECT_TRUE(logged(r, "Var get ok")) << r.out;
}

// Another bridge in the chosen one's port (the first removed, another plugged in) answers with
// its own serial number: refused before any transfer, with a line, and not retried.
TEST_F(BridgeChoice, AnotherBridgeAtTheChosenPortIsRefusedBeforeAnyTransfer) {
    system.usb.openedSerials = {"", "EMU0777"};
    const sim::RunResult r = system.run({"-bridge", "EMU0002", "-g", "12"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(logged(r,
                       "The bridge at USB port 1-3.2 answers with serial EMU0777, not EMU0002 as "
                       "listed a moment before: a bridge was plugged in or removed meanwhile, "
                       "and nothing was sent to it; check which bridges are attached (-bridges), "
                       "then run again"))
        << r.out;
    EXPECT_TRUE(logged(r, "Connection failed!"));
    EXPECT_TRUE(system.usb.transfers.empty());
    EXPECT_EQ(system.usb.opens, 1);
    EXPECT_EQ(system.usb.claims, 0);
}

TEST_F(BridgeChoice, ListsTheBridgesWithoutASession) {
    system.usb.identities[0].access = kUsbErrorAccess;
    const sim::RunResult r = system.run({"-bridges"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "1-3 EMU0001 no permission (install the udev rule 60-srx-cp2130.rules)\n"
              "1-3.2 EMU0002 ready\n");
    EXPECT_EQ(system.usb.opens, 0);
    EXPECT_TRUE(system.controller.received().empty());

    system.usb.identities[1].access = kUsbErrorBusy;
    EXPECT_NE(system.run({"-bridges"}).out.find("1-3.2 EMU0002 busy (claimed by another process)"),
              std::string::npos);

    system.usb.devices = 0;
    const sim::RunResult none = system.run({"-bridges"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "No CP2130 bridge is attached\n");

    // A bus that cannot be listed is no empty bus.
    system.usb.countResult = kUsbErrorOther;
    const sim::RunResult unlisted = system.run({"-bridges"});
    EXPECT_EQ(unlisted.exitCode, 3);
    EXPECT_NE(unlisted.out.find("The USB devices could not be listed"), std::string::npos);

    // A listing is a run of its own.
    EXPECT_EQ(system.run({"-bridges", "-g", "1"}).exitCode, 1);
}

struct ReasonCase {
    const char* name;
    int devices;
    int access;
    std::string line;
};

class LinkFailureReason : public ::testing::TestWithParam<ReasonCase> {};

// Why the link failed is said once, before the failure; the three attempts stay.
TEST_P(LinkFailureReason, IsSaidOnceBeforeTheFailure) {
    const ReasonCase& c = GetParam();
    sim::SimulatedSystem system;
    system.usb.devices = c.devices;
    if (c.devices > 0) {
        system.usb.identities = {{"1-3", "EMU0001", c.access}};
    }
    const sim::RunResult r = system.run({"-g", "1"});
    EXPECT_EQ(r.exitCode, 3);
    const auto lines = sim::logMessages(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << r.out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connecting to CP2130"), 3);
    const auto failed = std::find(lines.begin(), lines.end(), "Connection failed!");
    ASSERT_NE(failed, lines.end());
    EXPECT_EQ(*(failed - 1), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LinkFailureReason,
    ::testing::Values(
        ReasonCase{"none", 0, 0,
                   "No CP2130 bridge found on USB (ID 10c4:87a0); plug it in and run again"},
        ReasonCase{"noPermission", 1, kUsbErrorAccess,
                   "ERROR: No permission to open the CP2130 bridge; install the udev rule "
                   "60-srx-cp2130.rules (see README) or run as root"},
        ReasonCase{"busy", 1, kUsbErrorBusy,
                   "The CP2130 bridge is busy: another program has claimed it; end that program "
                   "and run again"}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

}  // namespace
}  // namespace srx
