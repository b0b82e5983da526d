// How every action can end: for each, the controller's refusal (where it has one), no answer at
// all and (where it writes a file) a file that cannot be written, each with the exit status, the
// final text and the level-0 line the user reads. Runs the whole program against the simulator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using sim::Fault;
using sim::SimulatedController;

// Searched for as a substring, blank line included, so the text must be followed by an empty line
// to count. Finding it is tied to exit status 3 in the sweep below.
const std::string kFailure = "Operation failed!\n\n";
// Starts with a semicolon because it is appended straight to a finished clause, both by silent()
// and by the two log-download cases. The results are compared with whole log messages, so a change
// of wording in the program has to be made here too.
const std::string kCheckLink =
    "; check the bridge, its cable and the controller's power, then run it again";

// Builds the line for a request that was repeated until its attempts ran out: silent("command 33
// (GetMuting)") gives "Operation failed: the controller did not answer command 33 (GetMuting) in 3
// attempts; check the bridge, ...". Commands 24, 25 and 26 pass 6, since those reads make two
// passes of three attempts.
std::string silent(const std::string& command, int attempts = 3) {
    return "Operation failed: the controller did not answer " + command + " in " +
           std::to_string(attempts) + " attempts" + kCheckLink;
}

// A change the controller may have carried out, with every answer lost and the read that was to
// tell failing too.
std::string unknown(const std::string& change, const std::string& check,
                    const std::string& found = ", and reading it back failed too") {
    // The found part sits between "came" and the colon, so it must bring its own leading comma.
    // The default suits changes that are read back afterwards; the test faults, the angle fix and
    // the sensor reset pass an empty string, which gives "No valid answer to the test fault came:
    // it may have been carried out; ...".
    return "No valid answer to " + change + " came" + found + ": it may have been carried out; " +
           check;
}

// Nothing is read before a factory reset: a silent controller is asked twice, and may have done it.
const std::string kResetUnknown =
    unknown("the factory reset",
            "reset it again with -sd (JSON \"factory_reset\") (doing it again is harmless)",
            ", and asked again, it did not answer");

// Has the signature of the arrange member, so cases name it directly. The fault is persistent and
// covers whatever command comes first, whereas addFault silences one command code: at a numbered
// occurrence, or with 0 at each of its attempts, as the three unanswered reads in
// nodeIdReadBackSilent show.
void noAnswer(SimulatedController& c) {
    c.setPersistentFault(Fault::NoReply);
}

// Runs in a folder of its own, so that the default log files can be made unwritable.
class InTemporaryFolder {
  public:
    // A failed change of folder is recorded without stopping the constructor, so the run still
    // goes on, but the test is marked as failed.
    InTemporaryFolder() : in_(dir.path()) { EXPECT_TRUE(in_.moved()); }
    // Must stay declared before in_: members are built in declaration order and in_ takes its path
    // from dir. Destruction goes the other way, so in_ is gone before the folder object it was
    // built from.
    testing_files::TempDir dir;

  private:
    testing_files::InFolder in_;
};

// A folder where the file would go: it can be neither created nor replaced.
void blockFile(const std::string& name) {
    // The name is relative, so this has to run after the move into the temporary folder. A
    // directory in the way stops even root from opening the file for writing, which permission
    // bits would not. If mkdir fails, the assertion leaves just this function; runCase carries on
    // with the test already marked as failed.
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
}

// One row of the sweep, filled by position, so the order of the members matters to each entry
// below. The last two have defaults, which lets an ordinary case stop after its line; a case that
// needs another exit status must also write out blockedFile, as refusedCommandLine does with
// nullptr.
struct SweepCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<std::string> args;
    // May be empty, written as nullptr, where the controller behaves normally and the failure
    // comes from a file, a password or the command line.
    std::function<void(SimulatedController&)> arrange;
    std::string line;  // a level-0 line of the run; empty where the output is only the summary
    // Relative to the temporary folder; it must match the name the program itself opens, such as
    // eventLog.txt for -d.
    const char* blockedFile = nullptr;
    int exitCode = 3;  // 1 for a refused command line
};

// Holds no state of its own: runCase builds a fresh folder and simulator for each case, so cases
// cannot influence one another and may run in any order.
class FailureSweep : public ::testing::TestWithParam<SweepCase> {};

// One run in a folder of its own, against a controller with two sensors, arranged as the case
// says, with the file the case names made unwritable.
sim::RunResult runCase(const std::vector<std::string>& args, const std::string& input,
                       const std::function<void(SimulatedController&)>& arrange,
                       const char* blockedFile) {
    // Comes first because the blocked file, the images written by arrange and the program's own
    // output files all use relative names. Being the first local, it is also destroyed last, after
    // the simulated system.
    InTemporaryFolder folder;
    if (blockedFile != nullptr) {
        blockFile(blockedFile);
    }
    sim::SimulatedSystem system;
    // Installed before arrange runs, so that a case can change or add to this state instead of
    // having it overwritten.
    system.controller.installConfiguration(2, 5);
    // Calling an empty std::function throws std::bad_function_call, hence the test for the nullptr
    // cases.
    if (arrange) {
        arrange(system.controller);
    }
    // The result is returned by value, so the exit status and captured text can still be checked
    // once the folder and the simulator are gone.
    return system.run(args, input);
}

// Checks each case in three ways: the exit status, the summary that belongs to it, and the line
// that tells the user why. For getSilent, "-g 5" against a silent controller must exit with 3,
// print the failure summary and log the GetVariable line with its three attempts.
TEST_P(FailureSweep, EndsWithItsExitStatusAndSaysWhy) {
    const SweepCase& c = GetParam();
    const sim::RunResult r = runCase(c.args, "", c.arrange, c.blockedFile);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    // 3: "Operation failed!" and never a success; 1: a refused command line, no summary at all.
    EXPECT_EQ(r.out.find(kFailure) != std::string::npos, c.exitCode == 3) << r.out;
    // Checked separately because the line above would still pass if a run printed both summaries.
    EXPECT_EQ(r.out.find("Operation succedeed!"), std::string::npos) << r.out;
    // Empty for the two compact outputs and the refused command line, where no log line is looked
    // for.
    if (!c.line.empty()) {
        // The expected line must equal a whole message, not just part of one. Its position is free
        // and other messages may surround it, so a case does not depend on what else the run logs.
        const auto lines = sim::logMessages(r.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
            << "missing: " << c.line << "\n"
            << r.out;
    }
}

// Completed with the file name by each case, for example "Cannot Open File eventLog.txt". It
// serves output files that are blocked and firmware images that do not exist.
const std::string kCannotOpen = "Cannot Open File ";

INSTANTIATE_TEST_SUITE_P(
    EveryAction, FailureSweep,
    ::testing::Values(
        SweepCase{
            "setSilent",
            {"-s", "5", "1"},
            noAnswer,
            unknown("the write of variable 5", "check with -g 5 (JSON \"controller_cfg_get\")")},
        SweepCase{"getSilent", {"-g", "5"}, noAnswer, silent("command 1 (GetVariable)")},
        // Whether a controller that says nothing takes changes is not known: nothing is sent.
        SweepCase{"commitSilent",
                  {"-c"},
                  noAnswer,
                  "The controller's session state could not be read (the controller did not "
                  "answer command 22 (GetSessionState) in 3 attempts), nor whether it has a "
                  "password, so whether it takes changes is not known; nothing was committed. "
                  "Check the bridge, its cable and the controller's power, then run it again"},
        SweepCase{"commitUnanswered",
                  {"-c"},
                  [](SimulatedController& s) {
                      // Losing the commit's answer alone would not be enough: the program then
                      // looks for the commit in the configuration log and can report it as done.
                      // With the start of the log download lost as well, nothing can settle the
                      // question and the outcome has to be called unknown.
                      s.addFault(CommandCode::Commit, 0, Fault::NoReply);
                      s.addFault(CommandCode::ConfigurationLogStart, 0, Fault::NoReply);
                  },
                  unknown("the commit",
                          "check with -identify -commits (JSON \"controller_info_get\" with "
                          "\"commits\") before committing again, and if it was, store the "
                          "angles with -fa",
                          ", and its configuration log could not be read")},
        SweepCase{"commitRefused",
                  {"-c"},
                  [](SimulatedController& s) { s.commitResult = 1; },
                  "The variables were not committed: the controller uses them until it restarts; "
                  "run -c again"},
        SweepCase{"angleFixSilent",
                  {"-c"},
                  [](SimulatedController& s) {
                      // The commit itself is answered here and only the angle step after it goes
                      // silent. The line must therefore say that the variables were committed,
                      // while the exit status is still 3.
                      s.addFault(CommandCode::FixAngle, 0, Fault::NoReply);
                      s.useFixedCommitHash = true;
                      // Bytes 0 to 15 make the hash in the expected line predictable. In Base64,
                      // 0, 1, 2 become "AAEC"; five such groups give 20 characters, and the
                      // leftover byte 15 gives "Dw==", 24 in all.
                      for (uint8_t i = 0; i < 16; ++i) {
                          s.fixedCommitHash[i] = i;
                      }
                  },
                  "The variables were committed (hash AAECAwQFBgcICQoLDA0ODw==); only whether the "
                  "sensors stored their angles is not known"},
        // Who answers at the ID is read first; a controller that answers nothing is sent nothing.
        SweepCase{"nodeIdSilent", {"-n", "2"}, noAnswer, silent("command 14 (GetSerialNumber)")},
        SweepCase{
            "nodeIdReadBackSilent",
            {"-n", "2"},
            [](SimulatedController& s) { s.addFault(CommandCode::GetVariable, 0, Fault::NoReply); },
            // Done, which the one who reads the failure must know.
            "The node ID was assigned, but the configuration could not be read after it (the "
            "controller did not answer command 1 (GetVariable) in 3 attempts); check the bridge, "
            "its cable and the controller's power, then read it (JSON \"controller_cfg_get\", "
            "or -cfg-save FILE)"},
        // Nothing is read before a node-ID reset: a silent controller is sent it, and may have
        // done it.
        SweepCase{"resetNodeIdsSilent",
                  {"-rn"},
                  noAnswer,
                  unknown("the reset of the node IDs",
                          "check with -identify (JSON \"controller_info_get\")")},
        SweepCase{"diagnosticLogSilent",
                  {"-d"},
                  noAnswer,
                  "The controller did not start the log download in 3 attempts" + kCheckLink},
        SweepCase{"diagnosticLogPageLost",
                  {"-d"},
                  [](SimulatedController& s) {
                      // Gives the log one record, so that the download gets past its start and has
                      // a page to lose.
                      s.eventLog = {{1, 0, 6, 1}};
                      // One lost answer is enough here, unlike the reads that are tried three
                      // times: the controller moves on with each page, so asking again could not
                      // bring this one back.
                      s.addFault(CommandCode::DiagnosticLogNext, 1, Fault::NoReply);
                  },
                  "Page 1 of the log went unanswered; the controller has moved on and cannot "
                  "send it again: check the bridge, its cable and the controller's power, then "
                  "run the download again"},
        SweepCase{"diagnosticLogUnwritable",
                  {"-d"},
                  nullptr,
                  kCannotOpen + "eventLog.txt",
                  "eventLog.txt"},
        SweepCase{"configurationLogSilent",
                  {"-dc"},
                  noAnswer,
                  "The controller did not start the log download in 3 attempts" + kCheckLink},
        SweepCase{"configurationLogUnwritable",
                  {"-dc"},
                  nullptr,
                  kCannotOpen + "eventLogConfig.txt",
                  "eventLogConfig.txt"},
        SweepCase{"formatSilent",
                  {"-f"},
                  noAnswer,
                  unknown("the format of the logs",
                          "check with -dc and -d, which find erased logs empty (JSON "
                          "\"configurations_log_get\")")},
        // The logs still hold their records: the error byte, which no echo guards, is borne out.
        SweepCase{"formatRefused",
                  {"-f"},
                  [](SimulatedController& s) {
                      s.formatResult = 1;
                      // A log that still holds a record contradicts a successful format, which is
                      // what lets the error byte be believed. An erased log would read back as
                      // empty.
                      s.eventLog.push_back(SimulatedController::EventEntry{3600, 0, 6, 1});
                  },
                  "Format error!!"},
        SweepCase{"factoryResetSilent", {"-sd"}, noAnswer, kResetUnknown},
        SweepCase{"factoryResetRefused",
                  {"-sd"},
                  [](SimulatedController& s) { s.setDefaultsResult = 1; },
                  "Set default error!!"},
        SweepCase{"sensorFaultSilent",
                  {"-st", "5", "1"},
                  noAnswer,
                  unknown("the test fault",
                          "check the system status with -gstatus (JSON \"status_get\")", "")},
        SweepCase{"controllerFaultSilent",
                  {"-ct", "5", "1"},
                  noAnswer,
                  unknown("the test fault",
                          "check the system status with -gstatus (JSON \"status_get\")", "")},
        SweepCase{"serialSetSilent",
                  {"-sn", "3", "AB123"},
                  noAnswer,
                  unknown("the serial number of node ID 3",
                          "check with -gsn 3 (JSON \"controller_info_get\")")},
        SweepCase{
            "serialGetSilent", {"-gsn", "3"}, noAnswer, silent("command 14 (GetSerialNumber)")},
        SweepCase{"firmwareImageMissing",
                  {"-bs", "0", "no-such-image.bin"},
                  nullptr,
                  kCannotOpen + "no-such-image.bin"},
        SweepCase{"firmwareUpdateSilent",
                  {"-bs", "0", "image.bin"},
                  [](SimulatedController& s) {
                      // Runs after the move into the temporary folder, so the image lands where
                      // the relative name in the arguments points. Without it the run would end at
                      // "Cannot Open File", as in firmwareImageMissing, before reaching the
                      // controller.
                      testing_files::writeFile("image.bin", testing_files::makeFirmwareImage(1000));
                      noAnswer(s);
                  },
                  "Firmware update stopped: no accepted answer to the version request"},
        SweepCase{"sensorUpdateDefaultsNotRestored",
                  {"-bs", "2", "image.bin"},
                  [](SimulatedController& s) {
                      testing_files::writeFile("image.bin", testing_files::makeFirmwareImage(1000));
                      // Leaves the update itself undisturbed and silences just the command that
                      // follows it, so the line must name the remaining step for sensor 2 instead
                      // of reporting a failed update.
                      s.addFault(CommandCode::SetSensorDefaults, 0, Fault::NoReply);
                  },
                  "Sensor 2 did not restore its defaults after the update; run -sds 2 before "
                  "using it"},
        SweepCase{
            "bootVariableSilent", {"-bg", "5", "x"}, noAnswer, silent("command 17 (BootGet)")},
        SweepCase{
            "passwordChangeSilent",
            {"-spwd", "new"},
            noAnswer,
            "Cannot read whether the controller has a password; nothing was changed. Check the "
            "link, then run it again"},
        SweepCase{"passwordChangeRefused",
                  {"-spwd", "new"},
                  [](SimulatedController& s) { s.setPasswordResult = 1; },
                  "The controller refused the new password (result 1); the old one stays in "
                  "force"},
        SweepCase{"passwordCheckSilent",
                  {"-vpwd", "secret"},
                  noAnswer,
                  silent("command 22 (GetSessionState)")},
        SweepCase{
            "passwordCheckWrong",
            {"-vpwd", "nope"},
            [](SimulatedController& s) { s.definePassword("secret"); },
            "The controller refused the password over two fresh challenges: it is not the one set"},
        SweepCase{"passwordCheckUndefined",
                  {"-vpwd", "nope"},
                  [](SimulatedController& s) { s.verifyResultOverride = 2; },
                  "The controller has no password defined; set one with -spwd"},
        SweepCase{"sessionWrongPassword",
                  {"-g", "5", "-password", "nope"},
                  nullptr,
                  "Authentication failed!"},
        SweepCase{"sensorSetSilent",
                  {"-ss", "1", "2", "3"},
                  noAnswer,
                  unknown("the write of variable 2 of node ID 1",
                          "check with -gs 1 2 (JSON \"controller_cfg_get\")")},
        SweepCase{"sensorGetSilent",
                  {"-gs", "1", "2"},
                  noAnswer,
                  silent("command 24 (GetSensorVariable)", 6)},
        SweepCase{
            "revisionSilent", {"-grev", "1", "1"}, noAnswer, silent("command 25 (GetRevision)", 6)},
        SweepCase{
            "statusSilent", {"-gstatus"}, noAnswer, silent("command 26 (GetSystemStatus)", 6)},
        SweepCase{"parametersRevisionSilent",
                  {"-gprev"},
                  noAnswer,
                  silent("command 27 (GetParametersRevision)")},
        SweepCase{"blinkSilent", {"-blink", "2"}, noAnswer, silent("command 28 (BlinkLed)")},
        SweepCase{"alarmStatusSilent",
                  {"-astatus", "2"},
                  noAnswer,
                  silent("command 29 (GetAlarmStatus)")},
        SweepCase{"anglesSilent",
                  {"-fa"},
                  noAnswer,
                  unknown("the angle fix",
                          "store the angles again with -fa (JSON \"controller_cfg_set\" with the "
                          "same configuration) (doing it again is harmless)",
                          "")},
        SweepCase{"sensorDefaultsSilent",
                  {"-sds", "2"},
                  noAnswer,
                  unknown("the factory reset of node ID 2",
                          "reset it again with -sds 2 (doing it again is harmless)", "")},
        // The compact outputs carry no log lines: the summary and the exit status say it.
        SweepCase{"compactStatusSilent", {"-gkstatus"}, noAnswer, ""},
        SweepCase{"compactAlarmSilent", {"-akstatus"}, noAnswer, ""},
        SweepCase{"restoreDefaultsSilent", {"-sdnc"}, noAnswer, kResetUnknown},
        SweepCase{"restoreDefaultsRefused",
                  {"-sdnc"},
                  [](SimulatedController& s) { s.setDefaultsResult = 1; },
                  "Set default error!!"},
        SweepCase{"mutingSilent", {"-gmuting", "1"}, noAnswer, silent("command 33 (GetMuting)")},
        SweepCase{"refusedCommandLine", {"-g", "256"}, nullptr, "", nullptr, 1}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

// The JSON requests: the reply says it, the exit status stays 0.
struct JsonSweepCase {
    // Forms the end of the test's name, under the same limits as in SweepCase. There is no exit
    // status member here because each of these requests must end with 0.
    const char* name;
    // Handed to the program as its input, not as an argument.
    std::string request;
    std::function<void(SimulatedController&)> arrange;
    std::string reply;  // the final line, exactly
    // Relative to the temporary folder, and the same name as in the request's "file" parameter.
    const char* blockedFile = nullptr;
};

// Stateless like FailureSweep; the two differ in what they check, not in how a run is set up.
class JsonFailureSweep : public ::testing::TestWithParam<JsonSweepCase> {};

// Uses the same runCase as the command-line sweep, with -json-mode as the sole argument. A caller
// of this mode learns of the failure from the reply, so a status other than 0 would be wrong even
// when the controller is silent.
TEST_P(JsonFailureSweep, RepliesWithItsErrorAndExitsZero) {
    const JsonSweepCase& c = GetParam();
    const sim::RunResult r = runCase({"-json-mode"}, c.request, c.arrange, c.blockedFile);
    EXPECT_EQ(r.exitCode, 0);
    const auto lines = sim::outputLines(r.out);
    // Must be fatal: calling back() on an empty vector below would be undefined behaviour.
    ASSERT_FALSE(lines.empty());
    // A comparison of text, not of parsed JSON, so spacing and key order count; "error_code" comes
    // before "success".
    EXPECT_EQ(lines.back(), c.reply);
}

// The reply of requests whose failure carries no error code. A wrong password is told apart from
// it by "invalid-password".
const std::string kFailed = "{\"success\":false}";
const std::string kGetConfigError =
    "{\"error_code\":\"get-configuration-error\",\"success\":false}";

INSTANTIATE_TEST_SUITE_P(
    EveryRequest, JsonFailureSweep,
    ::testing::Values(
        JsonSweepCase{"configurationGetSilent", R"({"cmd":"controller_cfg_get"})", noAnswer,
                      kGetConfigError},
        JsonSweepCase{"configurationGetSensorVariableLost", R"({"cmd":"controller_cfg_get"})",
                      [](SimulatedController& s) {
                          // The 30th read: sensor 1's tilt, after the 23 controller-wide reads;
                          // lost in all three attempts.
                          for (int occurrence = 30; occurrence <= 32; ++occurrence) {
                              // Retries count as occurrences too. Numbers 1 to 23 are the
                              // controller-wide reads and number 30 is the seventh read after
                              // them; 31 and 32 are its second and third attempts. With 32 left
                              // out, the last attempt would be answered and the request would not
                              // fail. A read added earlier in the sequence shifts all three
                              // numbers.
                              s.addFault(CommandCode::GetVariable, occurrence, Fault::NoReply);
                          }
                      },
                      kGetConfigError},
        JsonSweepCase{"configurationSetSilent",
                      R"({"cmd":"controller_cfg_set","params":{"num_sensors":0,"sensors":[]}})",
                      noAnswer, "{\"error_code\":\"set-configuration-error\",\"success\":false}"},
        JsonSweepCase{"assignIdSilent",
                      R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})", noAnswer,
                      kFailed},
        JsonSweepCase{"resetIdsSilent", R"({"cmd":"sensors_id_reset"})", noAnswer, kFailed},
        JsonSweepCase{"passwordCheckSilent", R"({"cmd":"password_check","password":"secret"})",
                      noAnswer, kFailed},
        JsonSweepCase{"passwordCheckWrong", R"({"cmd":"password_check","password":"nope"})",
                      [](SimulatedController& s) { s.definePassword("secret"); },
                      "{\"error_code\":\"invalid-password\",\"success\":false}"},
        JsonSweepCase{
            "passwordChangeRefused",
            R"({"cmd":"password_change","password":"secret","params":{"new_password":"n"}})",
            [](SimulatedController& s) {
                // The request carries this same password, so it passes the password check and the
                // failure comes from the refused change. That is why the expected reply has no
                // "invalid-password" code.
                s.definePassword("secret");
                s.setPasswordResult = 1;
            },
            kFailed},
        JsonSweepCase{
            "passwordChangeWithAWrongPasswordInAnOpenSession",
            R"({"cmd":"password_change","password":"nope","params":{"new_password":"n"}})",
            [](SimulatedController& s) {
                s.definePassword("secret");
                // A session that is already open must not stand in for the password: the request
                // gives a wrong one and has to be rejected for it, although the controller would
                // accept changes.
                s.sessionOpen = true;
            },
            "{\"error_code\":\"invalid-password\",\"success\":false}"},
        JsonSweepCase{"logDownloadSilent", R"({"cmd":"log_download","params":{"file":"diag.txt"}})",
                      noAnswer, kFailed},
        JsonSweepCase{"logDownloadUnwritable",
                      R"({"cmd":"log_download","params":{"file":"diag.txt"}})", nullptr, kFailed,
                      "diag.txt"},
        JsonSweepCase{"configurationsLogSilent", R"({"cmd":"configurations_log_get"})", noAnswer,
                      kFailed},
        JsonSweepCase{"factoryResetRefused", R"({"cmd":"factory_reset"})",
                      [](SimulatedController& s) { s.setDefaultsResult = 1; },
                      "{\"error_code\":\"factory-reset-error\",\"success\":false}"},
        JsonSweepCase{"factoryResetSilent", R"({"cmd":"factory_reset"})", noAnswer,
                      "{\"error_code\":\"factory-reset-error\",\"success\":false}"},
        JsonSweepCase{"statusSilent", R"({"cmd":"status_get"})", noAnswer, kFailed},
        JsonSweepCase{
            "firmwareImageMissing",
            R"({"cmd":"firmware_update","params":{"file":"none.bin","target":"controller"}})",
            nullptr, "{\"error_code\":\"firmware-update-error\",\"success\":false}"},
        JsonSweepCase{"blinkSilent", R"({"cmd":"blink_sensor","params":{"sensor_id":1}})", noAnswer,
                      kFailed},
        JsonSweepCase{"sensorTestSilent",
                      R"({"cmd":"sensor_test","params":{"sensor_id":1,"timeout":5}})", noAnswer,
                      "{\"click\":false,\"success\":false}"},
        JsonSweepCase{"connectionLost", R"({"cmd":"status_get"})",
                      [](SimulatedController& s) { s.silentFrom = 1; }, kFailed}),
    [](const ::testing::TestParamInfo<JsonSweepCase>& info) { return info.param.name; });

// Registered under the plain suite name, whereas the parameterised cases run as
// EveryAction/FailureSweep; a filter of FailureSweep.* therefore selects these separate tests
// alone. The same system is used for both modes, with no bridge present in either.
TEST(FailureSweep, NoBridgeIsAConnectionFailure) {
    sim::SimulatedSystem system;
    system.usb.devices = 0;
    const sim::RunResult r = system.run({"-g", "5"});
    EXPECT_EQ(r.exitCode, 3);
    const auto lines = sim::logMessages(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Connection failed!"), lines.end());
    EXPECT_NE(r.out.find(kFailure), std::string::npos);
    const sim::RunResult json = system.run({"-json-mode"}, R"({"cmd":"status_get"})");
    EXPECT_EQ(json.exitCode, 0);
    // Compares the complete output, final newline included, so a log line printed beside the reply
    // would fail the test.
    EXPECT_EQ(json.out, "{\"error_code\":\"connection-error\",\"success\":false}\n");
}

// A factory reset answered with an error (a byte no echo guards) is asked once more, and nothing
// else is sent: no settings before or after, and no configuration.
TEST(FailureSweep, RefusedFactoryResetIsAskedAgainAndReadsNothing) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    system.controller.setDefaultsResult = 1;
    // The "id" matters: the same refusal without one, in factoryResetRefused above, must give a
    // reply with nothing but the error code and "success", while here a "reason" is expected as
    // well.
    const sim::RunResult r = system.run({"-json-mode"}, R"({"cmd":"factory_reset","id":1})");
    // One request and one repeat. The error stays set, so the second answer is an error too and
    // the program has to stop there.
    EXPECT_EQ(system.controller.count(CommandCode::SetDefaults), 2);
    EXPECT_EQ(system.controller.count(CommandCode::GetVariable), 0);
    EXPECT_EQ(system.controller.count(CommandCode::GetRevision), 0);
    // Confirms from the simulator's side that neither request restored anything, although the
    // reply may only call the outcome unknown.
    EXPECT_EQ(system.controller.defaultsRestored, 0);
    const auto reply = nlohmann::json::parse(sim::outputLines(r.out).back());
    // value() falls back to an empty string when the key is absent, so a missing reason shows up
    // as a failed comparison and not as an exception.
    EXPECT_EQ(reply.value("reason", ""), "outcome-unknown") << r.out;
    // The explanation is looked for on the error stream, apart from the JSON reply on standard
    // output.
    EXPECT_NE(r.err.find("No valid answer to the factory reset came, and the error it answered is "
                         "a byte no echo guards, so it tells nothing, and asked again, it answered "
                         "with an error again (some settings may have been restored)"),
              std::string::npos)
        << r.err;
}

// Values that name nothing are refused before anything is sent, in JSON mode as an unknown
// request.
TEST(FailureSweep, RequestsNamingNothingAreRefusedUnsent) {
    // Covers sensor numbers 7, 0 and "9", missing parameters, a target that differs from "sensors"
    // by its capital letter, and masks that are absent, 64 (bit 6 alone) or negative. The last
    // entry repeats a key: a plain parse keeps the later value, which would turn a status request
    // into a factory reset.
    const std::vector<std::string> refused = {
        R"({"cmd":"blink_sensor","params":{"sensor_id":7}})",
        R"({"cmd":"blink_sensor"})",
        R"({"cmd":"sensor_test","params":{"sensor_id":0,"timeout":5}})",
        R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"9"}})",
        R"({"cmd":"firmware_update","params":{"file":"f","target":"Sensors","sensorsMask":1}})",
        R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors"}})",
        R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors","sensorsMask":64}})",
        R"({"cmd":"firmware_update","params":{"file":"f","target":"controller","sensorsMask":-1}})",
        R"({"cmd":"status_get","cmd":"factory_reset"})",
    };
    for (const std::string& request : refused) {
        // A new system for each request keeps the counts below at zero from the start, so one
        // request that got through cannot blur the result of the next.
        sim::SimulatedSystem system;
        const sim::RunResult r = system.run({"-json-mode"}, request);
        // Status 1 sets a request that was refused as such apart from one that was understood and
        // then failed, which exits with 0.
        EXPECT_EQ(r.exitCode, 1) << request;
        EXPECT_EQ(r.out, "{\"error_code\":\"unknown-command\",\"success\":false}\n") << request;
        EXPECT_TRUE(system.controller.received().empty()) << request;
        // Stricter than the check above: the bridge must not even be opened, so the refusal has to
        // come before any attempt to connect.
        EXPECT_EQ(system.usb.opens, 0) << request;
    }
}

}  // namespace
}  // namespace srx
