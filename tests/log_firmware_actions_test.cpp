/*
 * Runs the whole program against a simulated controller and checks its log and firmware update
 * actions, given as command line options and as JSON commands. A test prepares the controller's
 * logs or an image file and calls system.run. It then compares the printed output, the exit code,
 * the files written and the state left in the simulated bootloaders and sensors. Several runs in
 * one test work on the same simulated system, so what one run or a lasting fault leaves behind is
 * there for the next.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using sim::Fault;
using sim::SimulatedController;
using testing_files::fileExists;
using testing_files::makeFirmwareImage;
using testing_files::readFile;
using testing_files::readText;
using testing_files::TempDir;

// Looked for in the output character by character, so the spelling and both newlines must match
// what the program prints.
const std::string kSuccess = "Operation succedeed!\n\n";
const std::string kFailure = "Operation failed!\n\n";

// Runs the program in a directory of its own, where the logs' default files land.
class LogAndFirmwareActions : public ::testing::Test {
  protected:
    // The configuration is installed first because an update reads it back and reports its two
    // sensors as num_sensors.
    void SetUp() override {
        system.controller.installConfiguration(2, 5);
        ASSERT_NE(getcwd(savedDir_, sizeof(savedDir_)), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    // Leaves the temporary directory before dir is destroyed, and keeps later tests from running
    // inside it.
    void TearDown() override { ASSERT_EQ(chdir(savedDir_), 0); }

    // Keeps the image in a member as well as in the file. Call this before flashOf, which takes
    // the number of bytes to read from that member.
    std::string writeImage(uint32_t appLength) {
        image = makeFirmwareImage(appLength);
        const std::string path = dir.file("image.bin");
        testing_files::writeFile(path, image);
        return path;
    }
    // Reads back as many bytes as the image has, from 0x20000, where the tests expect an update to
    // put it.
    std::vector<uint8_t> flashOf(const sim::SimulatedBootloader& boot) const {
        return boot.read(0x20000, image.size());
    }

    TempDir dir;
    sim::SimulatedSystem system;
    std::vector<uint8_t> image;

  private:
    char savedDir_[4096] = {};
};

TEST_F(LogAndFirmwareActions, DiagnosticLogIntoEventLogTxt) {
    // Listed oldest first, written newest first. Detail 9 has bits 0 and 3 set, which gives the
    // two power errors on the last line of the file.
    system.controller.eventLog = {{100, 0, 0, 9}, {200, 3, 6, 5}};
    const sim::RunResult r = system.run({"-d"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(kSuccess), std::string::npos) << r.out;
    EXPECT_EQ(readText("eventLog.txt"),
              "200;SENSOR 3;SYSTEM BOOT;5\n"
              "100;CONTROLLER;Power error;VIN UNDERVOLTAGE | V12 OVERVOLTAGE\n");
    EXPECT_TRUE(system.usb.violations.empty());
}

TEST_F(LogAndFirmwareActions, DiagnosticLogInJsonModeGoesToItsOwnPath) {
    system.controller.eventLog = {{7, 1, 6, 1}};
    const std::string path = dir.file("diag.log");
    // The first raw string ends just after the opening quote of the file value and the second
    // begins with its closing quote. The path goes in unescaped, so it must hold no quote or
    // backslash.
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"log_download","params":{"file":")" + path + R"("}})");
    EXPECT_EQ(r.out, "{\"success\":true}\n");
    EXPECT_EQ(readText(path), "7;SENSOR 1;SYSTEM BOOT;1\n");
    EXPECT_FALSE(fileExists("eventLog.txt"));

    // The controller answers the start with LogEnd: an empty log, which replaces the old file.
    system.controller.eventLog.clear();
    const sim::RunResult empty =
        system.run({"-json-mode"}, R"({"cmd":"log_download","params":{"file":")" + path + R"("}})");
    EXPECT_EQ(empty.out, "{\"success\":true}\n");
    EXPECT_EQ(readText(path), "");

    const sim::RunResult unwritable =
        system.run({"-json-mode"}, R"({"cmd":"log_download","params":{"file":")" +
                                       dir.file("none/diag.log") + R"("}})");
    EXPECT_EQ(unwritable.out, "{\"success\":false}\n");
    // In JSON mode the failure is told in the reply and the exit code stays 0.
    EXPECT_EQ(unwritable.exitCode, 0);
}

TEST_F(LogAndFirmwareActions, MockDiagnosticLogSucceedsWithoutAFile) {
    const sim::RunResult r = system.run({"-d", "-mock"});
    EXPECT_NE(r.out.find(kSuccess), std::string::npos);
    EXPECT_FALSE(fileExists("eventLog.txt"));
    EXPECT_TRUE(system.usb.transfers.empty());
}

TEST_F(LogAndFirmwareActions, ConfigurationLogIntoEventLogConfigTxt) {
    SimulatedController::ConfigLogEntry entry;
    entry.time = 0;  // a date whatever the time zone is not fixed here: only the rest is checked
    entry.name = "bench";
    // Sixteen bytes of 0xFF are 128 bits: 21 full groups of six give 21 slashes, the two bits left
    // give w, and two padding signs follow. The text searched for below starts at the semicolon
    // after the date.
    entry.hash.fill(0xFF);
    system.controller.configurationLog = {entry};
    const sim::RunResult r = system.run({"-dc"});
    EXPECT_NE(r.out.find(kSuccess), std::string::npos) << r.out;
    const std::string text = readText("eventLogConfig.txt");
    EXPECT_NE(text.find(";/////////////////////w==;bench;\n"), std::string::npos) << text;
}

TEST_F(LogAndFirmwareActions, EmptyConfigurationLogIsAnEmptyFile) {
    // An older file is put there first, to show that an empty log replaces it.
    testing_files::writeFile("eventLogConfig.txt", {'o', 'l', 'd'});
    const sim::RunResult r = system.run({"-dc"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(kSuccess), std::string::npos) << r.out;
    EXPECT_TRUE(fileExists("eventLogConfig.txt"));
    EXPECT_EQ(readText("eventLogConfig.txt"), "");
}

TEST_F(LogAndFirmwareActions, MockConfigurationLogWritesTheTwoSampleRecords) {
    const sim::RunResult r = system.run({"-dc", "-mock"});
    EXPECT_NE(r.out.find(kSuccess), std::string::npos);
    const std::string text = readText("eventLogConfig.txt");
    const std::string first = text.substr(0, text.find('\n'));
    // Just the end of the line is compared, since the date before it depends on the time zone,
    // which this fixture does not set.
    const std::string tail = "AAECAwQFBgcICQoLDA0ODw==;PC-1;";
    // Ends the test if the line is shorter than the tail; the unsigned subtraction below would
    // otherwise wrap around.
    ASSERT_GE(first.size(), tail.size());
    EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
    EXPECT_NE(text.find("AAQIDBAUGBwgJCgsMDQ4PA==;PC-2;\n"), std::string::npos) << text;
}

TEST_F(LogAndFirmwareActions, ConfigurationLogReplyInJsonMode) {
    const sim::RunResult mock =
        system.run({"-json-mode", "-mock"}, R"({"cmd":"configurations_log_get"})");
    // The reply is compared as whole text, so the order of the keys counts: they are alphabetical
    // at each level.
    EXPECT_EQ(mock.out,
              "{\"params\":{\"configurations\":[{\"hash\":\"AAECAwQFBgcICQoLDA0ODw==\",\"pc-name\":"
              "\"PC-1\","
              "\"timestamp\":1522836978},{\"hash\":\"AAQIDBAUGBwgJCgsMDQ4PA==\","
              "\"pc-name\":\"PC-2\",\"timestamp\":1522832978}]}," +
                  std::string("\"success\":true}\n"));
    EXPECT_FALSE(fileExists("eventLogConfig.txt"));

    const sim::RunResult empty = system.run({"-json-mode"}, R"({"cmd":"configurations_log_get"})");
    EXPECT_EQ(empty.out, "{\"params\":{\"configurations\":[]},\"success\":true}\n");

    // A lost page: the records that arrived before it, and a failure.
    SimulatedController::ConfigLogEntry entry;
    entry.time = 5;
    entry.name = "PC";
    system.controller.configurationLog = {entry, entry, entry};
    // The second request for a record gets no reply, so just the first of the three arrives. The
    // reply still lists it, next to success false.
    system.controller.addFault(CommandCode::ConfigurationLogNext, 2, Fault::NoReply);
    const sim::RunResult lost = system.run({"-json-mode"}, R"({"cmd":"configurations_log_get"})");
    EXPECT_EQ(lost.out,
              "{\"params\":{\"configurations\":[{\"hash\":\"AAAAAAAAAAAAAAAAAAAAAA==\",\"pc-name\":"
              "\"PC\",\"timestamp\":5}]},\"success\":false}\n");
}

TEST_F(LogAndFirmwareActions, ControllerUpdateFromTheCommandLine) {
    const std::string path = writeImage(1000);
    // Read from the simulated clock before the run, so that the waits can be checked as a
    // difference.
    const uint64_t start = system.clock.time.nowMs();
    const sim::RunResult r = system.run({"-bs", "0", path});
    EXPECT_NE(r.out.find(kSuccess), std::string::npos) << r.out;
    // The last writing step reports as many bytes transferred as the total. That total, 1152, is
    // more than the 1000 given to writeImage, so it cannot be taken from that argument.
    EXPECT_NE(r.out.find("{\"cmd\":\"firmware_update_progress\",\"params\":{\"stage\":"
                         "\"writing\",\"total\":1152,\"transferred\":1152}}\n"),
              std::string::npos);
    EXPECT_EQ(flashOf(system.controller.controllerBootloader), image);
    EXPECT_EQ(system.controller.count(CommandCode::SetSensorDefaults), 0);
    // The devices get 6 s to restart and 2 s more after the sensors' defaults.
    EXPECT_GE(system.clock.time.nowMs() - start, 8000u);
    EXPECT_TRUE(system.usb.violations.empty());
}

// The 5 is a mask, binary 101: bit 0 is sensor 1 and bit 2 is sensor 3. The bootloaders are
// indexed by bit, so theirs are entries 0 and 2, while the sensors are indexed by node number, 1
// and 3. Sensor 2 is not in the mask and must stay untouched.
TEST_F(LogAndFirmwareActions, SensorUpdateRestoresTheDefaultsOfTheUpdatedSensors) {
    const std::string path = writeImage(1000);
    const sim::RunResult r = system.run({"-bs", "5", path});
    EXPECT_NE(r.out.find(kSuccess), std::string::npos) << r.out;
    const auto& c = system.controller;
    EXPECT_EQ(flashOf(c.slaveBootloaders[0]), image);
    EXPECT_EQ(flashOf(c.slaveBootloaders[2]), image);
    EXPECT_EQ(c.slaveBootloaders[1].forces, 0);
    for (int node = 1; node <= 6; ++node) {
        EXPECT_EQ(c.sensors[static_cast<size_t>(node)].defaultsRestored,
                  node == 1 || node == 3 ? 1 : 0)
            << node;
    }
}

TEST_F(LogAndFirmwareActions, SensorDefaultsAreTriedOnceMore) {
    const std::string path = writeImage(1000);
    // Occurrence 0 makes the fault hit every request with this code, in the JSON run further down
    // too.
    system.controller.addFault(CommandCode::SetSensorDefaults, 0, Fault::NoReply);
    const sim::RunResult r = system.run({"-bs", "1", path});
    // Not restored after the retry: said, and the update fails after reading the configuration.
    EXPECT_NE(r.out.find("Sensor 1 did not restore its defaults after the update; run -sds 1 "
                         "before using it"),
              std::string::npos);
    EXPECT_NE(r.out.find("Operation failed!"), std::string::npos);
    EXPECT_EQ(r.exitCode, 3);
    // Two attempts of three sends each, for the one sensor in the mask. Checked before the JSON
    // run, which sends more of them.
    EXPECT_EQ(system.controller.count(CommandCode::SetSensorDefaults), 2 * 3);
    EXPECT_GT(system.controller.count(CommandCode::GetVariable), 0);

    const sim::RunResult json =
        system.run({"-json-mode"}, R"({"cmd":"firmware_update","params":{"file":")" + path +
                                       R"(","target":"sensors","sensorsMask":1}})");
    // Progress lines come before the reply, so the last line is the one to parse.
    const auto lines = sim::outputLines(json.out);
    const nlohmann::json reply = nlohmann::json::parse(lines.back());
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error_code"], "firmware-update-error");
    // This failed update still returns the configuration it read, whereas the reply for a missing
    // image has no params.
    EXPECT_EQ(reply["params"]["num_sensors"], 2);
}

TEST_F(LogAndFirmwareActions, JsonUpdateWritesProgressThenTheReply) {
    const std::string path = writeImage(3000);  // total 3200: progress at 1024, 2048, 3072
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"firmware_update","params":{"file":")" + path +
                                       R"(","target":"controller"}})");
    const auto progress = [](const char* stage, int transferred) {
        return "{\"cmd\":\"firmware_update_progress\",\"params\":{\"stage\":\"" +
               std::string(stage) +
               "\",\"total\":3200,\"transferred\":" + std::to_string(transferred) + "}}";
    };
    std::vector<std::string> lines = sim::outputLines(r.out);
    // Eight progress lines and the reply. An ASSERT, because back and pop_back below need a line
    // to work on.
    ASSERT_EQ(lines.size(), 9u) << r.out;
    // The reply comes last, with the configuration the controller holds after the update.
    const nlohmann::json reply = nlohmann::json::parse(lines.back());
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["params"]["num_sensors"], 2);
    // With the reply gone, what is left is progress alone. Writing is reported at each full 1024
    // bytes and once more at the end: 3072 is the last multiple below 3200, then comes 3200
    // itself.
    lines.pop_back();
    // Each stage says itself as it begins, so that a host knows what a long wait is.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         progress("entering bootloader", 0), progress("erasing", 0),
                         progress("writing", 1024), progress("writing", 2048),
                         progress("writing", 3072), progress("writing", 3200),
                         progress("restarting", 3200), progress("reading back", 3200)}));
    EXPECT_EQ(flashOf(system.controller.controllerBootloader), image);
}

TEST_F(LogAndFirmwareActions, JsonUpdateOfSensorsUsesTheMask) {
    const std::string path = writeImage(1000);
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"firmware_update","params":{"file":")" + path +
                                       R"(","target":"sensors","sensorsMask":2}})");
    EXPECT_EQ(nlohmann::json::parse(sim::outputLines(r.out).back())["success"], true);
    // Mask 2 is bit 1, which is sensor 2: entry 1 of the bootloaders but entry 2 of the sensors.
    EXPECT_EQ(flashOf(system.controller.slaveBootloaders[1]), image);
    EXPECT_EQ(system.controller.slaveBootloaders[0].forces, 0);
    EXPECT_EQ(system.controller.sensors[2].defaultsRestored, 1);
}

TEST_F(LogAndFirmwareActions, FailedUpdateReportsItsErrorCode) {
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"firmware_update","params":{"file":")" +
                                       dir.file("missing.bin") + R"(","target":"controller"}})");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "{\"error_code\":\"firmware-update-error\",\"success\":false}\n");
    // The image is read before the link is used, so a missing file sends nothing to the
    // controller.
    EXPECT_TRUE(system.controller.received().empty());

    const std::string path = writeImage(1000);
    // With this status set the update gives up with a message and the failure text, rather than
    // waiting without end.
    system.controller.controllerBootloader.stuckStatus = 3;
    const sim::RunResult stuck = system.run({"-bs", "0", path});
    EXPECT_NE(stuck.out.find(kFailure), std::string::npos);
    EXPECT_NE(stuck.out.find("Bootloader did not reach the bootloader stage"), std::string::npos);
}

// -mock updates nothing but judges the image as an update would: a rehearsal with a missing or
// damaged file does not succeed.
TEST_F(LogAndFirmwareActions, MockUpdateChecksTheImageWithoutTouchingTheLink) {
    const std::string path = writeImage(1000);
    const sim::RunResult json =
        system.run({"-json-mode", "-mock"}, R"({"cmd":"firmware_update","params":{"file":")" +
                                                path + R"(","target":"controller"}})");
    EXPECT_EQ(json.out, "{\"success\":true}\n");
    // The place of -mock does not matter: it comes last here, and right after -json-mode above.
    const sim::RunResult text = system.run({"-bs", "3", path, "-mock"});
    EXPECT_NE(text.out.find(kSuccess), std::string::npos);
    const sim::RunResult missing = system.run({"-bs", "0", dir.file("missing.bin"), "-mock"});
    // On the command line a failed rehearsal gives exit code 3; in JSON mode the same failure is
    // told by error_code.
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.out.find("Cannot Open File " + dir.file("missing.bin")), std::string::npos);
    const sim::RunResult missingJson = system.run(
        {"-json-mode", "-mock"}, R"({"cmd":"firmware_update","params":{"file":")" +
                                     dir.file("missing.bin") + R"(","target":"controller"}})");
    EXPECT_EQ(missingJson.out, "{\"error_code\":\"firmware-update-error\",\"success\":false}\n");
    // None of the four runs reached the USB side, not even the two whose image was accepted.
    EXPECT_TRUE(system.usb.transfers.empty());
}

}  // namespace
}  // namespace srx
