// Signals while the controller is changed. A firmware update: the first Ctrl-C (or termination
// request) warns and the update goes on; the second stops it between two requests, says where and
// what is left to do, and a rerun recovers the device. Every other change is completed before the
// run ends; a lost terminal or reader never ends one.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using testing_files::makeFirmwareImage;
using testing_files::TempDir;

using CtrlCAt = sim::SignalsAt;

bool defaultDisposition(int signal) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler == SIG_DFL;
}

const std::string kWarning =
    "A firmware update is running: stopping now leaves the device in its bootloader. Press "
    "Ctrl-C again to stop anyway";

class UpdateSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        system.controller.installConfiguration(2, 5);
        image = makeFirmwareImage(20000);  // 633 blocks of 32 bytes with the padding
        path = dir.file("image.bin");
        testing_files::writeFile(path, image);
    }
    std::vector<uint8_t> flash() const {
        return system.controller.controllerBootloader.read(0x20000, image.size());
    }
    static int count(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    sim::SimulatedSystem system;
    TempDir dir;
    std::string path;
    std::vector<uint8_t> image;
};

TEST_F(UpdateSignals, OneCtrlCWarnsAndTheUpdateGoesOn) {
    sim::RunResult r;
    {
        CtrlCAt user(system.clock.time, {3000});  // while blocks are programmed
        r = system.run({"-bs", "0", path});
    }
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const auto lines = sim::logMessages(r.out);
    EXPECT_EQ(count(lines, kWarning), 1);
    EXPECT_NE(r.out.find("Operation succedeed!"), std::string::npos);
    EXPECT_EQ(flash(), image);
    // The handlers are put back: the process's own SIGINT disposition is the default again.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(UpdateSignals, TwoCtrlCsStopBetweenRequestsAndARerunRecovers) {
    sim::RunResult r;
    {
        CtrlCAt user(system.clock.time, {3000, 4500});
        r = system.run({"-bs", "0", path});
    }
    EXPECT_EQ(r.exitCode, 3) << r.out;
    const auto lines = sim::logMessages(r.out);
    EXPECT_EQ(count(lines, kWarning), 1);
    std::string stopLine;
    for (const std::string& line : lines) {
        if (line.rfind("Firmware update stopped by the user at block ", 0) == 0) {
            stopLine = line;
        }
    }
    ASSERT_FALSE(stopLine.empty()) << r.out;
    EXPECT_NE(stopLine.find(" of 633: the device stays in its bootloader; run the same update "
                            "again to recover it"),
              std::string::npos)
        << stopLine;
    EXPECT_NE(r.out.find("Operation failed!"), std::string::npos);
    // Stopped between requests: every request the controller received was answered and no
    // block was left half sent; the device is still in its bootloader and the restart never went.
    EXPECT_TRUE(system.controller.controllerBootloader.inBootloader());
    EXPECT_TRUE(system.controller.bootViolations.empty());
    EXPECT_TRUE(system.usb.violations.empty());
    EXPECT_NE(flash(), image);

    // The same update again recovers it.
    const sim::RunResult again = system.run({"-bs", "0", path});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(flash(), image);
    EXPECT_FALSE(system.controller.controllerBootloader.inBootloader());
}

TEST_F(UpdateSignals, StoppedUpdateInJsonModeEndsWithItsErrorCode) {
    sim::RunResult r;
    {
        CtrlCAt user(system.clock.time, {3000, 4500});
        r = system.run({"-json-mode"}, R"({"cmd":"firmware_update","params":{"file":")" + path +
                                           R"(","target":"sensors","sensorsMask":3}})");
    }
    EXPECT_EQ(r.exitCode, 0);
    const auto lines = sim::outputLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "{\"error_code\":\"firmware-update-error\",\"success\":false}");
    for (const std::string& line : lines) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;  // only JSON on standard output
    }
}

// A second stop while the sensors restart: the update has been written, and what is left is said.
TEST_F(UpdateSignals, ASecondStopAfterProgrammingSaysWhichSensorsToRestore) {
    sim::RunResult r;
    {
        // The sensor update of this image programs for about 5.4 s, then waits 6 s for the
        // restart: both signals come during that wait.
        // The programming ends at about 14.6 s; the first request comes during the 6 s restart
        // wait, the second while sensor 1 restores its defaults.
        CtrlCAt user(system.clock.time, {17000, 20650}, SIGTERM);
        r = system.run({"-bs", "3", path});
    }
    EXPECT_EQ(r.exitCode, 3) << r.out;
    const auto lines = sim::logMessages(r.out);
    EXPECT_EQ(count(lines,
                    "A firmware update is finishing: stopping now leaves the devices' defaults or "
                    "the configuration unchecked. Press Ctrl-C again to stop anyway"),
              1)
        << r.out;
    EXPECT_EQ(count(lines,
                    "Firmware update stopped by the user after programming: the sensors run the "
                    "new firmware, but the defaults of sensor(s) 2 were not restored; run -sds 2 "
                    "before using them"),
              1)
        << r.out;
    EXPECT_EQ(system.controller.count(CommandCode::SetSensorDefaults), 1);
    EXPECT_EQ(system.controller.sensors[1].defaultsRestored, 1);
    EXPECT_EQ(system.controller.sensors[2].defaultsRestored, 0);
    EXPECT_TRUE(defaultDisposition(SIGTERM));
    EXPECT_TRUE(defaultDisposition(SIGHUP));
}

// The virtual moment of the first log line that holds part (0 when none): "[Time n] - ...".
uint64_t momentOf(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) {
        return 0;
    }
    const size_t stamp = text.rfind("[Time ", at);
    return stamp == std::string::npos ? 0 : std::stoull(text.substr(stamp + 6));
}

// Two Ctrl-C inside the 6 s restart wait: each is said as it comes (within 0.1 s), and the second
// ends the wait: what is left to do is said at once, and no sensor's defaults are asked for.
TEST_F(UpdateSignals, EachStopInTheRestartWaitIsSaidAsItComes) {
    const uint64_t start = system.clock.time.nowMs();
    sim::RunResult r;
    {
        // The programming ends at about 14.6 s; the wait runs to about 20.6 s.
        CtrlCAt user(system.clock.time, {16000, 18000});
        r = system.run({"-bs", "3", path});
    }
    EXPECT_EQ(r.exitCode, 3) << r.out;
    const uint64_t warned =
        momentOf(r.out,
                 "A firmware update is finishing: stopping now leaves the devices' defaults or the "
                 "configuration unchecked. Press Ctrl-C again to stop anyway");
    const uint64_t again =
        momentOf(r.out, "Stop requested again: the firmware update stops before its next request");
    const uint64_t stopped = momentOf(
        r.out,
        "Firmware update stopped by the user after programming: the sensors run the new firmware, "
        "but the defaults of sensor(s) 1, 2 were not restored; run -sds 1, -sds 2 before using "
        "them");
    ASSERT_NE(warned, 0u) << r.out;
    ASSERT_NE(again, 0u) << r.out;
    ASSERT_NE(stopped, 0u) << r.out;
    EXPECT_LE(warned - (start + 16000), 100u);
    EXPECT_LE(again - (start + 18000), 100u);
    EXPECT_LE(stopped - (start + 18000), 100u);
    EXPECT_EQ(system.controller.count(CommandCode::SetSensorDefaults), 0);
}

// One stop after the programming: warned, and the update ends as it would have.
TEST_F(UpdateSignals, OneStopAfterProgrammingLetsTheUpdateFinish) {
    sim::RunResult r;
    {
        CtrlCAt user(system.clock.time, {17000});
        r = system.run({"-bs", "3", path});
    }
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(system.controller.count(CommandCode::SetSensorDefaults), 2);
    EXPECT_NE(r.out.find("Operation succedeed!"), std::string::npos);
}

// Every other change is completed first, whichever signal comes, and says so once.
TEST_F(UpdateSignals, AChangeToTheControllerIsCompletedBeforeTheRunEnds) {
    const std::string held =
        "Stop requested while the controller is being changed: the run ends as soon as the "
        "change is complete, so that nothing is left half done";
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal);
        system.controller.clearReceived();
        const sim::RunResult r = [&] {
            CtrlCAt user(system.clock.time, {30, 60, 90, 120, 150}, signal);
            return system.run({"-json-mode"}, R"({"cmd":"controller_cfg_set","params":)" +
                                                  sim::oneSensorConfiguration("pc") + "}");
        }();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(nlohmann::json::parse(r.out)["success"], true) << r.out << r.err;
        EXPECT_EQ(system.controller.count(CommandCode::Commit), 1);
        EXPECT_EQ(system.controller.count(CommandCode::FixAngle), 2);
        const auto lines = sim::logMessages(r.err);
        // SIGHUP and SIGPIPE are ignored, not held: nothing to say.
        EXPECT_EQ(count(lines, held), signal == SIGINT || signal == SIGTERM ? 1 : 0) << r.err;
        EXPECT_TRUE(defaultDisposition(signal));
    }
    // A single request is held just the same.
    const sim::RunResult r = [&] {
        CtrlCAt user(system.clock.time, {5});
        return system.run({"-s", "5", "100"});
    }();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(system.controller.variables[5], 100u);
    EXPECT_EQ(count(sim::logMessages(r.out), held), 1) << r.out;
}

}  // namespace
}  // namespace srx
