// Protocol 1.1, what a product builds on: the request's "id" on every line of its run, the
// protocol version, a reason for every failure, progress lines when asked, and the request's
// limits as the schemas state them; and a request of protocol 1.0 answered as it always was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "app/SimulatorRun.h"
#include "app/Version.h"
#include "harness/PipedProgram.h"
#include "harness/SimulatedSystem.h"
#include "link/UsbDevice.h"

namespace srx {
namespace {

using Json = nlohmann::json;
using sim::Fault;
using sim::SimulatedController;
using testing_files::TempDir;

std::vector<Json> jsonLines(const std::string& out) {
    std::vector<Json> lines;
    for (const std::string& line : sim::outputLines(out)) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

std::vector<Json> progressLines(const std::vector<Json>& lines) {
    std::vector<Json> progress;
    for (const Json& line : lines) {
        if (line.contains("cmd")) {
            progress.push_back(line);
        }
    }
    return progress;
}

Json without(Json line, const char* member) {
    line.erase(member);
    return line;
}

std::string firmwareRequest(const std::string& image, const Json& id) {
    Json request = {{"cmd", "firmware_update"},
                    {"params", {{"file", image}, {"target", "sensors"}, {"sensorsMask", 3}}}};
    if (!id.is_null()) {
        request["id"] = id;
    }
    return request.dump();
}

// The lines of a sensor update with a fresh image at image, asking for nothing new.
std::vector<Json> plainFirmwareUpdate(const std::string& image) {
    testing_files::writeFile(image, testing_files::makeFirmwareImage(3000));
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    return jsonLines(system.run({"-json-mode"}, firmwareRequest(image, nullptr)).out);
}

// --- The request's id ---

// Every line of a firmware update carries the id back: each progress line and the reply; and they
// are the lines of the same update without an id, apart from it.
TEST(RequestId, RoundTripsOnEveryLineOfAFirmwareUpdate) {
    TempDir dir;
    const std::string image = dir.file("image.bin");
    const std::vector<Json> plain = plainFirmwareUpdate(image);
    for (const Json& id : {Json("update-7"), Json(42)}) {
        SCOPED_TRACE(id.dump());
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        const sim::RunResult r = system.run({"-json-mode"}, firmwareRequest(image, id));
        EXPECT_EQ(r.exitCode, 0);
        const std::vector<Json> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), plain.size()) << r.out;
        ASSERT_GT(progressLines(lines).size(), 4u);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["id"], id) << lines[i];
            EXPECT_EQ(without(lines[i], "id"), plain[i]);
        }
        EXPECT_EQ(lines.back()["success"], true);
    }
}

// Every readout line and the final reply of a validation carry the id; a readout that found no
// answer says why.
TEST(RequestId, RoundTripsOnEveryValidationLine) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(3, 5);
    system.controller.addFault(CommandCode::ValidationReadout, 2, Fault::NoReply);
    sim::InterruptingTimeSource interrupting(12);
    Clock::instance().setSource(&interrupting);
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"system_validation","id":"walk-test"})");
    Clock::instance().setSource(&system.clock.time);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<Json> lines = jsonLines(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    for (const Json& line : lines) {
        EXPECT_EQ(line["id"], "walk-test") << line;
    }
    // The second readout got no answer; the others did, and so the final reply succeeds.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["success"], i != 1) << lines[i];
        EXPECT_EQ(lines[i].value("reason", ""), i == 1 ? "no-reply" : "") << lines[i];
    }
    EXPECT_FALSE(lines.back().contains("params"));
}

TEST(RequestId, ProgressLinesAndTheReplyOfALongRequestCarryIt) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"controller_cfg_get","id":-12,"progress":true})");
    const std::vector<Json> lines = jsonLines(r.out);
    ASSERT_GT(lines.size(), 2u);
    for (const Json& line : lines) {
        EXPECT_EQ(line["id"], -12) << line;
    }
}

struct IdCase {
    const char* name;
    std::string id;         // its JSON text in the request
    std::string echoed;     // as it comes back; empty: the request is refused
    const char* refusedAs;  // the reason of a refusal
};

// What an id may be: a text of at most 64 characters (not bytes), or a whole number within 2^53 - 1
// either side, which every host's JSON numbers hold exactly; anything else is refused.
TEST(RequestId, TakesTextsAndIntegersOnly) {
    std::string accents;
    for (int i = 0; i < 64; ++i) {
        accents += "\xC3\xA9";
    }
    const std::vector<IdCase> cases = {
        {"empty", R"("")", R"("")", ""},
        {"text64", "\"" + std::string(64, 'x') + "\"", "\"" + std::string(64, 'x') + "\"", ""},
        {"accents64", "\"" + accents + "\"", "\"" + accents + "\"", ""},
        {"zero", "0", "0", ""},
        {"largest", "9007199254740991", "9007199254740991", ""},
        {"smallest", "-9007199254740991", "-9007199254740991", ""},
        {"wholeFloat", "5.0", "5", ""},
        {"exponent", "1e2", "100", ""},
        {"text65", "\"" + std::string(65, 'x') + "\"", "", "value-refused"},
        {"accents65", "\"" + accents + "\\u00e9\"", "", "value-refused"},
        {"beyond", "9007199254740992", "", "value-refused"},
        {"beyondNegative", "-9007199254740992", "", "value-refused"},
        {"fraction", "1.5", "", "value-refused"},
        {"huge", "1e300", "", "value-refused"},
        {"boolean", "true", "", "not-understood"},
        {"null", "null", "", "not-understood"},
        {"array", "[1]", "", "not-understood"},
        {"object", R"({"n":1})", "", "not-understood"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedSystem system;
        const sim::RunResult r =
            system.run({"-json-mode", "-mock"},
                       R"({"cmd":"blink_sensor","id":)" + c.id + R"(,"params":{"sensor_id":1}})");
        if (c.echoed.empty()) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, std::string(R"({"error_code":"unknown-command","reason":")") +
                                 c.refusedAs + R"(","success":false})" + "\n");
        } else {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, R"({"id":)" + c.echoed + R"(,"success":true})" + "\n");
        }
    }
}

// A refused request still tells a host of protocol 1.1 which of its requests it was and why; one
// that could not be read (not JSON, a member named twice, a number no double holds) tells nothing
// new.
TEST(RequestId, ARefusedRequestCarriesItsIdAndReason) {
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"reboot","id":"r1"})",
         R"({"error_code":"unknown-command","id":"r1","reason":"not-understood","success":false})"},
        {R"({"cmd":"blink_sensor","id":3,"params":{"sensor_id":9}})",
         R"({"error_code":"unknown-command","id":3,"reason":"value-refused","success":false})"},
        {R"({"cmd":"firmware_update","id":3,"params":{"file":"f.bin","target":"Sensors"}})",
         R"({"error_code":"unknown-command","id":3,"reason":"value-refused","success":false})"},
        {R"({"cmd":"log_download","id":3,"params":{"file":""}})",
         R"({"error_code":"unknown-command","id":3,"reason":"value-refused","success":false})"},
        {R"({"cmd":"status_get","progress":true,"colour":1})",
         R"({"error_code":"unknown-command","reason":"not-understood","success":false})"},
        {R"({"cmd":"status_get","id":"a","progress":"yes"})",
         R"({"error_code":"unknown-command","id":"a","reason":"not-understood","success":false})"},
        {R"({"cmd":"sensor_assign_id","id":"n","params":{"new_sensor_id":"x"}})",
         R"({"error_code":"unknown-command","id":"n","reason":"value-refused","success":false})"},
        {R"({"cmd":"status_get","id":"a","id":"b"})",
         R"({"error_code":"unknown-command","success":false})"},
        {R"({"cmd":"status_get","id":"a")", R"({"error_code":"unknown-command","success":false})"},
        {R"({"cmd":"status_get","id":1e400})",
         R"({"error_code":"unknown-command","success":false})"},
        {R"({"cmd":"reboot"})", R"({"error_code":"unknown-command","success":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        sim::SimulatedSystem system;
        const sim::RunResult r = system.run({"-json-mode", "-mock"}, c.request);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.reply + "\n");
    }
}

// --- Protocol 1.0: nothing asked, nothing new ---

// Requests of every kind, in success and in failure, without "id" or "progress": their lines hold
// only the members protocol 1.0 has, and the only lines before the reply are a firmware update's.
TEST(Protocol10, ARequestOfTodaysShapeGetsTodaysLines) {
    TempDir dir;
    const std::string image = dir.file("image.bin");
    testing_files::writeFile(image, testing_files::makeFirmwareImage(3000));
    const std::string configuration = sim::oneSensorConfiguration("host");
    const auto silent = [](SimulatedController& c) { c.setPersistentFault(Fault::NoReply); };
    struct Case {
        std::string request;
        std::function<void(SimulatedController&)> arrange;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"controller_cfg_get"})", nullptr},
        {R"({"cmd":"controller_cfg_get"})", silent},
        {R"({"cmd":"controller_cfg_set","params":)" + configuration + "}", nullptr},
        {R"({"cmd":"controller_cfg_set","params":{"num_sensors":0,"sensors":[],"input1":"x"}})",
         nullptr},
        {R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})", nullptr},
        {R"({"cmd":"sensors_id_reset"})", silent},
        {R"({"cmd":"password_check","password":"nope"})", nullptr},
        {R"({"cmd":"log_download","params":{"file":")" + dir.file("no/such.txt") + "\"}}", nullptr},
        {R"({"cmd":"configurations_log_get"})", nullptr},
        {R"({"cmd":"factory_reset"})", [](SimulatedController& c) { c.setDefaultsResult = 1; }},
        {R"({"cmd":"status_get"})", nullptr},
        {firmwareRequest(image, nullptr), nullptr},
        {R"({"cmd":"blink_sensor","params":{"sensor_id":2}})", silent},
        {R"({"cmd":"sensor_test","params":{"sensor_id":1,"timeout":5}})", nullptr},
        {R"({"cmd":"controller_info_get","params":{"commits":true}})", nullptr},
        {R"({"cmd":"controller_cfg_diff","params":{"country":2}})", nullptr},
        {R"({"cmd":"reboot"})", nullptr},
    };
    const std::set<std::string> known = {"click", "config-hash", "error_code", "params", "success"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(3, 5);
        if (c.arrange) {
            c.arrange(system.controller);
        }
        const std::vector<Json> lines = jsonLines(system.run({"-json-mode"}, c.request).out);
        ASSERT_FALSE(lines.empty());
        for (const Json& line : lines) {
            if (line.contains("cmd")) {
                EXPECT_EQ(line["cmd"], "firmware_update_progress");
                EXPECT_FALSE(line.contains("id"));
                continue;
            }
            for (auto it = line.begin(); it != line.end(); ++it) {
                EXPECT_EQ(known.count(it.key()), 1u) << it.key() << " in " << line;
            }
        }
    }
    // The documented examples, byte for byte, are the protocol reference's own test.
}

// --- The protocol version ---

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProtocolVersion, VersionGetTheSchemasAndTheChangeListSayTheSame) {
    sim::SimulatedSystem system;
    const sim::RunResult r = system.run({"-json-mode"}, R"({"cmd":"version_get"})");
    const Json reply = Json::parse(r.out);
    EXPECT_EQ(reply["params"]["protocol"], kProtocolVersion);
    EXPECT_EQ(reply["params"]["version"], programVersion());
    for (const char* name : {"request", "reply", "progress", "validation", "configuration"}) {
        const Json schema = Json::parse(
            readText(std::string(SRX_SOURCE_DIR) + "/docs/schema/" + name + ".schema.json"));
        EXPECT_EQ(schema["$id"], std::string("https://srx-cmd-line.example.org/schema/") +
                                     kProtocolVersion + "/" + name + ".schema.json");
    }
    const std::string doc = readText(std::string(SRX_SOURCE_DIR) + "/docs/protocol.md");
    EXPECT_NE(doc.find(std::string("\n### ") + kProtocolVersion + "\n"), std::string::npos);
}

// --- Reasons ---

struct ReasonCase {
    const char* reason;
    std::string request;
    std::function<void(sim::SimulatedSystem&)> arrange;
    const char* errorCode;  // unchanged by the reason; "" for none
};

std::string withId(const std::string& request) {
    Json parsed = Json::parse(request);
    parsed["id"] = "why";
    return parsed.dump();
}

// Each reason of the closed list, produced by what causes it, next to the error code a host of
// protocol 1.0 gets.
TEST(FailureReasons, EachCauseGivesItsReason) {
    TempDir dir;
    const std::string configuration = sim::oneSensorConfiguration("host");
    const auto controller = [](std::function<void(SimulatedController&)> arrange) {
        return [arrange](sim::SimulatedSystem& s) { arrange(s.controller); };
    };
    const std::vector<ReasonCase> cases = {
        {"bridge-missing", R"({"cmd":"status_get"})",
         [](sim::SimulatedSystem& s) { s.usb.devices = 0; }, "connection-error"},
        {"bridge-busy", R"({"cmd":"status_get"})",
         [](sim::SimulatedSystem& s) { s.usb.openResult = kUsbErrorBusy; }, "connection-error"},
        {"bridge-no-permission", R"({"cmd":"status_get"})",
         [](sim::SimulatedSystem& s) { s.usb.openResult = kUsbErrorAccess; }, "connection-error"},
        {"bridge-ambiguous", R"({"cmd":"status_get"})",
         [](sim::SimulatedSystem& s) { s.usb.devices = 2; }, "connection-error"},
        {"bridge-failed", R"({"cmd":"status_get"})",
         [](sim::SimulatedSystem& s) { s.usb.chipSelectResult = kUsbErrorIo; }, "connection-error"},
        {"bridge-lost", R"({"cmd":"controller_cfg_get"})",
         [](sim::SimulatedSystem& s) { s.usb.unplugAfterTransfers = 12; }, "connection-error"},
        {"no-reply", R"({"cmd":"status_get"})",
         controller([](SimulatedController& c) { c.setPersistentFault(Fault::NoReply); }), ""},
        {"no-reply", R"({"cmd":"controller_cfg_get"})", controller([](SimulatedController& c) {
             c.addFault(CommandCode::GetVariable, 5, Fault::CorruptCrc);
             c.addFault(CommandCode::GetVariable, 6, Fault::CorruptCrc);
             c.addFault(CommandCode::GetVariable, 7, Fault::CorruptCrc);
         }),
         "get-configuration-error"},
        // A reset's error verdict, guarded by no echo, with its settings as before: they may
        // have been the defaults already.
        {"outcome-unknown", R"({"cmd":"factory_reset"})",
         controller([](SimulatedController& c) { c.setDefaultsResult = 1; }),
         "factory-reset-error"},
        {"controller-refused",
         R"({"cmd":"password_change","password":"secret","params":{"new_password":"n"}})",
         controller([](SimulatedController& c) {
             c.definePassword("secret");
             c.setPasswordResult = 1;
         }),
         ""},
        {"session-refused", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})",
         controller([](SimulatedController& c) { c.definePassword("secret"); }), ""},
        // A refusal without a password to blame: the node ID is nobody's.
        {"controller-refused", R"({"cmd":"blink_sensor","params":{"sensor_id":2}})",
         controller([](SimulatedController& c) { c.sensors[2].assigned = false; }), ""},
        {"wrong-password", R"({"cmd":"controller_cfg_get","password":"wrong"})",
         controller([](SimulatedController& c) { c.definePassword("secret"); }),
         "invalid-password"},
        {"wrong-password", R"({"cmd":"password_check","password":"wrong"})",
         controller([](SimulatedController& c) { c.definePassword("secret"); }),
         "invalid-password"},
        {"undefined-password", R"({"cmd":"controller_cfg_get","password":"x"})",
         controller([](SimulatedController& c) { c.passwordDefined = false; }),
         "undefined-password"},
        // No password to check: nothing was sent.
        {"value-refused", R"({"cmd":"password_check","password":""})", nullptr, "invalid-password"},
        {"value-refused",
         R"({"cmd":"controller_cfg_set","params":{"num_sensors":0,"sensors":[],"input1":"x"}})",
         nullptr, "set-configuration-error"},
        {"value-refused", R"({"cmd":"controller_cfg_diff","params":{"num_sensors":9}})", nullptr,
         "set-configuration-error"},
        {"value-refused", R"({"cmd":"blink_sensor","params":{"sensor_id":9}})", nullptr,
         "unknown-command"},
        {"not-understood", R"({"cmd":"blink_sensor","params":{"sensor_id":"9"}})", nullptr,
         "unknown-command"},
        {"version-unknown", R"({"cmd":"controller_cfg_set","params":)" + configuration + "}",
         controller([](SimulatedController& c) {
             c.addFault(CommandCode::GetParametersRevision, 0, Fault::NoReply);
         }),
         "set-configuration-error"},
        // The assignment's answers are lost, and a sensor answered at node ID 2 before it too:
        // whether it was carried out cannot be told.
        {"outcome-unknown", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})",
         controller([](SimulatedController& c) {
             c.addFault(CommandCode::SetNodeId, 0, Fault::LostRequest);
         }),
         ""},
        {"not-kept", R"({"cmd":"controller_cfg_set","params":)" + configuration + "}",
         controller([](SimulatedController& c) {
             // Sensor 1's position word keeps another x than the one sent.
             c.keptVariables[36] = (100u << 21) | (50u << 10);
         }),
         "set-configuration-error"},
        {"file-unusable",
         R"({"cmd":"log_download","params":{"file":")" + dir.file("no/such.txt") + "\"}}", nullptr,
         ""},
        {"file-unusable",
         R"({"cmd":"firmware_update","params":{"file":")" + dir.file("none.bin") +
             R"(","target":"controller"}})",
         nullptr, "firmware-update-error"},
        {"in-bootloader", R"({"cmd":"controller_cfg_get"})",
         controller([](SimulatedController& c) { c.controllerBootloader.startInBootloader(165); }),
         "get-configuration-error"},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + " " + c.request);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(3, 5);
        if (c.arrange) {
            c.arrange(system);
        }
        const sim::RunResult r = system.run({"-json-mode"}, withId(c.request));
        const Json reply = jsonLines(r.out).back();
        EXPECT_EQ(reply["success"], false) << r.out;
        EXPECT_EQ(reply["reason"], c.reason) << r.out << r.err;
        EXPECT_EQ(reply.value("error_code", ""), c.errorCode) << r.out;
        EXPECT_EQ(reply["id"], "why");

        // A host of protocol 1.0 gets the same reply without the two members.
        sim::SimulatedSystem again;
        again.controller.installConfiguration(3, 5);
        if (c.arrange) {
            c.arrange(again);
        }
        const sim::RunResult plain = again.run({"-json-mode"}, c.request);
        EXPECT_EQ(jsonLines(plain.out).back(), without(without(reply, "id"), "reason"));
    }
}

// A log download the host ends (SIGTERM between two pages) is cancelled, and says so.
TEST(FailureReasons, AStoppedLogDownloadIsCancelled) {
    TempDir dir;
    sim::SimulatedSystem system;
    for (uint32_t i = 1; i <= 600; ++i) {
        system.controller.eventLog.push_back({i, 0, 6, 1});
    }
    sim::RunResult r;
    {
        sim::SignalsAt host(system.clock.time, {500}, SIGTERM);
        r = system.run({"-json-mode"}, R"({"cmd":"log_download","id":1,"params":{"file":")" +
                                           dir.file("events.txt") + "\"}}");
    }
    EXPECT_EQ(r.out, R"({"id":1,"reason":"cancelled","success":false})"
                     "\n");
    EXPECT_FALSE(testing_files::fileExists(dir.file("events.txt")));
}

// A configuration read the host ends (SIGTERM) is cancelled: its usual failure, with the reason.
TEST(FailureReasons, AReadTheHostEndsIsCancelled) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(3, 5);
    sim::RunResult r;
    {
        sim::SignalsAt host(system.clock.time, {400}, SIGTERM);
        r = system.run({"-json-mode"}, R"({"cmd":"controller_cfg_get","id":"read"})");
    }
    EXPECT_EQ(r.out, R"({"error_code":"get-configuration-error","id":"read","reason":"cancelled",)"
                     R"("success":false})"
                     "\n");
}

// SRX_RECORD naming a file that cannot be created: the run stops before anything is sent.
TEST(FailureReasons, ARecordingThatCannotBeMadeIsRecordingFailed) {
    TempDir dir;
    sim::SimulatedSystem system;
    sim::SessionFiles files;
    files.record = dir.file("no/such/recording.jsonl");
    const sim::RunResult r = sim::runProgramWith(
        system.bridge, {"-json-mode"}, R"({"cmd":"status_get","id":1})", "", false, files);
    EXPECT_EQ(r.out, R"({"error_code":"connection-error","id":1,"reason":"recording-failed",)"
                     R"("success":false})"
                     "\n");
}

// The program with its standard streams on pipes, in the given environment.
class Process {
  public:
    Process(const std::vector<std::string>& args, const std::vector<std::string>& environment)
        : program_(SRX_PROGRAM_PATH, args, environment, true),
          pid_(program_.pid()),
          in_(program_.in()),
          out_(program_.out()) {}
    void write(const std::string& text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // One line of its standard output, waiting at most timeoutMs.
    std::string readLine(int timeoutMs) {
        std::string line;
        char c = 0;
        pollfd ready{out_, POLLIN, 0};
        while (poll(&ready, 1, timeoutMs) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }
    int stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        program_.reaped();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    testing_process::PipedProgram program_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// Two runs on one simulator state: while the first holds it (a validation loop running), the
// second finds the simulated bridge busy, as with a bridge another program has claimed.
TEST(FailureReasons, ASecondRunOnTheSameSimulatorStateFindsTheBridgeBusy) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    Process first({"-json-mode"}, {"SRX_SIMULATOR=" + state});
    first.write("{\"cmd\":\"system_validation\"}\n");
    ASSERT_NE(first.readLine(20000).find("\"sensors\""), std::string::npos);

    sim::ScopedVirtualClock clock;  // the second run's retries take no real time
    const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
    std::istringstream in(R"({"cmd":"status_get","id":"second"})");
    std::ostringstream out;
    std::ostringstream err;
    const int exitCode = runWithSimulator(state, 2, argv, in, out, err);
    Logger::instance().reset();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(out.str(), R"({"error_code":"connection-error","id":"second","reason":"bridge-busy",)"
                         R"("success":false})"
                         "\n");
    EXPECT_EQ(first.stop(SIGINT), 0);
}

// A run that waits ("wait_ms") for a simulator state another run holds: busy once its wait has
// passed while the other still holds it; the state, as the other run left it, once that one
// ends within the wait. On the real clock: the other run is a process of its own.
TEST(FailureReasons, ARunThatWaitsForTheSimulatorStateGetsItWhenTheOtherRunEnds) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    Process first({"-json-mode"}, {"SRX_SIMULATOR=" + state});
    first.write("{\"cmd\":\"system_validation\"}\n");
    ASSERT_NE(first.readLine(20000).find("\"sensors\""), std::string::npos);

    const auto second = [&state](int waitMs) {
        const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
        std::istringstream in(R"({"cmd":"status_get","id":"second","wait_ms":)" +
                              std::to_string(waitMs) + "}");
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runWithSimulator(state, 2, argv, in, out, err), 0);
        Logger::instance().reset();
        return out.str();
    };
    EXPECT_EQ(second(200),
              R"({"error_code":"connection-error","id":"second","reason":"bridge-busy",)"
              R"("success":false})"
              "\n");
    int firstExit = -1;
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        firstExit = first.stop(SIGINT);
    });
    const std::string reply = second(30000);
    ender.join();
    EXPECT_EQ(firstExit, 0);
    EXPECT_NE(reply.find(R"("id":"second")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("success":true)"), std::string::npos) << reply;
}

// A simulator state that cannot be saved (its folder does not exist): a request refused before
// the bridge is needed keeps its own reply and leaves no file; one that ran says the state's loss
// as its one cause, without the password verdict beside it.
TEST(FailureReasons, AStateThatCannotBeSavedIsTheOnlyCauseOfTheRunsThatNeedIt) {
    struct Case {
        std::string request;
        bool refusedFirst;  // refused before the bridge is needed
        std::string reply;  // with a state that cannot be saved
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"controller_cfg_diff","id":1,"params":{"num_sensors":9}})", true, ""},
        {R"({"cmd":"blink_sensor","id":3,"params":{"sensor_id":9}})", true, ""},
        {R"({"cmd":"password_check","id":4,"password":"secret"})", false,
         R"({"id":4,"reason":"file-unusable","success":false})"},
        {R"({"cmd":"status_get","id":5,"password":"secret"})", false,
         R"({"id":5,"reason":"file-unusable","success":false})"},
    };
    const auto run = [](const std::string& state, const std::string& request) {
        sim::ScopedVirtualClock clock;
        const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
        std::istringstream in(request);
        std::ostringstream out, err;
        runWithSimulator(state, 2, argv, in, out, err);
        Logger::instance().reset();
        return out.str() + err.str();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        TempDir dir;
        const std::string lost = run(dir.file("missing/state.json"), c.request);
        if (c.refusedFirst) {
            const std::string usable = run(dir.file("state.json"), c.request);
            EXPECT_EQ(lost, usable);
            EXPECT_EQ(lost.find("file-unusable"), std::string::npos) << lost;
            EXPECT_EQ(lost.find("simulator state"), std::string::npos) << lost;
            EXPECT_FALSE(testing_files::fileExists(dir.file("state.json")));
        } else {
            EXPECT_EQ(lost.substr(0, lost.find('\n') + 1), c.reply + "\n") << lost;
        }
    }
}

// The command line names the reason in its last level-0 line, before the verdict.
TEST(FailureReasons, TheCommandLineSaysTheReasonLast) {
    sim::SimulatedSystem system;
    system.controller.setPersistentFault(Fault::NoReply);
    const sim::RunResult r = system.run({"-g", "5"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("] - Reason: no-reply\n\rOperation failed!\n"), std::string::npos)
        << r.out;

    system.controller.setPersistentFault(Fault::None);
    system.usb.devices = 0;
    const sim::RunResult missing = system.run({"-g", "5"});
    EXPECT_NE(missing.out.find("] - Reason: bridge-missing\n\rOperation failed!\n"),
              std::string::npos)
        << missing.out;
    // A success says none.
    system.usb.devices = 1;
    EXPECT_EQ(system.run({"-g", "5"}).out.find("Reason:"), std::string::npos);

    // The password check's verdicts, each said as its own reason where the check finds it.
    system.controller.passwordDefined = false;
    const sim::RunResult undefined = system.run({"-vpwd", "some-password"});
    EXPECT_NE(undefined.out.find("] - Reason: undefined-password\n\rOperation failed!\n"),
              std::string::npos)
        << undefined.out;
    const sim::RunResult mock = system.run({"-vpwd", "not-the-mock-one", "-mock"});
    EXPECT_NE(mock.out.find("] - Reason: wrong-password\n\rOperation failed!\n"), std::string::npos)
        << mock.out;
}

// --- Progress, when asked ---

struct ProgressCase {
    const char* name;
    std::string request;
    std::vector<std::string> stages;  // in the order they come
    std::function<void(SimulatedController&)> arrange;
};

std::vector<ProgressCase> progressCases() {
    const auto logs = [](SimulatedController& c) {
        for (uint32_t i = 1; i <= 20; ++i) {
            c.eventLog.push_back({i, 0, 6, 1});
        }
        c.configurationLog.resize(3);
    };
    const std::vector<std::string> read = {"reading the controller", "reading the sensors"};
    const auto then = [&read](std::vector<std::string> first) {
        first.insert(first.end(), read.begin(), read.end());
        return first;
    };
    return {
        {"controller_cfg_get", R"({"cmd":"controller_cfg_get"})", read, nullptr},
        {"controller_cfg_diff",
         R"({"cmd":"controller_cfg_diff","params":)" + sim::oneSensorConfiguration("p") + "}", read,
         nullptr},
        {"controller_cfg_set",
         R"({"cmd":"controller_cfg_set","params":)" + sim::oneSensorConfiguration("p") + "}",
         // The read it plans from, then only what differs written.
         [&read] {
             std::vector<std::string> stages = read;
             stages.insert(stages.end(), {"writing", "committing", "fixing the angles"});
             return stages;
         }(),
         nullptr},
        // The defaults have no sensors.
        {"factory_reset",
         R"({"cmd":"factory_reset"})",
         {"restoring the defaults", "reading the controller"},
         nullptr},
        {"sensor_assign_id", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})",
         then({"assigning the node ID"}), nullptr},
        {"sensors_id_reset", R"({"cmd":"sensors_id_reset"})", then({"resetting the node IDs"}),
         nullptr},
        {"controller_info_get",
         R"({"cmd":"controller_info_get","params":{"commits":true}})",
         {"reading the controller", "reading the sensors", "downloading the log"},
         logs},
        {"log_download", "", {"downloading the log"}, logs},
        {"configurations_log_get",
         R"({"cmd":"configurations_log_get"})",
         {"downloading the log"},
         logs},
    };
}

// Every long request writes progress lines when asked: each stage begins at 0 and moves one step
// a line, to its total when it has one; no step twice; each with the id; the reply last.
TEST(Progress, EveryLongRequestSaysItsStagesWhenAsked) {
    TempDir dir;
    const std::string log = dir.file("events.txt");
    for (ProgressCase c : progressCases()) {
        SCOPED_TRACE(c.name);
        if (c.request.empty()) {
            c.request = R"({"cmd":"log_download","params":{"file":")" + log + "\"}}";
        }
        Json request = Json::parse(c.request);
        request["progress"] = true;
        request["id"] = c.name;
        sim::SimulatedSystem system;
        system.controller.installConfiguration(3, 5);
        if (c.arrange) {
            c.arrange(system.controller);
        }
        const sim::RunResult r = system.run({"-json-mode"}, request.dump());
        const std::vector<Json> lines = jsonLines(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines.back()["success"], true) << r.out << r.err;
        const std::vector<Json> progress = progressLines(lines);
        EXPECT_EQ(progress.size() + 1, lines.size()) << "the reply comes last";
        std::vector<std::string> stages;
        for (const Json& line : progress) {
            EXPECT_EQ(line["cmd"], "progress");
            EXPECT_EQ(line["id"], c.name);
            const Json& p = line["params"];
            const std::string stage = p["stage"];
            const int done = p["done"];
            if (stages.empty() || stages.back() != stage) {
                stages.push_back(stage);
                // A stage begins at its first step (the identity's controller stage when its
                // first two requests are done).
                EXPECT_TRUE(done == 0 || (stage == "reading the controller" && done == 2)) << line;
            }
            if (p.contains("total")) {
                EXPECT_LE(done, p["total"].get<int>()) << line;
            }
        }
        EXPECT_EQ(stages, c.stages) << r.out;
        // One line per step: no stage and count twice.
        std::set<std::string> steps;
        for (const Json& line : progress) {
            EXPECT_TRUE(steps.insert(line["params"].dump()).second) << line;
        }
        // A stage with a total that ends in this request reaches it.
        for (size_t i = 0; i + 1 < progress.size(); ++i) {
            const Json& p = progress[i]["params"];
            const Json& next = progress[i + 1]["params"];
            if (p["stage"] != next["stage"] && p.contains("total")) {
                EXPECT_EQ(p["done"], p["total"]) << p;
            }
        }
    }
}

// Without "progress" (or with false), and for a request that is never long, no progress line.
TEST(Progress, NoneUnlessAskedAndNoneForAShortRequest) {
    TempDir dir;
    const std::string log = dir.file("events.txt");
    for (ProgressCase c : progressCases()) {
        SCOPED_TRACE(c.name);
        if (c.request.empty()) {
            c.request = R"({"cmd":"log_download","params":{"file":")" + log + "\"}}";
        }
        for (const char* asked : {"", "false"}) {
            Json request = Json::parse(c.request);
            if (*asked != '\0') {
                request["progress"] = false;
            }
            sim::SimulatedSystem system;
            system.controller.installConfiguration(3, 5);
            if (c.arrange) {
                c.arrange(system.controller);
            }
            const std::vector<Json> lines =
                jsonLines(system.run({"-json-mode"}, request.dump()).out);
            EXPECT_EQ(lines.size(), 1u);
        }
    }
    sim::SimulatedSystem system;
    system.controller.installConfiguration(3, 5);
    EXPECT_EQ(
        jsonLines(system.run({"-json-mode"}, R"({"cmd":"status_get","progress":true})").out).size(),
        1u);
}

// The configuration read counts the controller's variables it asks, at every parameters version.
TEST(Progress, TheControllerStageEndsAtItsTotalAtEveryVersion) {
    for (uint32_t pv : {0u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(pv);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(pv == 0 ? 0 : 2, pv);
        const std::vector<Json> progress = progressLines(jsonLines(
            system.run({"-json-mode"}, R"({"cmd":"controller_cfg_get","progress":true})").out));
        std::vector<Json> controller;
        for (const Json& line : progress) {
            if (line["params"]["stage"] == "reading the controller") {
                controller.push_back(line["params"]);
            }
        }
        ASSERT_FALSE(controller.empty());
        EXPECT_EQ(controller.back()["done"], controller.back()["total"]);
        EXPECT_EQ(controller.size(), controller.back()["total"].get<size_t>() + 1);
    }
}

// A firmware update writes its own progress lines as it always has, asked or not.
TEST(Progress, AFirmwareUpdateKeepsItsOwnLines) {
    TempDir dir;
    const std::string image = dir.file("image.bin");
    const std::vector<Json> plain = plainFirmwareUpdate(image);
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    Json request = Json::parse(firmwareRequest(image, nullptr));
    request["progress"] = true;
    const std::vector<Json> lines = jsonLines(system.run({"-json-mode"}, request.dump()).out);
    EXPECT_EQ(lines, plain);
}

// --- Boundaries ---

std::string paddedStatusRequest(size_t bytes) {
    const std::string head = R"({"cmd":"status_get","params":{)";
    return head + std::string(bytes - head.size() - 2, ' ') + "}}";
}

// The line feed that ends a request is not part of it: 8191 bytes and a line feed are accepted,
// as 8191 bytes and a zero byte are; 8192 bytes are not, however they end.
TEST(RequestSize, EightThousandOneHundredNinetyOneBytesAndALineFeedAreAccepted) {
    const std::string request = paddedStatusRequest(8191);
    ASSERT_EQ(request.size(), 8191u);
    sim::SimulatedSystem system;
    for (const std::string& end : {std::string("\n"), std::string(1, '\0'), std::string()}) {
        const sim::RunResult r = system.run({"-json-mode", "-mock"}, request + end);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("{\"params\":{\"controller-status\"", 0), 0u) << r.out;
    }
    for (const std::string& end : {std::string("\n"), std::string(1, '\0')}) {
        const sim::RunResult r =
            system.run({"-json-mode", "-mock"}, paddedStatusRequest(8192) + end);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
    }
}

// A refusal quotes the value it refuses, escaped and cut short, and never a password.
TEST(RefusalLines, QuoteTheValueEscapedAndShortAndNeverAPassword) {
    struct Case {
        std::string request;
        std::string said;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"firmware_update","params":{"file":"f.bin","target":"con\ntroller"}})",
         R"(Request refused: "target" is "con\ntroller"; accepted is "controller" or "sensors")"},
        {R"({"cmd":"firmware_update","params":{"file":"f.bin","target":")" + std::string(100, 'x') +
             "\"}}",
         R"(Request refused: "target" is ")" + std::string(63, 'x') +
             R"(...; accepted is "controller" or "sensors")"},
        {R"({"cmd":"status_get","x\u001b[2Jy":1})",
         R"(Request refused: member "x\x1b[2Jy" of the request is not known; a request )"
         R"(holds "cmd", "password", "params", "id", "progress" and "wait_ms")"},
        // The library's own text would quote the whole number.
        {R"({"cmd":"status_get","id":)" + std::string(500, '9') + "}",
         "Request refused: not well-formed JSON (a number in it is beyond what a double holds)"},
        {R"({"cmd":"status_get","x":-1e400})",
         "Request refused: not well-formed JSON (a number in it is beyond what a double holds)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        sim::SimulatedSystem system;
        const sim::RunResult r = system.run({"-json-mode", "-mock"}, c.request);
        EXPECT_EQ(sim::logMessages(r.err), std::vector<std::string>{c.said}) << r.err;
    }
    const std::string secret = "Pa55-w0rd-that-is-far-too-long-to-verify";
    for (const std::string& request :
         {R"({"cmd":"password_check","password":")" + secret + "\"}",
          R"({"cmd":"password_change","password":"ok","params":{"new_password":")" + secret +
              "\"}}",
          R"({"cmd":"password_change","password":")" + secret.substr(0, 20) +
              R"(","params":{"new_password":"x","colour":1}})",
          R"({"cmd":"password_change","password":")" + secret.substr(0, 20) +
              R"(","params":{"new_password":)" + "12}}",
          R"({"cmd":"password_change","password":")" + secret.substr(0, 20) + R"(",)"}) {
        SCOPED_TRACE(request);
        sim::SimulatedSystem system;
        const sim::RunResult r = system.run({"-json-mode", "-mock"}, request);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find(secret.substr(0, 20)), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace srx

namespace srx {
namespace {

// A fraction where a whole number is meant is refused before anything is sent: 6.9 once blinked
// sensor 6, and a mask of 1.9 updated sensor 1 and said success.
TEST(RequestNumbers, AFractionIsRefusedWithNothingSent) {
    TempDir dir;
    const std::string image = dir.file("image.bin");
    testing_files::writeFile(image, testing_files::makeFirmwareImage(3000));
    struct Case {
        std::string request;
        std::string said;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"blink_sensor","id":1,"params":{"sensor_id":6.9}})",
         R"(Request refused: "sensor_id" is 6.9, a fraction; accepted is a whole number)"},
        {R"({"cmd":"firmware_update","id":1,"params":{"file":")" + image +
             R"(","target":"sensors","sensorsMask":1.9}})",
         R"(Request refused: "sensorsMask" is 1.9, a fraction; accepted is a whole number)"},
        {R"({"cmd":"sensor_test","id":1,"params":{"sensor_id":2,"timeout":0.5}})",
         R"(Request refused: "timeout" is 0.5, a fraction; accepted is a whole number)"},
        {R"({"cmd":"sensor_test","id":1,"params":{"sensor_id":1e-3,"timeout":5}})",
         R"(Request refused: "sensor_id" is 0.001, a fraction; accepted is a whole number)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        sim::SimulatedSystem system;
        const sim::RunResult r = system.run({"-json-mode"}, c.request);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(
            r.out,
            R"({"error_code":"unknown-command","id":1,"reason":"value-refused","success":false})"
            "\n");
        EXPECT_EQ(sim::logMessages(r.err), std::vector<std::string>{c.said}) << r.err;
        EXPECT_TRUE(system.controller.received().empty());
    }
    // Whole numbers written with a fraction part are the numbers they are.
    sim::SimulatedSystem system;
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"blink_sensor","params":{"sensor_id":2.0}})");
    EXPECT_EQ(r.out, "{\"success\":true}\n") << r.err;
}

}  // namespace
}  // namespace srx
