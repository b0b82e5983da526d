// The protocol's JSON Schemas (docs/schema) against the program: every reply, progress line and
// validation line the program writes against the simulator, in success and in each documented
// failure, and a table of requests that the schema must accept exactly when the program does.
// The lines are written to a corpus that scripts/check-schema.py validates with Debian's
// python3-jsonschema, together with the examples of docs/protocol.md.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "app/SimulatorRun.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using Json = nlohmann::json;
using sim::Fault;
using sim::SimulatedController;
using testing_files::TempDir;

// Rows of the scenario table fill this aggregate by position, so the order of the members is part
// of the table's format. Trailing members left out of a row keep their defaults: a row of only a
// request and nullptr runs without -mock, uninterrupted, and with a state that can be saved. A new
// member belongs at the end, or every longer row shifts.
struct Scenario {
    std::string request;
    // Runs after the default configuration is installed and before the request, so it can override
    // either the configuration or the simulated controller's behaviour. It may be empty, which
    // leaves the controller as installed.
    std::function<void(SimulatedController&)> arrange;
    // Adds -mock to the arguments of the run. Such rows are left out of the later pass over the
    // whole simulator.
    bool mock = false;
    // Zero means that no interruption is arranged. A validation loop ends only by being
    // interrupted, so each system_validation row needs a positive number here.
    int interruptAfterPauses = 0;  // system_validation: SIGINT at this 100 ms pause
    bool stateNotKept = false;     // the simulator's state cannot be saved before the reply
};

// Collects the entries for the checking script, one JSON object per line. The keys tell the kinds
// apart: "progress", "validation", "reply" with "line", "configuration", and "request" with
// "accepted". The script reads these names, so a change to a key here has to be matched there.
class Corpus {
  public:
    // dump() without an indent writes no raw line breaks and escapes those inside strings, so an
    // entry cannot spread over two lines of the file.
    void add(const Json& entry) { lines_.push_back(entry.dump()); }
    bool write(const std::string& path) const {
        std::ofstream out(path);
        for (const std::string& line : lines_) {
            out << line << '\n';
        }
        // A stream that failed to open stays in its failed state and ignores the writes, so this
        // one test covers a failed open as well as a failed write in the loop.
        return static_cast<bool>(out);
    }

  private:
    std::vector<std::string> lines_;
};

// Builds a new simulated system for every call, so faults, passwords and logs arranged for one
// scenario cannot reach the next, and the same scenario can be run twice from the same start. The
// order is fixed: install the default configuration, let the scenario change it, then run the
// request.
sim::RunResult runScenario(const Scenario& s) {
    sim::SimulatedSystem system;
    system.files.stateNotKept = s.stateNotKept;
    // The starting point of every scenario is a controller with three sensors. Rows that want a
    // controller without any call installConfiguration(0, 0) from their arrange function, which
    // replaces this one because it runs later.
    system.controller.installConfiguration(3, 5);
    if (s.arrange) {
        s.arrange(system.controller);
    }
    std::vector<std::string> args = {"-json-mode"};
    if (s.mock) {
        args.push_back("-mock");
    }
    if (s.interruptAfterPauses > 0) {
        // This time source is local to the block while the clock is a singleton that is given its
        // address, so it may stay installed only for the length of this one run.
        sim::InterruptingTimeSource time(s.interruptAfterPauses);
        Clock::instance().setSource(&time);
        const sim::RunResult r = system.run(args, s.request);
        // The result is held in r so that the system's own virtual time can be put back before the
        // interrupting source goes out of scope. Returning system.run() directly would leave the
        // clock pointing at a destroyed object.
        Clock::instance().setSource(&system.clock.time);
        return r;
    }
    return system.run(args, s.request);
}

// Sorts the output lines of one run into corpus entries. It returns void because ASSERT_FALSE
// needs that, and a failed assertion leaves only this function: the caller's loop goes on with the
// next scenario.
void addLines(Corpus& corpus, const std::string& request, const sim::RunResult& r) {
    std::string cmd = "unknown-command";
    // With exceptions switched off, unreadable text gives a discarded value instead of a throw.
    // That value is not an object, so the command name below keeps its default.
    const Json parsed = Json::parse(request, nullptr, false);
    // Exit code 1 is what this test takes as a refused request, and the reply to one is filed
    // under "unknown-command" whatever command it named. For other exit codes the request must
    // hold a string "cmd": the lookup is on a const object, which cannot add a missing key, and
    // the conversion throws on any other type.
    if (r.exitCode != 1 && parsed.is_object()) {
        cmd = parsed["cmd"];
    }
    const std::vector<std::string> lines = sim::outputLines(r.out);
    // Output without a single line would otherwise add nothing to the corpus and pass unnoticed.
    ASSERT_FALSE(lines.empty()) << request;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Parsing throws on a line that is not JSON, which fails the test at once, before the
        // schema is consulted.
        const Json line = Json::parse(lines[i]);
        // A "cmd" key is what marks a progress line. It is looked for first, so that a progress
        // line is never counted as a validation line or as the reply.
        if (line.contains("cmd")) {
            corpus.add({{"progress", line}});
        } else if (cmd == "system_validation" && i + 1 < lines.size()) {
            // For system_validation each line before the last is a validation line and the last is
            // the reply. With four lines and no progress among them, indexes 0 to 2 come here and
            // index 3 falls through to the reply.
            corpus.add({{"validation", line}});
        } else {
            // The reply itself carries no "cmd", as the first branch has shown, so the command's
            // name is stored beside it to tell which command the line answers.
            corpus.add({{"reply", cmd}, {"line", line}});
        }
    }
}

// Works in stages that feed one corpus: each scenario with its state kept and not kept, each
// distinct request through runWithSimulator, two saved configurations, and the table of requests
// to judge. Only then is the corpus written and the script run, once, over everything. A stage
// added later has to come before the write.
TEST(ProtocolSchema, EveryLineTheProgramWritesAndEveryRequestItJudges) {
    TempDir dir;
    const std::string image = dir.file("image.bin");
    // The firmware scenarios need a file that really exists. Their counterpart is "none.bin",
    // which this test never creates.
    testing_files::writeFile(image, testing_files::makeFirmwareImage(3000));
    const std::string log = dir.file("events.txt");
    // A persistent fault, for rows where the controller answers nothing. silentFor below ties the
    // fault to one command code instead, which brings out failures in the middle of an operation
    // rather than at its start.
    const auto silent = [](SimulatedController& c) { c.setPersistentFault(Fault::NoReply); };
    const auto silentFor = [](CommandCode code) {
        // The code is captured by value because the returned function outlives the call to
        // silentFor, and with it the parameter.
        return [code](SimulatedController& c) { c.addFault(code, 0, Fault::NoReply); };
    };
    // This is JSON text, not a string value: rows paste it unquoted after "params": and then close
    // the request with a single brace.
    const std::string configuration = sim::oneSensorConfiguration("host");
    const auto firmware = [&](const std::string& target, int mask) {
        // The mask goes in as a bare number and the last two braces close "params" and the
        // request. firmware("sensors", 3) ends in "target":"sensors","sensorsMask":3}}.
        return R"({"cmd":"firmware_update","params":{"file":")" + image + R"(","target":")" +
               target + R"(","sensorsMask":)" + std::to_string(mask) + "}}";
    };
    // The same request text appears in several rows with different arrangements, because the
    // outcome depends on the controller and not only on the request. Each row is run twice by the
    // first loop below, while the second loop takes each text once and ignores the arrangement.
    const std::vector<Scenario> scenarios = {
        {R"({"cmd":"controller_cfg_get"})", nullptr},
        {R"({"cmd":"controller_cfg_get"})",
         [](SimulatedController& c) {
             c.installConfiguration(0, 0);  // pre-production, no sensors
         }},
        {R"({"cmd":"controller_cfg_get"})", silent},
        {R"({"cmd":"controller_cfg_get","password":"wrong"})", nullptr},
        {R"({"cmd":"controller_cfg_get","password":"x"})",
         [](SimulatedController& c) { c.passwordDefined = false; }},
        {R"({"cmd":"controller_cfg_set","params":)" + configuration + "}", nullptr},
        {R"({"cmd":"controller_cfg_set","params":{"num_sensors":0,"sensors":[],"input1":"x"}})",
         nullptr},
        {R"({"cmd":"controller_cfg_set","params":)" + configuration + "}", silent},
        {R"({"cmd":"controller_cfg_set","params":)" + configuration + "}",
         silentFor(CommandCode::Commit)},
        {R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})", nullptr},
        {R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})", silent},
        {R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})",
         silentFor(CommandCode::GetVariable)},
        {R"({"cmd":"sensors_id_reset"})", nullptr},
        {R"({"cmd":"sensors_id_reset"})", silent},
        {R"({"cmd":"password_check","password":"secret"})", nullptr},
        {R"({"cmd":"password_check","password":"nope"})", nullptr},
        {R"({"cmd":"password_check","password":"nope"})",
         [](SimulatedController& c) { c.verifyResultOverride = 2; }},
        {R"({"cmd":"password_check","password":"secret"})", silent},
        {R"({"cmd":"password_change","password":"secret","params":{"new_password":"n"}})", nullptr},
        {R"({"cmd":"password_change","password":"secret","params":{"new_password":"n"}})",
         [](SimulatedController& c) { c.setPasswordResult = 1; }},
        {R"({"cmd":"log_download","params":{"file":")" + log + "\"}}",
         [](SimulatedController& c) {
             // One event, so that the download has something to put in the file; the rows after it
             // fail on the path and on the link.
             c.eventLog = {{1, 0, 6, 1}};
         }},
        {R"({"cmd":"log_download","params":{"file":")" + dir.file("no/such.txt") + "\"}}", nullptr},
        {R"({"cmd":"log_download","params":{"file":")" + log + "\"}}", silent},
        {R"({"cmd":"configurations_log_get"})",
         [](SimulatedController& c) {
             SimulatedController::ConfigLogEntry e;
             e.time = 1522836978;
             e.name = std::string(24, 'P');
             // The same entry twice gives a log of more than one element, beside the row with an
             // empty log that follows.
             c.configurationLog = {e, e};
         }},
        {R"({"cmd":"configurations_log_get"})", nullptr},  // empty
        {R"({"cmd":"configurations_log_get"})",
         [](SimulatedController& c) {
             // resize() adds three default-constructed entries. Their content does not matter,
             // since this row is about a reply that goes missing while the log is read.
             c.configurationLog.resize(3);
             c.addFault(CommandCode::ConfigurationLogNext, 2, Fault::NoReply);
         }},
        {R"({"cmd":"configurations_log_get"})", silent},
        {R"({"cmd":"factory_reset"})", nullptr},
        {R"({"cmd":"factory_reset","params":{"full":false}})",
         [](SimulatedController& c) { c.setDefaultsResult = 1; }},
        {R"({"cmd":"factory_reset"})", silentFor(CommandCode::GetVariable)},
        {R"({"cmd":"status_get"})", [](SimulatedController& c) { c.sensors[2].status = 5; }},
        {R"({"cmd":"status_get"})", silent},
        {R"({"cmd":"system_validation"})",
         [](SimulatedController& c) {
             c.validationDistances = {100, 200, 300, 400, 500, 600};
             // 0x05 is binary 101: bits 0 and 2 are set and bit 1 is clear, so the run has both
             // values among its detection bits.
             c.detectionBits = 0x05;
             // The missing reply is combined with an interruption at the third pause, given at the
             // end of the row, so a failed readout and an orderly end can show in one output.
             c.addFault(CommandCode::ValidationReadout, 2, Fault::NoReply);
         },
         false, 3},
        {R"({"cmd":"system_validation"})", nullptr, true, 3},
        {firmware("controller", 0), nullptr},
        {firmware("sensors", 3), nullptr},
        {firmware("sensors", 1), silentFor(CommandCode::SetSensorDefaults)},
        {firmware("controller", 0), silentFor(CommandCode::BootGet)},
        {R"({"cmd":"firmware_update","params":{"file":"none.bin","target":"controller"}})",
         nullptr},
        {R"({"cmd":"blink_sensor","params":{"sensor_id":2}})", nullptr},
        {R"({"cmd":"blink_sensor","params":{"sensor_id":2}})", silent},
        {R"({"cmd":"sensor_test","params":{"sensor_id":1,"timeout":5}})",
         [](SimulatedController& c) { c.alarmWord = 1; }},
        {R"({"cmd":"sensor_test","params":{"sensor_id":1,"timeout":5}})", nullptr},
        {R"({"cmd":"sensor_test","params":{"sensor_id":1,"timeout":5}})", silent},
        {R"({"cmd":"version_get"})", nullptr},
        {R"({"cmd":"status_get"})", [](SimulatedController& c) { c.silentFrom = 1; }},
        {R"({"cmd":"controller_info_get"})", nullptr},
        {R"({"cmd":"controller_info_get","params":{"commits":true}})",
         [](SimulatedController& c) {
             SimulatedController::ConfigLogEntry e;
             e.time = 1522836978;
             e.name = "bench";
             // A single named commit for a request that asks for commits; the next row sends the
             // same request with an empty log.
             c.configurationLog = {e};
         }},
        {R"({"cmd":"controller_info_get","params":{"commits":true}})", nullptr},  // empty log
        {R"({"cmd":"controller_info_get"})",
         [](SimulatedController& c) { c.controllerBootloader.startInBootloader(165); }},
        {R"({"cmd":"controller_info_get"})",
         [](SimulatedController& c) { c.slaveBootloaders[0].startInBootloader(165); }},
        {R"({"cmd":"controller_info_get"})",
         [](SimulatedController& c) { c.installConfiguration(0, 0); }},
        {R"({"cmd":"controller_info_get"})", silent},
        {R"({"cmd":"controller_info_get","password":"wrong"})",
         [](SimulatedController& c) { c.definePassword("secret"); }},
        {R"({"cmd":"controller_info_get"})", nullptr, true},
        {R"({"cmd":"controller_cfg_diff","params":)" + configuration + "}", nullptr},
        {R"({"cmd":"controller_cfg_diff","params":{"num_sensors":3,"sensors":[{"id":2,"x":10}]}})",
         nullptr},
        {R"({"cmd":"controller_cfg_diff","params":{"num_sensors":9}})", nullptr},
        {R"({"cmd":"controller_cfg_diff","params":{"country":2}})", silent},
        {R"({"cmd":"controller_cfg_diff","params":{"country":2}})", nullptr, true},
        // Protocol 1.1: ids, progress lines and reasons.
        {R"({"cmd":"controller_cfg_get","id":"g","progress":true})", nullptr},
        {R"({"cmd":"controller_cfg_get","id":1,"progress":true})",
         [](SimulatedController& c) { c.installConfiguration(0, 0); }},
        {R"({"cmd":"controller_cfg_set","id":2,"progress":true,"params":)" + configuration + "}",
         nullptr},
        {R"({"cmd":"controller_cfg_set","id":2,"params":{"num_sensors":0,"sensors":[],"input1":"x"}})",
         nullptr},
        {R"({"cmd":"controller_cfg_diff","id":"d","progress":true,"params":{"country":2}})",
         nullptr},
        {R"({"cmd":"factory_reset","id":3,"progress":true})", nullptr},
        {R"({"cmd":"factory_reset","id":3})",
         [](SimulatedController& c) { c.setDefaultsResult = 1; }},
        {R"({"cmd":"sensor_assign_id","progress":true,"params":{"new_sensor_id":"2"}})", nullptr},
        {R"({"cmd":"sensors_id_reset","id":"r","progress":true})", nullptr},
        {R"({"cmd":"sensors_id_reset","id":"r"})",
         [](SimulatedController& c) { c.definePassword("secret"); }},
        {R"({"cmd":"controller_info_get","id":4,"progress":true,"params":{"commits":true}})",
         [](SimulatedController& c) { c.configurationLog.resize(2); }},
        {R"({"cmd":"log_download","id":5,"progress":true,"params":{"file":")" + log + "\"}}",
         [](SimulatedController& c) {
             c.eventLog = {{1, 0, 6, 1}, {2, 0, 6, 1}};
         }},
        {R"({"cmd":"log_download","id":5,"params":{"file":")" + dir.file("no/such.txt") + "\"}}",
         nullptr},
        {R"({"cmd":"configurations_log_get","id":6,"progress":true})",
         [](SimulatedController& c) { c.configurationLog.resize(3); }},
        {R"({"cmd":"status_get","id":"s","progress":true})", silent},
        {R"({"cmd":"password_check","id":"p","password":"nope"})", nullptr},
        {R"({"cmd":"password_check","id":"p","password":"x"})",
         [](SimulatedController& c) { c.passwordDefined = false; }},
        {R"({"cmd":"password_change","id":"p","password":"secret","params":{"new_password":"n"}})",
         [](SimulatedController& c) { c.setPasswordResult = 1; }},
        {R"({"cmd":"system_validation","id":"v"})",
         [](SimulatedController& c) {
             // Like the earlier validation row, but with an id in the request and the interruption
             // one pause later, at the fourth.
             c.addFault(CommandCode::ValidationReadout, 2, Fault::NoReply);
         },
         false, 4},
        {R"({"cmd":"firmware_update","id":"f","params":{"file":")" + image +
             R"(","target":"sensors","sensorsMask":1}})",
         nullptr},
        {R"({"cmd":"firmware_update","id":"f","params":{"file":"none.bin","target":"controller"}})",
         nullptr},
        {R"({"cmd":"blink_sensor","id":7,"params":{"sensor_id":2}})", silent},
        {R"({"cmd":"sensor_test","id":8,"params":{"sensor_id":1,"timeout":5}})", nullptr},
        {R"({"cmd":"version_get","id":9})", nullptr},
        {R"({"cmd":"controller_cfg_get","id":"b"})",
         [](SimulatedController& c) { c.controllerBootloader.startInBootloader(165); }},
        {R"({"cmd":"controller_cfg_set","id":12,"params":)" + configuration + "}",
         [](SimulatedController& c) {
             // Only this command is singled out, where silent would fail the whole exchange. The
             // row before it, with a bootloader started, and the one after it, with a lost
             // request, likewise reach failures that silence alone does not.
             c.addFault(CommandCode::GetParametersRevision, 0, Fault::NoReply);
         }},
        {R"({"cmd":"sensor_assign_id","id":13,"params":{"new_sensor_id":"2"}})",
         [](SimulatedController& c) { c.addFault(CommandCode::SetNodeId, 0, Fault::LostRequest); }},
        {R"({"cmd":"reboot","id":10})", nullptr, true},
        {R"({"cmd":"blink_sensor","id":11,"params":{"sensor_id":9}})", nullptr, true},
    };

    Corpus corpus;
    for (const Scenario& s : scenarios) {
        // Names the request in every failure reported during this pass, including those raised
        // inside addLines, which would otherwise point at the same few lines for all rows.
        SCOPED_TRACE(s.request);
        addLines(corpus, s.request, runScenario(s));
        // The same, with a simulator whose state cannot be kept: every request's failure line.
        Scenario notKept = s;
        // The copy keeps the request, the arrangement, -mock and the interruption, so the two runs
        // differ in this flag alone.
        notKept.stateNotKept = true;
        const sim::RunResult r = runScenario(notKept);
        addLines(corpus, s.request, r);
        // The reply is the last line; progress and validation lines come before it.
        const Json reply = Json::parse(sim::outputLines(r.out).back());
        // The quotes belong to the search text, so only a JSON string that is exactly version_get
        // matches. That command is let off the check below because its success does not hang on
        // the simulator.
        const bool linkless = s.request.find("\"version_get\"") != std::string::npos;
        // Refused requests, with exit code 1, are not held to this check. All others have to
        // report failure when the state cannot be kept, the -mock rows and the rows that fail for
        // another reason included.
        if (r.exitCode != 1 && !linkless) {
            EXPECT_EQ(reply["success"], false) << r.out;
        }
    }
    // The whole simulator run, its state in a folder that does not exist: every request.
    std::set<std::string> asked;
    // This pass starts the simulator through runWithSimulator, which knows nothing of the
    // arrangements, so rows with the same text would only repeat the same run.
    for (const Scenario& s : scenarios) {
        // The order of the two tests matters: a -mock row is passed over before its text is
        // recorded, so it cannot keep a later row with the same request from running.
        if (s.mock || !asked.insert(s.request).second) {
            continue;
        }
        SCOPED_TRACE(s.request);
        // Declared before the interrupting source and therefore destroyed after it, so there is a
        // valid time source to go back to at the end of the pass.
        sim::ScopedVirtualClock clock;
        // Constructed for every row but installed only when the row asks for an interruption; with
        // a count of zero the virtual clock stays in charge.
        sim::InterruptingTimeSource interrupting(s.interruptAfterPauses);
        if (s.interruptAfterPauses > 0) {
            Clock::instance().setSource(&interrupting);
        }
        // Laid out like the arguments of main: two real entries, matching the count of 2 passed
        // below, and a closing null pointer.
        const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
        std::istringstream in(s.request);
        std::ostringstream out, err;
        const int exitCode =
            runWithSimulator(dir.file("missing/state.json"), 2, argv, in, out, err);
        // Done for every row, interrupted or not, because the interrupting source is destroyed at
        // the end of this pass. Where it was never installed, this only sets the same source
        // again.
        Clock::instance().setSource(&clock.time);
        // The logger is a singleton too, so it is reset here to keep one run's settings from
        // reaching the next.
        Logger::instance().reset();
        // The run result is put together by hand, exit code first, so that these runs go through
        // the same sorting of lines as the scenarios.
        addLines(corpus, s.request, sim::RunResult{exitCode, out.str(), err.str()});
    }

    // Saved configuration files, of a controller with sensors and of a pre-production one.
    for (int pv : {5, 0}) {
        sim::SimulatedSystem system;
        // The pass with 5 has three sensors and the pass with 0 has none, which pairs the
        // pre-production value with an empty sensor list.
        system.controller.installConfiguration(pv == 0 ? 0 : 3, static_cast<uint32_t>(pv));
        const std::string saved = dir.file("saved.json");
        // Stops the test on failure, since the next line reads the file. Both passes use the same
        // name, so each file has to be read before the next pass overwrites it.
        ASSERT_EQ(system.run({"-cfg-save", saved}).exitCode, 0);
        // The saved file is parsed as a whole and not line by line; dump() then brings it down to
        // the one line that the corpus format needs.
        corpus.add({{"configuration", Json::parse(testing_files::readText(saved))}});
    }

    // Requests the schema must judge as the program does (run in -mock: nothing is sent).
    const auto accents = [](int n) {
        // Builds escapes, not raw characters, so the request stays plain ASCII. accents(16) is 96
        // characters of request text that decode to 16 characters and 32 bytes, which lets one
        // string tell a limit in characters from a limit in bytes. With "ab" in front of
        // accents(15) the decoded length is 2 + 30 = 32 bytes, and with "a" it is 31.
        std::string text;
        for (int i = 0; i < n; ++i) {
            text += "\\u00e9";  // two bytes in UTF-8
        }
        return text;
    };
    // Kept as text because some rows are not valid JSON, such as the one with NaN. No row states
    // its expected verdict: the program supplies it below. Many rows stand on either side of a
    // limit, such as 32 and 33 letters, masks 63 and 64, or waits of 60000 and 60001. 4294967297
    // is 2^32 + 1, which would turn into 1 if cut to 32 bits, and 9007199254740991 is 2^53 - 1,
    // the last of the whole numbers that a double holds without gaps.
    const std::vector<std::string> requests = {
        R"({"cmd":"status_get"})",
        R"({"cmd":"status_get","params":42,"extra":true})",
        R"({"cmd":"status_get","password":null})",
        R"({"cmd":"status_get","password":12})",
        R"({"cmd":"Status_get"})",
        R"({"cmd":"reboot"})",
        R"({"cmd":7})",
        R"([{"cmd":"status_get"}])",
        R"({"password":"x"})",
        R"({"cmd":"version_get","params":{}})",
        R"({"cmd":"controller_cfg_get"})",
        R"({"cmd":"controller_cfg_set"})",
        R"({"cmd":"controller_cfg_set","params":{}})",
        R"({"cmd":"controller_cfg_set","params":[]})",
        R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"3"}})",
        R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":" +03abc"}})",
        R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"7"}})",
        R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"0x3"}})",
        R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"-3"}})",
        R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":3}})",
        R"({"cmd":"sensor_assign_id","params":{}})",
        R"({"cmd":"sensor_assign_id"})",
        R"({"cmd":"sensors_id_reset","params":null})",
        R"({"cmd":"password_check","password":"srx-mock"})",
        R"({"cmd":"password_check","password":")" + std::string(32, 'p') + "\"}",
        R"({"cmd":"password_check","password":")" + std::string(33, 'p') + "\"}",
        R"({"cmd":"password_change","params":{"new_password":"n3w"}})",
        R"({"cmd":"password_change","params":{}})",
        R"({"cmd":"password_change","params":{"new_password":1}})",
        R"({"cmd":"password_change"})",
        R"({"cmd":"log_download","params":{"file":"/tmp/x.txt"}})",
        R"({"cmd":"log_download","params":{"file":")" + std::string(128, 'f') + "\"}}",
        R"({"cmd":"log_download","params":{"file":"a\u0000b"}})",
        R"({"cmd":"log_download","params":"x.txt"})",
        R"({"cmd":"configurations_log_get"})",
        R"({"cmd":"factory_reset"})",
        R"({"cmd":"factory_reset","params":{"full":true}})",
        R"({"cmd":"factory_reset","params":{}})",
        R"({"cmd":"factory_reset","params":{"full":"yes"}})",
        R"({"cmd":"system_validation","params":[1]})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"controller"}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"controller","sensorsMask":63}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"controller","sensorsMask":64}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors","sensorsMask":5.9}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors","sensorsMask":true}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors","sensorsMask":false}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors","sensorsMask":0.5}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors","sensorsMask":-1}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors"}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"Sensors","sensorsMask":1}})",
        R"({"cmd":"firmware_update","params":{"target":"controller"}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors","sensorsMask":"1"}})",
        R"({"cmd":"firmware_update"})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":6}})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":6.9}})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":true}})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":false}})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":0.9}})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":7}})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":4294967297}})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":"2"}})",
        R"({"cmd":"blink_sensor","params":{}})",
        R"({"cmd":"blink_sensor"})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":30}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":1e300}})",
        // Fractions are refused wherever a whole number is meant; 3.0 is 3.
        R"({"cmd":"blink_sensor","params":{"sensor_id":6.0}})",
        R"({"cmd":"blink_sensor","params":{"sensor_id":1.5}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2.5,"timeout":30}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":30.5}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":30.0}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors","sensorsMask":1.9}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"sensors","sensorsMask":3.0}})",
        R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"controller","sensorsMask":0.5}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":"30"}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":0,"timeout":30}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":30,"retries":2}})",
        R"({"cmd":"status_get","params":{}})",
        R"({"cmd":"status_get","params":{"verbose":true}})",
        R"({"cmd":"password_change","password":"first","param":{"new_password":"second"}})",
        R"({"cmd":"password_change","params":{"new_password":""}})",
        R"({"cmd":"password_change","params":{"new_password":")" + std::string(32, 'n') + "\"}}",
        R"({"cmd":"password_change","params":{"new_password":")" + std::string(33, 'n') + "\"}}",
        R"({"cmd":"status_get","password":")" + std::string(33, 'p') + "\"}",
        R"({"cmd":"log_download","params":{"file":""}})",
        R"({"cmd":"log_download"})",
        R"({"cmd":"factory_reset","params":null})",
        R"({"cmd":"factory_reset","params":{"full":true,"fast":true}})",
        R"({"cmd":"controller_info_get","params":{"commits":false}})",
        R"({"cmd":"controller_info_get","params":{"commits":1}})",
        R"({"cmd":"controller_info_get","params":{"commits":null}})",
        R"({"cmd":"controller_info_get","params":{"all":true}})",
        R"({"cmd":"controller_info_get","params":[]})",
        R"({"cmd":"controller_cfg_diff"})",
        R"({"cmd":"controller_cfg_diff","params":{}})",
        R"({"cmd":"controller_cfg_diff","params":{"colour":1}})",
        R"({"cmd":"controller_cfg_diff","params":{"sensors":[{"id":1,"fov":50}]}})",
        R"({"cmd":"controller_cfg_set","params":{"num_sensor":1}})",
        R"({"cmd":"controller_cfg_set","params":{"sensors":[{"id":1,"rotaton":3}]}})",
        R"({"cmd":"controller_cfg_set","params":{"sensors":[5,{"id":2}]}})",
        R"({"cmd":"controller_cfg_set","params":{"checksum":"abcd","scan_depth":1,"sensors":[{"serial_number":"n.a."}]}})",
        // Protocol 1.1: what an id and "progress" may be.
        R"({"cmd":"version_get","id":"a"})",
        R"({"cmd":"version_get","id":""})",
        R"({"cmd":"version_get","id":")" + std::string(64, 'i') + "\"}",
        R"({"cmd":"version_get","id":")" + std::string(65, 'i') + "\"}",
        R"({"cmd":"version_get","id":")" + accents(64) + "\"}",
        R"({"cmd":"version_get","id":")" + accents(65) + "\"}",
        R"({"cmd":"version_get","id":0})",
        R"({"cmd":"version_get","id":-9007199254740991})",
        R"({"cmd":"version_get","id":9007199254740991})",
        R"({"cmd":"version_get","id":9007199254740992})",
        R"({"cmd":"version_get","id":-9007199254740992})",
        R"({"cmd":"version_get","id":5.0})",
        R"({"cmd":"version_get","id":5.5})",
        R"({"cmd":"version_get","id":1e400})",
        R"({"cmd":"version_get","id":true})",
        R"({"cmd":"version_get","id":null})",
        R"({"cmd":"version_get","id":[1]})",
        R"({"cmd":"version_get","id":{"n":1}})",
        R"({"cmd":"version_get","id":"\ud800"})",
        R"({"cmd":"status_get","progress":true})",
        R"({"cmd":"status_get","progress":false})",
        R"({"cmd":"status_get","progress":1})",
        R"({"cmd":"status_get","progress":null})",
        // Protocol 1.2: whole milliseconds within a minute, 5.0 taken as 5.
        R"({"cmd":"status_get","wait_ms":0})",
        R"({"cmd":"status_get","id":1,"wait_ms":60000})",
        R"({"cmd":"status_get","wait_ms":60001})",
        R"({"cmd":"status_get","wait_ms":-1})",
        R"({"cmd":"status_get","wait_ms":5.0})",
        R"({"cmd":"status_get","wait_ms":2.5})",
        R"({"cmd":"status_get","wait_ms":1e400})",
        R"({"cmd":"status_get","wait_ms":"100"})",
        R"({"cmd":"status_get","wait_ms":true})",
        R"({"cmd":"status_get","wait_ms":null})",
        // Bytes, not characters: 16 two-byte characters fit in 32 bytes, 17 do not.
        R"({"cmd":"password_change","params":{"new_password":")" + accents(16) + "\"}}",
        R"({"cmd":"password_change","params":{"new_password":")" + accents(17) + "\"}}",
        R"({"cmd":"password_check","password":")" + accents(16) + "\"}",
        R"({"cmd":"password_check","password":")" + accents(17) + "\"}",
        R"({"cmd":"password_check","password":"a)" + accents(15) + "\"}",
        R"({"cmd":"password_check","password":"ab)" + accents(15) + "\"}",
        R"({"cmd":"password_check","password":"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d"})",
        R"({"cmd":"password_check","password":"\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00"})",
        R"({"cmd":"password_check","password":"\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00"})",
        R"({"cmd":"log_download","params":{"file":")" + accents(31) + "\"}}",
        R"({"cmd":"log_download","params":{"file":")" + accents(64) + "\"}}",
        R"({"cmd":"log_download","params":{"file":")" + std::string(127, 'f') + "\"}}",
        // What the JSON reader refuses, the schema refuses.
        R"({"cmd":"log_download","params":{"file":"\ud800"}})",
        R"({"cmd":"controller_cfg_set","params":{"cfg_pc_name":"\udc00","num_sensors":0,"sensors":[]}})",
        R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"3\ud800"}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":1e400}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":-1e400}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":1e308}})",
        R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":NaN}})",
        R"({"cmd":"controller_cfg_diff","params":{"restart_timeout":1e400}})",
    };
    for (const std::string& request : requests) {
        // A validation loop runs until it is interrupted: at its first pause here.
        const bool loops = request.find("system_validation") != std::string::npos;
        // The third member turns -mock on and the fourth interrupts only the validation loop.
        // Without the 1 there, that request would never return.
        const sim::RunResult r = runScenario(Scenario{request, nullptr, true, loops ? 1 : 0});
        // Only exit code 1 counts as refused. A request that is understood and then fails with
        // another code is still accepted, since the schema judges the form of a request and not
        // its outcome. The text goes in as a string, so rows that are not valid JSON can be
        // carried as well.
        corpus.add({{"request", request}, {"accepted", r.exitCode != 1}});
    }

    const std::string path = dir.file("corpus.jsonl");
    // The script must not judge a missing or partial corpus, so a failed write ends the test here.
    // The stream is closed when write() returns, which puts all lines in the file before the
    // script opens it.
    ASSERT_TRUE(corpus.write(path));
    // SRX_SOURCE_DIR has to be a string literal defined by the build. Standard output is
    // redirected first and standard error then joined to it, so check.txt receives both; in the
    // reverse order the errors would miss the file.
    const std::string command = std::string("python3 ") + SRX_SOURCE_DIR +
                                "/scripts/check-schema.py " + SRX_SOURCE_DIR + " " + path + " > " +
                                dir.file("check.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    // Any status but zero fails, also when the shell cannot find python3, so a machine without it
    // fails this test and does not skip it. EXPECT rather than ASSERT lets the output below be
    // printed in either case.
    EXPECT_EQ(status, 0) << testing_files::readText(dir.file("check.txt"));
    // Passed as an argument and not as the format, so percent signs in the script's output are
    // printed as they are.
    std::printf("%s", testing_files::readText(dir.file("check.txt")).c_str());
}

}  // namespace
}  // namespace srx
