// The program against the simulator its users run: state kept in a file between runs, faults
// and latency from the file, bad files refused untouched.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "app/SimulatorRun.h"
#include "app/Version.h"
#include "harness/SimulatedSystem.h"
#include "harness/VirtualTime.h"
#include "link/SessionRecording.h"
#include "sim/SimulatorState.h"
#include "util/Digest.h"

namespace srx {
namespace {

using nlohmann::json;
using testing_files::holdsUnderFileSizeLimit;
using testing_files::makeFirmwareImage;
using testing_files::readText;
using testing_files::TempDir;
using testing_files::writeText;

const std::string kSuccess = "Operation succedeed!\n\n";
const std::string kFailure = "Operation failed!\n\n";

struct SimRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Each run is a process of its own as far as the simulator goes: a fresh controller from the
// state file, written back at the end. The clock is virtual so that the protocol's waits cost
// nothing here; the program runs in a folder of its own, where its log files land.
class Simulator : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(getcwd(savedDir_, sizeof(savedDir_)), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(savedDir_), 0); }

    SimRun run(const std::vector<std::string>& args, const std::string& input = std::string(),
               const std::string& path = std::string()) {
        sim::ScopedVirtualClock clock;
        std::vector<const char*> argv{"srx-cmd-line"};
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        std::istringstream in(input);
        std::ostringstream out, err;
        SimRun r;
        r.exitCode = runWithSimulator(path.empty() ? state : path,
                                      static_cast<int>(argv.size() - 1), argv.data(), in, out, err);
        Logger::instance().reset();
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    SimRun request(const std::string& text) { return run({"-json-mode"}, text); }
    json stateFile() const { return json::parse(readText(state)); }
    void writeState(const json& value) { writeText(state, value.dump(2)); }

    TempDir dir;
    const std::string state = dir.file("state.json");

  private:
    char savedDir_[4096] = {};
};

TEST_F(Simulator, AnAbsentFileStartsTheDefaultSystemAndIsCreated) {
    const SimRun r = run({"-gstatus"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Simulated controller in use; its state is kept in " + state),
              std::string::npos);
    const json s = stateFile();
    EXPECT_EQ(s["format"], 1);
    EXPECT_EQ(s["controller"]["password"], nullptr);
    EXPECT_EQ(s["controller"]["variables"]["12"], 6);
    EXPECT_EQ(s["sensors"].size(), 6u);
    EXPECT_FALSE(s["controller"]["event_log"].empty());
    EXPECT_FALSE(s["controller"]["configuration_log"].empty());
    // Its password is its secret: only the owner may read the file.
    struct stat info {};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Simulator, AnEmptyFileIsTheDefaultSystemToo) {
    writeText(state, "\n");
    EXPECT_NE(run({"-g", "12"}).out.find("Variable 12 is 6"), std::string::npos);
}

TEST_F(Simulator, AVariableWrittenInOneRunIsReadInTheNext) {
    EXPECT_NE(run({"-s", "5", "77"}).out.find(kSuccess), std::string::npos);
    const SimRun r = run({"-g", "5"});
    EXPECT_NE(r.out.find("Variable 5 is 77"), std::string::npos) << r.out;
    EXPECT_EQ(stateFile()["controller"]["variables"]["5"], 77);
}

TEST_F(Simulator, AConfigurationAppliedIsReadBackByTheNextRun) {
    const SimRun before = request(R"({"cmd":"controller_cfg_get"})");
    json configuration = json::parse(before.out)["params"];
    ASSERT_EQ(configuration["num_sensors"], 6);
    configuration["cfg_pc_name"] = "bench-3";
    configuration["alarm_depth"] = 2750;
    configuration["sensors"][1]["alarm_distance"] = 2100;
    configuration["sensors"][4]["tilt"] = -12;
    configuration["restart_timeout"] = 9;
    const json set{{"cmd", "controller_cfg_set"}, {"params", configuration}};
    const SimRun applied = request(set.dump());
    ASSERT_EQ(json::parse(applied.out)["success"], true) << applied.out;

    const json after = json::parse(request(R"({"cmd":"controller_cfg_get"})").out);
    ASSERT_EQ(after["success"], true);
    EXPECT_EQ(after["params"]["alarm_depth"], 2750);
    EXPECT_EQ(after["params"]["sensors"][1]["alarm_distance"], 2100);
    EXPECT_EQ(after["params"]["sensors"][4]["tilt"], -12);
    EXPECT_EQ(after["params"]["restart_timeout"], 9);
    // The commit went into the configuration log under the request's name.
    const json log = stateFile()["controller"]["configuration_log"];
    EXPECT_EQ(log.back()["name"], "bench-3");
}

TEST_F(Simulator, APasswordSetInOneRunOpensTheSessionOfTheNext) {
    EXPECT_EQ(json::parse(request(R"({"cmd":"status_get","password":"pw-1"})").out)["error_code"],
              "undefined-password");
    EXPECT_NE(run({"-spwd", "pw-1"}).out.find(kSuccess), std::string::npos);
    EXPECT_EQ(stateFile()["controller"]["password"], "pw-1");

    const json wrong = json::parse(request(R"({"cmd":"status_get","password":"pw-2"})").out);
    EXPECT_EQ(wrong["error_code"], "invalid-password");
    EXPECT_EQ(stateFile()["controller"]["session_open"], false);
    const json right = json::parse(request(R"({"cmd":"status_get","password":"pw-1"})").out);
    EXPECT_EQ(right["success"], true) << right;
    EXPECT_EQ(stateFile()["controller"]["session_open"], true);
}

unsigned modeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A state file its group or others may read keeps its mode until it holds a password; then it is
// for its owner alone, and the run says so (a new file is made so from the start).
TEST_F(Simulator, AStateOthersCouldReadIsForItsOwnerOnceItHoldsAPassword) {
    struct Case {
        unsigned mode;
        bool password;
        unsigned after;
    };
    for (const Case& c : {Case{0644, true, 0600}, Case{0660, true, 0600}, Case{0755, true, 0700},
                          Case{0600, true, 0600}, Case{0644, false, 0644}}) {
        SCOPED_TRACE(c.mode);
        writeText(state, "");
        ASSERT_EQ(chmod(state.c_str(), c.mode), 0);
        const SimRun r = c.password ? run({"-spwd", "pw-1"}) : run({"-g", "5"});
        EXPECT_NE(r.out.find(kSuccess), std::string::npos) << r.out << r.err;
        EXPECT_EQ(modeOf(state), c.after);
        const bool said = r.err.find(
                              "it holds a password, which others could read: it is now "
                              "for its owner alone") != std::string::npos;
        EXPECT_EQ(said, c.after != c.mode) << r.err;
        // Once for its owner, it stays so, and nothing more is said.
        if (c.password) {
            const SimRun again = run({"-g", "5"});
            EXPECT_EQ(again.err, "");
            EXPECT_EQ(modeOf(state), c.after);
        }
    }
}

TEST_F(Simulator, APasswordThatIsNotUtf8SurvivesTheFile) {
    const std::string latin1 = "caf\xe9";
    EXPECT_NE(run({"-spwd", latin1}).out.find(kSuccess), std::string::npos);
    EXPECT_EQ(stateFile()["controller"]["password"], json({{"hex", "636166e9"}}));
    const SimRun r = run({"-g", "12", "-password", latin1});
    EXPECT_NE(r.out.find("Variable 12 is 6"), std::string::npos) << r.out;
    EXPECT_EQ(stateFile()["controller"]["session_open"], true);
}

TEST_F(Simulator, NodeIdsAssignedAcrossRunsAccumulate) {
    EXPECT_NE(run({"-n", "3"}).out.find(kSuccess), std::string::npos);
    EXPECT_NE(run({"-n", "5"}).out.find(kSuccess), std::string::npos);
    EXPECT_EQ(stateFile()["controller"]["node_ids"], json::array({3, 5}));
    EXPECT_NE(run({"-rn"}).out.find(kSuccess), std::string::npos);
    EXPECT_EQ(stateFile()["controller"]["counters"]["node_id_resets"], 1);
}

TEST_F(Simulator, TheDiagnosticLogComesFromTheRecordsTheFileHolds) {
    writeState(
        {{"controller",
          {{"event_log",
            json::array({{{"timestamp", 100}, {"node", 0}, {"category", 0}, {"detail", 9}},
                         {{"timestamp", 200}, {"node", 3}, {"category", 6}, {"detail", 5}}})}}}});
    EXPECT_NE(run({"-d"}).out.find(kSuccess), std::string::npos);
    EXPECT_EQ(readText(dir.file("eventLog.txt")),
              "200;SENSOR 3;SYSTEM BOOT;5\n"
              "100;CONTROLLER;Power error;VIN UNDERVOLTAGE | V12 OVERVOLTAGE\n");
}

// Each log holds what one download reads whole; a full configuration log drops its oldest
// commit for a new one, as a ring does, and a full diagnostic log downloads to its end.
TEST_F(Simulator, FullLogsStayWithinWhatOneDownloadReads) {
    json commits = json::array();
    for (int i = 0; i < 511; ++i) {
        commits.push_back({{"time", 1000 + i}, {"name", "pc-" + std::to_string(i)}});
    }
    json events = json::array();
    for (int i = 0; i < 3066; ++i) {
        events.push_back({{"timestamp", i + 1}, {"node", 0}, {"category", 6}, {"detail", 1}});
    }
    writeState({{"controller", {{"configuration_log", commits}, {"event_log", events}}}});
    const std::string config = dir.file("site.json");
    writeText(config, sim::oneSensorConfiguration("newest"));
    ASSERT_NE(run({"-cfg-load", config}).out.find(kSuccess), std::string::npos);
    const json log = stateFile()["controller"]["configuration_log"];
    ASSERT_EQ(log.size(), 511u);
    EXPECT_EQ(log.front()["name"], "pc-1");
    EXPECT_EQ(log[509]["name"], "pc-510");
    EXPECT_GT(log.back()["time"].get<int64_t>(), 1510);  // the commit of this run
    EXPECT_NE(run({"-dc"}).out.find(kSuccess), std::string::npos);
    EXPECT_EQ(countOf(readText(dir.file("eventLogConfig.txt")), "\n"), 511);
    EXPECT_NE(run({"-d"}).out.find(kSuccess), std::string::npos);
    const std::string downloaded = readText(dir.file("eventLog.txt"));
    EXPECT_EQ(countOf(downloaded, "\n"), 3066);
    EXPECT_EQ(downloaded.rfind("3066;CONTROLLER;", 0), 0u);
}

// The requests of a host application, one run each, in an order that carries state from run to
// run: each ends with the reply it would have from a controller in that state.
TEST_F(Simulator, EveryRequestWorksAcrossRuns) {
    struct Step {
        std::string request;
        bool success;
        const char* errorCode;  // null: none
    };
    const std::vector<Step> steps = {
        {R"({"cmd":"status_get"})", true, nullptr},
        {R"({"cmd":"password_check","password":"abc"})", false, "undefined-password"},
        {R"({"cmd":"password_change","password":"","params":{"new_password":"n3w"}})", true,
         nullptr},
        {R"({"cmd":"password_check","password":"wrong"})", false, "invalid-password"},
        {R"({"cmd":"password_check","password":"n3w"})", true, nullptr},
        {R"({"cmd":"sensor_assign_id","password":"n3w","params":{"new_sensor_id":"3"}})", true,
         nullptr},
        {R"({"cmd":"sensors_id_reset","password":"n3w"})", true, nullptr},
        // A reset node ID is nobody's until it is assigned again.
        {R"({"cmd":"blink_sensor","password":"n3w","params":{"sensor_id":2}})", false, nullptr},
        {R"({"cmd":"sensor_assign_id","password":"n3w","params":{"new_sensor_id":"2"}})", true,
         nullptr},
        {R"({"cmd":"blink_sensor","password":"n3w","params":{"sensor_id":2}})", true, nullptr},
        {R"({"cmd":"sensor_test","password":"n3w","params":{"sensor_id":2,"timeout":30}})", true,
         nullptr},
        {R"({"cmd":"log_download","password":"n3w","params":{"file":"events.txt"}})", true,
         nullptr},
        {R"({"cmd":"controller_cfg_set","password":"n3w","params":{"cfg_pc_name":"host-7",)"
         R"("num_sensors":0,"sensors":[]}})",
         true, nullptr},
        {R"({"cmd":"configurations_log_get","password":"n3w"})", true, nullptr},
        {R"({"cmd":"factory_reset","password":"n3w"})", true, nullptr},
        {R"({"cmd":"controller_cfg_get","password":"n3w"})", true, nullptr},
    };
    for (const Step& step : steps) {
        const SimRun r = request(step.request);
        ASSERT_EQ(r.exitCode, 0) << step.request;
        // Standard error carries the reasons of a failure, and nothing else.
        EXPECT_EQ(r.err.empty(), step.success) << step.request << "\n" << r.err;
        const json reply = json::parse(sim::outputLines(r.out).back());
        EXPECT_EQ(reply["success"], step.success) << step.request << "\n" << r.out;
        EXPECT_EQ(reply.value("error_code", std::string()),
                  step.errorCode != nullptr ? step.errorCode : "")
            << step.request;
    }
    const json s = stateFile();
    EXPECT_EQ(s["controller"]["password"], "n3w");
    EXPECT_EQ(s["controller"]["node_ids"], json::array({3, 2}));
    EXPECT_EQ(s["controller"]["counters"]["node_id_resets"], 1);
    EXPECT_EQ(s["controller"]["counters"]["defaults_restored"], 1);
    EXPECT_EQ(s["sensors"][1]["counters"]["blinks"], 1);
    EXPECT_EQ(s["controller"]["configuration_log"].back()["name"], "host-7");
    EXPECT_NE(readText(dir.file("events.txt")).find("SYSTEM BOOT"), std::string::npos);
}

TEST_F(Simulator, CountersOfActionsAreKept) {
    run({"-fa"});
    run({"-fa"});
    EXPECT_EQ(stateFile()["controller"]["counters"]["angle_fixes"], 2);
}

// What the devices' flash should hold after an update: the image, then erased flash to the end
// of the last programmed block, the one at offset total.
std::string expectedFlashDigest(std::vector<uint8_t> image, uint32_t total) {
    image.resize(total + 32, 0xFF);
    Sha256Digest sum{};
    sha256(image.data(), image.size(), sum);
    return hexString(sum.data(), sum.size());
}

TEST_F(Simulator, AFirmwareUpdateLeavesTheImageInTheFlashDigest) {
    const std::vector<uint8_t> image = makeFirmwareImage(1000);
    testing_files::writeFile(dir.file("image.bin"), image);
    const SimRun controller = run({"-bs", "0", dir.file("image.bin")});
    EXPECT_NE(controller.out.find(kSuccess), std::string::npos) << controller.out;
    EXPECT_EQ(controller.err, "");
    // 1000 bytes of APP: a total of 1152, whose block is the last programmed.
    const json flash = stateFile()["controller"]["bootloader"]["flash"];
    EXPECT_EQ(flash["bytes"], 1184);
    EXPECT_EQ(flash["sha256"], expectedFlashDigest(image, 1152));
    EXPECT_EQ(stateFile()["controller"]["bootloader"]["in_bootloader"], false);

    // The digest stays through runs that do not touch the flash.
    run({"-g", "5"});
    EXPECT_EQ(stateFile()["controller"]["bootloader"]["flash"], flash);

    const SimRun sensors = run({"-bs", "5", dir.file("image.bin")});  // nodes 1 and 3
    EXPECT_NE(sensors.out.find(kSuccess), std::string::npos) << sensors.out;
    const json s = stateFile()["sensors"];
    EXPECT_EQ(s[0]["bootloader"]["flash"], flash);
    EXPECT_EQ(s[2]["bootloader"]["flash"], flash);
    EXPECT_EQ(s[1]["bootloader"]["flash"], nullptr);
}

TEST_F(Simulator, AnUpdateCutShortIsFinishedByTheNextRunFromTheHalfProgrammedDevice) {
    const std::vector<uint8_t> image = makeFirmwareImage(3000);
    testing_files::writeFile(dir.file("image.bin"), image);
    // The bootloader stops answering after the erase and a few blocks.
    json faults = json::array();
    faults.push_back({{"command", "boot_set"},
                      {"occurrences", {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}},
                      {"kind", "lost_request"}});
    writeState({{"faults", faults}});
    const SimRun cut = run({"-bs", "0", dir.file("image.bin")});
    EXPECT_NE(cut.out.find(kFailure), std::string::npos) << cut.out;
    json s = stateFile();
    EXPECT_NE(s["controller"]["bootloader"]["flash"]["sha256"],
              expectedFlashDigest(image, 3072 + 128));
    EXPECT_EQ(s["faults"], faults);  // the file's faults are written back as they were

    s["faults"] = json::array();
    writeState(s);
    const SimRun rerun = run({"-bs", "0", dir.file("image.bin")});
    EXPECT_NE(rerun.out.find(kSuccess), std::string::npos) << rerun.out;
    s = stateFile();
    EXPECT_EQ(s["controller"]["bootloader"]["in_bootloader"], false);
    EXPECT_EQ(s["controller"]["bootloader"]["flash"]["sha256"],
              expectedFlashDigest(image, 3072 + 128));
}

// Faults from the file behave as the retry rules say: a transient one costs an attempt, a
// persistent one fails the command after every attempt, and nothing wrong is accepted.
struct FileFaultCase {
    const char* name;
    json fault;
    bool succeeds;
    int requestsSent;
};

class SimulatorFaults : public Simulator, public ::testing::WithParamInterface<FileFaultCase> {};

TEST_P(SimulatorFaults, GiveTheRetryBehaviour) {
    writeState({{"faults", json::array({GetParam().fault})}});
    const SimRun r = run({"-g", "12"});
    EXPECT_EQ(r.exitCode, GetParam().succeeds ? 0 : 3);
    EXPECT_EQ(r.out.find("Variable 12 is 6") != std::string::npos, GetParam().succeeds) << r.out;
    EXPECT_NE(r.out.find(GetParam().succeeds ? kSuccess : kFailure), std::string::npos);
    EXPECT_EQ(countOf(r.out, "Sending command 1\n"), GetParam().requestsSent);
}

json fault(const char* kind, json occurrences, json extra = json::object()) {
    json f = {{"command", "get_variable"}, {"occurrences", occurrences}, {"kind", kind}};
    f.update(extra);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    FromTheStateFile, SimulatorFaults,
    ::testing::Values(FileFaultCase{"LostOnce", fault("lost_request", {1}), true, 2},
                      FileFaultCase{"NoReplyTwice", fault("no_reply", {1, 2}), true, 3},
                      FileFaultCase{"CorruptAlways", fault("corrupted_crc", "all"), false, 3},
                      FileFaultCase{"StaleOnce", fault("stale_sequence", {1}), true, 2},
                      FileFaultCase{"WrongCodeAlways",
                                    fault("wrong_reply_code", "all", {{"reply_code", 4}}), false,
                                    3},
                      FileFaultCase{"WrongEchoAlways", fault("wrong_echo", "all"), false, 3},
                      FileFaultCase{"LatePastTheDeadline",
                                    fault("late_reply", {1}, {{"late_by_ms", 900}}), true, 2},
                      FileFaultCase{"LateWithinTheDeadline",
                                    fault("late_reply", "all", {{"late_by_ms", 100}}), true, 1},
                      FileFaultCase{"ZeroReadsAlways", fault("zero_reads", "all"), false, 3}),
    [](const ::testing::TestParamInfo<FileFaultCase>& info) { return info.param.name; });

// A state that could not be saved lost what the run changed: the run fails, whatever the action
// said. The save is made to fail by the file-size limit, in a process of its own.
TEST_F(Simulator, AStateThatCouldNotBeSavedFailsTheRun) {
    ASSERT_EQ(run({"-g", "5"}).exitCode, 0);  // the state file exists and is larger than the limit
    const std::string before = readText(state);
    EXPECT_TRUE(holdsUnderFileSizeLimit(1000, [this] {
        const SimRun r = run({"-s", "5", "77"});
        const bool said = r.err.find("what this run changed in the simulated controller is lost") !=
                          std::string::npos;
        // The state is saved before the reply: the reply never said success.
        return r.exitCode == 3 && said && r.out.find(kSuccess) == std::string::npos &&
               r.out.find(kFailure) != std::string::npos;
    }));
    EXPECT_TRUE(holdsUnderFileSizeLimit(1000, [this] {
        const SimRun r = request(R"({"cmd":"factory_reset"})");
        return r.exitCode == 0 && json::parse(r.out)["success"] == false;
    }));
    EXPECT_EQ(readText(state), before);  // the older state, whole
    EXPECT_EQ(dir.entries(), 1u);
}

// A reply of success is always found in the state file: the state is saved before the reply is
// written, whichever the action.
TEST_F(Simulator, AReplyOfSuccessIsFoundInTheStateFile) {
    const SimRun variable = run({"-s", "5", "4242"});
    ASSERT_NE(variable.out.find(kSuccess), std::string::npos);
    EXPECT_EQ(stateFile()["controller"]["variables"]["5"], 4242);
    const SimRun password = request(R"({"cmd":"password_change","params":{"new_password":"p-1"}})");
    ASSERT_EQ(json::parse(password.out)["success"], true);
    EXPECT_NE(stateFile()["controller"]["password"], nullptr);
    EXPECT_EQ(dir.entries(), 1u);  // no temporary file beside it
}

// A state file another user owns is refused, as ssh refuses such a configuration: the password
// it would receive is never written where that user could read it.
TEST_F(Simulator, AStateFileAnotherUserOwnsIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    writeText(state, "");
    ASSERT_EQ(chown(state.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chmod(state.c_str(), 0666), 0);
    const SimRun r = request(R"({"cmd":"password_change","params":{"new_password":"secret-9"}})");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot be used: it belongs to another user (uid 4242)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readText(state), "");
}

// A fresh simulated controller has no password, and says so the same way everywhere.
TEST_F(Simulator, AFreshControllerHasNoPasswordAndSaysSo) {
    const json read = json::parse(request(R"({"cmd":"controller_cfg_get"})").out);
    EXPECT_EQ(read["params"]["password_set"], false);
    EXPECT_EQ(request(R"({"cmd":"password_check","password":"anything"})").out,
              "{\"error_code\":\"undefined-password\",\"success\":false}\n");
    EXPECT_EQ(stateFile()["controller"]["password"], nullptr);
    // The first password needs no session; from then on the flag says it is set.
    EXPECT_EQ(run({"-spwd", "first"}).exitCode, 0);
    EXPECT_EQ(json::parse(request(R"({"cmd":"controller_cfg_get"})").out)["params"]["password_set"],
              true);
}

// With a password set, the simulated controller takes changes only in a session, as the
// controller does: a host can rehearse its login against it.
TEST_F(Simulator, WithAPasswordSetChangesNeedASession) {
    ASSERT_EQ(run({"-spwd", "first"}).exitCode, 0);
    const json before = stateFile();
    const SimRun variable = run({"-s", "5", "999"});
    EXPECT_EQ(variable.exitCode, 3);
    EXPECT_NE(variable.out.find("Operation failed: the controller refused command 2 (SetVariable) "
                                "with reply code 1 in 3 attempts; the controller has a password "
                                "and takes changes only in a session: give the password with "
                                "-password, or in the request's \"password\""),
              std::string::npos)
        << variable.out;
    EXPECT_NE(variable.out.find("Reason: session-refused"), std::string::npos) << variable.out;
    const SimRun hijack = run({"-spwd", "hijack"});
    EXPECT_EQ(hijack.exitCode, 3);
    const json cfg = json::parse(request(R"({"cmd":"controller_cfg_set","params":)" +
                                         sim::oneSensorConfiguration("pc") + "}")
                                     .out);
    EXPECT_EQ(cfg["error_code"], "set-configuration-error");
    EXPECT_EQ(stateFile()["controller"]["password"], before["controller"]["password"]);
    EXPECT_EQ(stateFile()["controller"]["variables"], before["controller"]["variables"]);
    // Reads need no session.
    EXPECT_EQ(run({"-g", "5"}).exitCode, 0);
    // In a session, the same changes are made.
    EXPECT_EQ(run({"-s", "5", "999", "-password", "first"}).exitCode, 0);
    EXPECT_EQ(stateFile()["controller"]["variables"]["5"], 999);
}

// The validation loop shows the person a movement schedules, walking into sensor 2's alarm
// field (1500 mm) and out; the other sensors measure what they measure with nobody there.
TEST_F(Simulator, TheValidationLoopShowsTheScheduledPersonWalking) {
    writeState({{"movements", json::parse(R"([{"node": 2, "from_ms": 0, "for_ms": 10000}])")}});
    sim::InterruptingTimeSource time(3);  // Ctrl-C in the third pause between passes
    Clock::instance().setSource(&time);
    const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
    std::istringstream in(R"({"cmd":"system_validation"})");
    std::ostringstream out, err;
    const int exitCode = runWithSimulator(state, 2, argv, in, out, err);
    Clock::instance().setSource(nullptr);
    Logger::instance().reset();
    EXPECT_EQ(exitCode, 0);
    const std::vector<std::string> lines = sim::outputLines(out.str());
    ASSERT_GE(lines.size(), 3u) << out.str();
    const json first = json::parse(lines[0])["params"]["sensors"];
    const json second = json::parse(lines[1])["params"]["sensors"];
    EXPECT_EQ(first[1]["alarm"], true);
    EXPECT_EQ(second[1]["alarm"], true);
    EXPECT_LT(first[1]["distance"].get<int>(), 1500);
    EXPECT_LT(second[1]["distance"].get<int>(), first[1]["distance"].get<int>());
    EXPECT_EQ(first[0]["distance"], 1500);
    EXPECT_EQ(second[0]["distance"], 1500);
    EXPECT_EQ(first[0]["alarm"], false);
    EXPECT_EQ(lines.back(), "{\"success\":true}");
    // Nobody walks in the file: what the sensors measure with nobody there stays as it was.
    EXPECT_EQ(stateFile()["controller"]["validation_distances"],
              json::parse("[1500, 1550, 1600, 1650, 1700, 1750]"));
}

// One simulated sensor gives one answer: the alarm summary (the validation readout) and the
// walk test (the alarm word) see sensor 2 alike, whatever holds it in alarm, and a fresh system
// has nobody in front of any sensor.
struct OneAnswerCase {
    const char* name;
    const char* state;
    bool movement;
    const char* controllerLine;  // any sensor's movement shows there
};

class OneAnswer : public Simulator, public ::testing::WithParamInterface<OneAnswerCase> {};

TEST_P(OneAnswer, TheAlarmSummaryAndTheWalkTestAgree) {
    writeState(json::parse(GetParam().state));
    const bool movement = GetParam().movement;
    const SimRun summary = run({"-akstatus"});
    EXPECT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_NE(summary.out.find(movement ? "Sensor 2: MOVEMENT," : "Sensor 2: CLEAR,"),
              std::string::npos)
        << summary.out;
    EXPECT_NE(summary.out.find(GetParam().controllerLine), std::string::npos) << summary.out;
    const SimRun walk = run({"-walktest", "2", "2"});
    EXPECT_NE(walk.out.find(movement ? "0.0 s: sensor 2 MOVEMENT" : "0.0 s: sensor 2 CLEAR\n"),
              std::string::npos)
        << walk.out;
    // And again in the same order: neither left the other a different answer in the file.
    EXPECT_NE(run({"-akstatus"}).out.find(movement ? "Sensor 2: MOVEMENT," : "Sensor 2: CLEAR,"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    States, OneAnswer,
    ::testing::Values(OneAnswerCase{"Fresh", "{}", false, "Controller: CLEAR\n"},
                      OneAnswerCase{"AlarmWord", R"({"controller": {"alarm_word": 2}})", true,
                                    "Controller: MOVEMENT\n"},
                      OneAnswerCase{"DetectionBits", R"({"controller": {"detection_bits": 2}})",
                                    true, "Controller: MOVEMENT\n"},
                      OneAnswerCase{"Movement",
                                    R"({"movements": [{"node": 2, "for_ms": 3600000}]})", true,
                                    "Controller: MOVEMENT\n"},
                      OneAnswerCase{"AnotherSensorsMovement",
                                    R"({"movements": [{"node": 4, "for_ms": 3600000}]})", false,
                                    "Controller: MOVEMENT\n"}),
    [](const ::testing::TestParamInfo<OneAnswerCase>& info) { return info.param.name; });

TEST_F(Simulator, LinkLatencyWithinTheDeadlineIsHarmless) {
    writeState({{"link_latency_ms", 200}});
    const SimRun r = run({"-g", "12"});
    EXPECT_NE(r.out.find("Variable 12 is 6"), std::string::npos) << r.out;
    EXPECT_EQ(stateFile()["link_latency_ms"], 200);
}

// A state file the simulator cannot use ends the run before anything else, with one line on
// standard error naming what is wrong, exit code 1, nothing on standard output, the file as it
// was.
struct BadStateCase {
    const char* name;
    std::string text;
    std::string named;  // what the error line must contain
};

std::string numberList(int n) {
    std::string list = "1";
    for (int i = 2; i <= n; ++i) {
        list += ", " + std::to_string(i);
    }
    return list;
}

// A list of n copies of one record's text.
std::string recordList(const std::string& record, size_t n) {
    std::string list;
    for (size_t i = 0; i < n; ++i) {
        list += (i == 0 ? "" : ", ") + record;
    }
    return "[" + list + "]";
}

class BadStateFiles : public Simulator, public ::testing::WithParamInterface<BadStateCase> {};

TEST_P(BadStateFiles, AreRefusedAndLeftAsTheyWere) {
    writeText(state, GetParam().text);
    for (const bool jsonMode : {false, true}) {
        const SimRun r = jsonMode ? request(R"({"cmd":"status_get"})") : run({"-g", "5"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(countOf(r.err, "\n"), 1) << r.err;
        EXPECT_EQ(r.err.rfind("srx-cmd-line: simulator state " + state + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(GetParam().named), std::string::npos) << r.err;
        EXPECT_EQ(readText(state), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStateFiles,
    ::testing::Values(
        BadStateCase{"InvalidJson", "{\"controller\": {", "is not valid JSON"},
        BadStateCase{"NotAnObject", "[1, 2]", "must hold one JSON object"},
        BadStateCase{"UnknownMember", R"({"controler": {}})",
                     "member \"controler\" is not a member"},
        BadStateCase{"UnknownNestedMember", R"({"controller": {"bootloader": {"speed": 1}}})",
                     "\"controller.bootloader.speed\""},
        BadStateCase{"WrongType", R"({"controller": {"session_open": "yes"}})",
                     "\"controller.session_open\" must be true or false"},
        BadStateCase{"OutOfRange", R"({"controller": {"variables": {"5": 4294967296}}})",
                     "\"controller.variables.5\" must be a whole number from 0 to 4294967295"},
        BadStateCase{"NegativeCounter", R"({"sensors": [{"node": 2, "counters": {"blinks": -1}}]})",
                     "\"sensors[0].counters.blinks\""},
        BadStateCase{"FractionalNumber", R"({"link_latency_ms": 1.5})", "\"link_latency_ms\""},
        BadStateCase{"IndexOutOfRange", R"({"controller": {"muting": {"256": 1}}})",
                     "\"controller.muting.256\" is not an index from 0 to 255"},
        BadStateCase{"SensorNodeOutOfRange", R"({"sensors": [{"node": 7}]})",
                     "\"sensors[0].node\" must be a node ID from 1 to 6"},
        BadStateCase{"SensorRepeated", R"({"sensors": [{"node": 2}, {"node": 2}]})",
                     "\"sensors[1].node\" repeats node 2"},
        BadStateCase{"PasswordTooLong",
                     R"({"controller": {"password": ")" + std::string(48, 'p') + R"("}})",
                     "\"controller.password\""},
        BadStateCase{"UnknownCommand",
                     R"({"faults": [{"command": "get_everything", "kind": "no_reply"}]})",
                     "\"faults[0].command\""},
        BadStateCase{"UnknownFaultKind",
                     R"({"faults": [{"command": "commit", "kind": "gremlins"}]})",
                     "\"faults[0].kind\""},
        BadStateCase{"LateWithoutDelay",
                     R"({"faults": [{"command": "commit", "kind": "late_reply"}]})",
                     "\"faults[0].late_by_ms\" must be given"},
        BadStateCase{
            "ZeroOccurrence",
            R"({"faults": [{"command": "commit", "kind": "no_reply", "occurrences": [0]}]})",
            "\"faults[0].occurrences[0]\""},
        BadStateCase{"TooManyOccurrences",
                     R"({"faults": [{"command": "commit", "kind": "no_reply", "occurrences": [)" +
                         numberList(1025) + "]}]}",
                     "\"faults[0].occurrences\" must be \"all\" or a list of at most 1024"},
        BadStateCase{"BadFlashDigest",
                     R"({"controller": {"bootloader": {"flash": {"bytes": 64, "sha256": "xyz"}}}})",
                     "\"controller.bootloader.flash.sha256\""},
        BadStateCase{"LaterFormat", R"({"format": 2})", "\"format\" must be 1"},
        BadStateCase{"MovementOfNoSensor", R"({"movements": [{"node": 7, "for_ms": 1000}]})",
                     "\"movements[0].node\" must be a node ID from 1 to 6"},
        BadStateCase{"MovementOfNoLength", R"({"movements": [{"node": 2, "from_ms": 5}]})",
                     "\"movements[0].for_ms\" must be a whole number from 1 to 3600000"},
        BadStateCase{
            "EventLogBeyondOneDownload",
            R"({"controller": {"event_log": )" +
                recordList(R"({"timestamp": 1, "node": 0, "category": 6, "detail": 1})", 3067) +
                "}}",
            "\"controller.event_log\" must list at most 3066 records"},
        BadStateCase{"ConfigurationLogBeyondOneDownload",
                     R"({"controller": {"configuration_log": )" +
                         recordList(R"({"time": 1, "name": "pc"})", 512) + "}}",
                     "\"controller.configuration_log\" must list at most 511 records"},
        BadStateCase{"MovementUnknownMember",
                     R"({"movements": [{"node": 2, "for_ms": 5, "speed": 1}]})",
                     "\"movements[0].speed\" is not a member"}),
    [](const ::testing::TestParamInfo<BadStateCase>& info) { return info.param.name; });

// The simulated controller lost what the run changed: the run fails, though the action ran.
TEST_F(Simulator, AStateThatCannotBeSavedFailsTheRun) {
    const std::string unsaveable = dir.file("no-such-folder/state.json");
    std::vector<std::string> args{"-g", "12"};
    const SimRun r = run(args, std::string(), unsaveable);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("Variable 12 is 6"), std::string::npos);
    EXPECT_EQ(r.err, "srx-cmd-line: simulator state " + unsaveable +
                         ": cannot be saved: No such file or directory; what this run changed in "
                         "the simulated controller is lost\n");
}

TEST_F(Simulator, ASecondRunOnTheSameFileFindsTheBridgeBusyAndSavesNothing) {
    run({"-s", "5", "77"});
    const std::string before = readText(state);
    sim::StateFileLock first;
    ASSERT_EQ(first.acquire(state), sim::StateFileLock::Result::Held);

    const SimRun second = run({"-json-mode"}, R"({"cmd":"status_get"})");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(json::parse(second.out)["error_code"], "connection-error");
    // In the log's line format, as every line the user must see; that the file is held is
    // progress (a run that waits may get it), the busy bridge the failure.
    EXPECT_EQ(second.err.find("is in use by another run"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.rfind("[Time ", 0), 0u);
    EXPECT_NE(second.err.find("] - The CP2130 bridge is busy: another program has claimed it; end "
                              "that program and run again\n\r"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(readText(state), before);

    // A technician's run that waits: told once that the file is held and that it waits, and the
    // failure once the wait is over.
    const SimRun waiting = run({"-wait", "300", "-g", "12"});
    EXPECT_EQ(waiting.exitCode, 3);
    const auto times = [&waiting](const std::string& part) {
        int n = 0;
        for (size_t at = waiting.out.find(part); at != std::string::npos;
             at = waiting.out.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(times("is in use by another run: the simulated bridge is busy"), 1) << waiting.out;
    EXPECT_EQ(times("Connecting to CP2130"), 1) << waiting.out;
    EXPECT_EQ(times("waiting up to 300 ms for it"), 1) << waiting.out;
    EXPECT_EQ(times("The CP2130 bridge is busy: another program has claimed it; end that program "
                    "and run again"),
              1)
        << waiting.out;
    EXPECT_EQ(readText(state), before);
}

// Someone walking in front of a sensor, as the state file schedules it in every run: the walk
// test of that sensor sees it, another sensor's does not; the schedule stays in the file.
TEST_F(Simulator, AMovementTheFileSchedulesIsWhatTheWalkTestSees) {
    const json movements = json::parse(
        R"([{"node": 3, "from_ms": 0, "for_ms": 500}, {"node": 3, "from_ms": 2000, "for_ms": 1000}])");
    writeState({{"movements", movements}});
    const SimRun seen = run({"-walktest", "3", "10"});
    EXPECT_EQ(seen.exitCode, 0) << seen.out << seen.err;
    EXPECT_NE(seen.out.find(": sensor 3 MOVEMENT\n"), std::string::npos) << seen.out;
    EXPECT_EQ(stateFile()["movements"], movements);

    const SimRun unseen = run({"-walktest", "5", "3"});
    EXPECT_EQ(unseen.exitCode, 3) << unseen.out;
    EXPECT_NE(unseen.out.find("Sensor 5 detected no movement in 3 s"), std::string::npos);

    // The validation readout sees the same person, there from the start of each run.
    const SimRun summary = run({"-akstatus"});
    EXPECT_NE(summary.out.find("Sensor 3: MOVEMENT,"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("Sensor 1: CLEAR,"), std::string::npos) << summary.out;

    // A file without the member schedules nobody.
    json s = stateFile();
    s.erase("movements");
    writeState(s);
    EXPECT_EQ(run({"-walktest", "3", "3"}).exitCode, 3);
    EXPECT_EQ(stateFile()["movements"], json::array());
}

TEST_F(Simulator, AFolderIsNoStateFile) {
    const SimRun r = run({"-g", "5"}, std::string(), dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "srx-cmd-line: simulator state " + dir.path() +
                         ": cannot be used: it is a folder, not a file\n");
}

TEST_F(Simulator, WrittenStateReadsBackToTheSameState) {
    run({"-s", "7", "1234"});
    run({"-spwd", "x"});
    const std::string first = readText(state);
    run({"-gprev"});  // changes nothing the file holds
    EXPECT_EQ(readText(state), first);
}

// -mock sends nothing, so it needs no bridge: the state is neither made nor read nor changed, and
// one that could not be kept costs it nothing.
TEST_F(Simulator, MockModeStillMeansMock) {
    const SimRun r = run({"-g", "5", "-mock"});
    EXPECT_NE(r.out.find(kSuccess), std::string::npos);
    EXPECT_FALSE(testing_files::fileExists(state));
    ASSERT_EQ(run({"-g", "5"}).exitCode, 0);
    const std::string before = readText(state);
    EXPECT_NE(run({"-s", "5", "7", "-mock"}).out.find(kSuccess), std::string::npos);
    EXPECT_EQ(readText(state), before);
    EXPECT_EQ(stateFile()["controller"]["variables"]["5"], 500);
    EXPECT_NE(run({"-g", "5", "-mock"}, "", dir.file("missing/state.json")).out.find(kSuccess),
              std::string::npos);
}

// The installed program: the variable switches it, standard output stays JSON only in JSON mode,
// and a bad file costs exit code 1 with its line on standard error.
struct ProcessRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// interruptAfterMs: SIGINT sent to the program at each of these moments after its start.
// statePath empty: no SRX_SIMULATOR. environment: more variables for the program; signal: what
// interrupting sends.
ProcessRun runProgramProcess(
    const std::string& statePath, const std::vector<std::string>& args, const std::string& input,
    const std::string& folder, const std::vector<unsigned>& interruptAfterMs = {},
    const std::vector<std::pair<std::string, std::string>>& environment = {}, int signal = SIGINT) {
    const std::string outPath = folder + "/out.txt", errPath = folder + "/err.txt",
                      inPath = folder + "/in.txt";
    writeText(inPath, input);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(inPath.c_str(), "r", stdin) || !freopen(outPath.c_str(), "w", stdout) ||
            !freopen(errPath.c_str(), "w", stderr) || chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        if (!statePath.empty()) {
            setenv("SRX_SIMULATOR", statePath.c_str(), 1);
        }
        for (const auto& variable : environment) {
            setenv(variable.first.c_str(), variable.second.c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(SRX_PROGRAM_PATH)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(SRX_PROGRAM_PATH, argv.data());
        _exit(127);
    }
    ProcessRun r;
    unsigned elapsed = 0;
    for (unsigned at : interruptAfterMs) {
        usleep((at - elapsed) * 1000u);
        elapsed = at;
        kill(pid, signal);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    r.out = readText(outPath);
    r.err = readText(errPath);
    return r;
}

TEST(SimulatorProcess, TheEnvironmentVariableSwitchesTheInstalledProgram) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    const ProcessRun set = runProgramProcess(state, {"-s", "5", "77"}, "", dir.path());
    EXPECT_EQ(set.exitCode, 0);
    EXPECT_NE(set.out.find("Simulated controller in use"), std::string::npos) << set.out;
    const ProcessRun get =
        runProgramProcess(state, {"-json-mode"}, R"({"cmd":"status_get"})", dir.path());
    EXPECT_EQ(get.exitCode, 0);
    EXPECT_EQ(get.err, "");
    // JSON only on standard output.
    ASSERT_EQ(sim::outputLines(get.out).size(), 1u) << get.out;
    EXPECT_EQ(json::parse(get.out)["success"], true);
    EXPECT_EQ(json::parse(readText(state))["controller"]["variables"]["5"], 77);

    writeText(state, R"({"controller": {"status": "fine"}})");
    const ProcessRun bad =
        runProgramProcess(state, {"-json-mode"}, R"({"cmd":"status_get"})", dir.path());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "srx-cmd-line: simulator state " + state +
                           ": member \"controller.status\" must be a whole number from 0 to "
                           "255\n");
    EXPECT_EQ(readText(state), R"({"controller": {"status": "fine"}})");
}

// Ctrl-C twice during an update of the simulated controller: the run ends in order and saves
// the device as it left it, in its bootloader, for the next run to recover.
TEST(SimulatorProcess, AnUpdateStoppedByTheUserSavesTheDeviceInItsBootloader) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    const std::string image = dir.file("image.bin");
    testing_files::writeFile(image, testing_files::makeFirmwareImage(60000));
    const ProcessRun r =
        runProgramProcess(state, {"-bs", "0", image}, "", dir.path(), {2500, 3500});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("A firmware update is running: stopping now leaves the device in its "
                         "bootloader. Press Ctrl-C again to stop anyway"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Firmware update stopped by the user "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Operation failed!"), std::string::npos);
    EXPECT_EQ(json::parse(readText(state))["controller"]["bootloader"]["in_bootloader"], true);
}

// SRX_RECORD and SRX_REPLAY reach the installed program: what it recorded against the simulator
// it replays with nothing in the bridge's place, and a run that is killed leaves its recording
// readable up to its last call.
TEST(SimulatorProcess, TheInstalledProgramRecordsAndReplays) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    const std::string recording = dir.file("session.jsonl");
    const std::string request = R"({"cmd":"status_get","password":"secret"})";
    ASSERT_EQ(runProgramProcess(state, {"-spwd", "secret"}, "", dir.path()).exitCode, 0);
    const ProcessRun recorded = runProgramProcess(state, {"-json-mode"}, request, dir.path(), {},
                                                  {{"SRX_RECORD", recording}});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    EXPECT_EQ(json::parse(recorded.out)["success"], true) << recorded.out;
    struct stat info {};
    ASSERT_EQ(stat(recording.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readText(recording).find("secret"), std::string::npos);

    const ProcessRun replayed =
        runProgramProcess("", {"-json-mode"}, request, dir.path(), {}, {{"SRX_REPLAY", recording}});
    EXPECT_EQ(replayed.exitCode, 0);
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(replayed.err, "");

    const std::string image = dir.file("image.bin");
    testing_files::writeFile(image, testing_files::makeFirmwareImage(60000));
    const std::string killedRecording = dir.file("killed.jsonl");
    runProgramProcess(state, {"-bs", "0", image}, "", dir.path(), {4000},
                      {{"SRX_RECORD", killedRecording}}, SIGKILL);
    Recording left;
    std::string error;
    ASSERT_TRUE(parseRecording(readText(killedRecording), left, error)) << error;
    size_t writes = 0;
    for (const RecordedCall& call : left.calls) {
        writes += call.kind == RecordedCall::Kind::Write ? 1 : 0;
    }
    EXPECT_GT(writes, 10u);
}

}  // namespace
}  // namespace srx

namespace srx {
namespace {

// What answers without a link never touches the simulator: version_get and -version reply, exit
// 0 and neither read nor create the state file, also where it could not be saved.
TEST(SimulatorWithoutALink, TheVersionNeitherReadsNorCreatesTheState) {
    TempDir dir;
    for (const std::string& path : {dir.file("state.json"), dir.file("missing/state.json")}) {
        SCOPED_TRACE(path);
        for (const bool jsonMode : {true, false}) {
            sim::ScopedVirtualClock clock;
            const char* argv[] = {"srx-cmd-line", jsonMode ? "-json-mode" : "-version", nullptr};
            std::istringstream in(R"({"cmd":"version_get","id":1})");
            std::ostringstream out, err;
            EXPECT_EQ(runWithSimulator(path, 2, argv, in, out, err), 0) << err.str();
            Logger::instance().reset();
            EXPECT_EQ(err.str(), "");
            if (jsonMode) {
                const json reply = json::parse(out.str());
                EXPECT_EQ(reply["success"], true);
                EXPECT_EQ(reply["id"], 1);
            } else {
                EXPECT_NE(out.str().find(std::string("srx-cmd-line ") + programVersion()),
                          std::string::npos)
                    << out.str();
            }
            EXPECT_EQ(dir.entries(), 0u);
        }
    }
    // A state file that is no state does not stop the version either.
    writeText(dir.file("state.json"), "{\"controller\": {");
    sim::ScopedVirtualClock clock;
    const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
    std::istringstream in(R"({"cmd":"version_get"})");
    std::ostringstream out, err;
    EXPECT_EQ(runWithSimulator(dir.file("state.json"), 2, argv, in, out, err), 0);
    Logger::instance().reset();
    EXPECT_EQ(json::parse(out.str())["success"], true);
    EXPECT_EQ(readText(dir.file("state.json")), "{\"controller\": {");
}

// A simulator state in a folder that does not exist: the read-only requests fail as the state
// was not kept, with their plain failure (no "params") and their error code where the request
// has one, and exit 0.
TEST(SimulatorWithoutALink, AStateThatCannotBeSavedGivesThePlainFailure) {
    TempDir dir;
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"status_get","id":1})", R"({"id":1,"reason":"file-unusable","success":false})"},
        {R"({"cmd":"status_get"})", R"({"success":false})"},
        {R"({"cmd":"controller_cfg_get","id":1})",
         R"({"error_code":"get-configuration-error","id":1,"reason":"file-unusable","success":false})"},
        {R"({"cmd":"factory_reset","id":1})",
         R"({"error_code":"factory-reset-error","id":1,"reason":"file-unusable","success":false})"},
        {R"({"cmd":"sensor_test","id":1,"params":{"sensor_id":1,"timeout":5}})",
         R"({"click":false,"id":1,"reason":"file-unusable","success":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        sim::ScopedVirtualClock clock;
        const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
        std::istringstream in(c.request);
        std::ostringstream out, err;
        EXPECT_EQ(runWithSimulator(dir.file("missing/state.json"), 2, argv, in, out, err), 0);
        Logger::instance().reset();
        EXPECT_EQ(out.str(), c.reply + "\n");
        EXPECT_NE(err.str().find("what this run changed in the simulated controller is lost"),
                  std::string::npos)
            << err.str();
    }
}

}  // namespace
}  // namespace srx
