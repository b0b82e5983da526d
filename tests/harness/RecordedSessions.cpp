/*
 * Defines the sessions worth recording and runs each of them either against the simulator or
 * against its recording. Both ways go through runSession, which prepares the folder, runs the
 * program and reduces the result to a SessionOutcome that can be compared. They differ in the
 * bridge, the clock and the SessionFiles entry they set. The clock is a process-wide setting, so
 * it must be installed before runSession and taken out before its time source is destroyed.
 */
#include "harness/RecordedSessions.h"

#include <memory>
#include <regex>

#include "TestFiles.h"
#include "harness/VirtualTime.h"

namespace srx {
namespace sim {

namespace {

const char* const kImage = "image.bin";
constexpr uint64_t kChallengeSeed = 20240607;

// A controller commissioned with a password: its settings change only in a session.
void withPassword(SimulatedController& c) {
    c.definePassword("secret");
}

void withLogs(SimulatedController& c) {
    c.eventLog = {{1, 0, 6, 1}, {2, 1, 7, 0}};
    SimulatedController::ConfigLogEntry entry;
    entry.time = 1522836978;
    entry.name = "bench";
    c.configurationLog = {entry, entry};
}

// Runs the session in folder, on whatever clock is installed.
SessionOutcome runSession(const RecordedSession& session, const std::string& folder, Bridge& bridge,
                          const SessionFiles& files) {
    // The image and the session's files are named without a folder, so they depend on this object
    // staying in place until the last of them has been read.
    testing_files::InFolder in(folder);
    // Written for every session, in a replay as well, because the firmware sessions name this file
    // in their arguments or request.
    testing_files::writeFile(kImage, testing_files::makeFirmwareImage(3000));
    const RunResult r =
        runProgramWith(bridge, session.args, session.input, std::string(), false, files);
    SessionOutcome outcome;
    outcome.exitCode = r.exitCode;
    outcome.out = comparableOutput(r.out);
    outcome.err = comparableOutput(r.err);
    for (const std::string& name : session.files) {
        // A missing file gets a text of its own, so that it differs from a file written empty.
        outcome.files[name] =
            testing_files::fileExists(name) ? testing_files::readText(name) : "(not written)";
    }
    return outcome;
}

}  // namespace

const std::vector<RecordedSession>& recordedSessions() {
    // Built once, on the first call, so the returned reference stays valid. Each name must be
    // unique: makeGeneratedFiles derives the paths of the kept recordings from it, and renaming a
    // session moves its files.
    static const std::vector<RecordedSession> sessions = {
        // Every request of the JSON mode that reaches the controller.
        {"json_controller_cfg_get", {"-json-mode"}, std::string(R"({"cmd":"controller_cfg_get"})")},
        {"json_controller_cfg_set",
         {"-json-mode"},
         R"({"cmd":"controller_cfg_set","password":"secret","params":)" +
             oneSensorConfiguration("bench") + "}",
         withPassword},
        {"json_sensor_assign_id",
         {"-json-mode"},
         std::string(R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})")},
        {"json_sensors_id_reset", {"-json-mode"}, std::string(R"({"cmd":"sensors_id_reset"})")},
        {"json_password_check",
         {"-json-mode"},
         std::string(R"({"cmd":"password_check","password":"secret"})"),
         withPassword},
        {"json_password_change",
         {"-json-mode"},
         std::string(
             R"({"cmd":"password_change","password":"secret","params":{"new_password":"N3w-Pass"}})"),
         withPassword},
        {"json_log_download",
         {"-json-mode"},
         std::string(R"({"cmd":"log_download","params":{"file":"diag.txt"}})"),
         withLogs,
         0,
         {"diag.txt"}},
        {"json_configurations_log_get",
         {"-json-mode"},
         std::string(R"({"cmd":"configurations_log_get"})"),
         withLogs},
        {"json_factory_reset", {"-json-mode"}, std::string(R"({"cmd":"factory_reset"})")},
        {"json_status_get",
         {"-json-mode"},
         std::string(R"({"cmd":"status_get"})"),
         [](SimulatedController& c) { c.sensors[2].status = 5; }},
        {"json_system_validation",
         {"-json-mode"},
         std::string(R"({"cmd":"system_validation"})"),
         [](SimulatedController& c) {
             // The 3 after this arrangement is interruptAfterPauses: the clock counts it down at
             // each 100 ms sleep and raises SIGINT once the third has passed. The bits 0x05 are
             // bits 0 and 2.
             c.validationDistances = {100, 200, 300, 400, 500, 600};
             c.detectionBits = 0x05;
         },
         3},
        {"json_firmware_update",
         {"-json-mode"},
         std::string(
             R"({"cmd":"firmware_update","params":{"file":"image.bin","target":"controller"}})")},
        {"json_firmware_update_sensors",
         {"-json-mode"},
         std::string(R"({"cmd":"firmware_update","params":{"file":"image.bin","target":"sensors",)"
                     R"("sensorsMask":3}})")},
        {"json_blink_sensor",
         {"-json-mode"},
         std::string(R"({"cmd":"blink_sensor","params":{"sensor_id":2}})")},
        {"json_sensor_test",
         {"-json-mode"},
         std::string(R"({"cmd":"sensor_test","params":{"sensor_id":1,"timeout":5}})"),
         [](SimulatedController& c) { c.alarmWord = 1; }},
        // The main actions of the command line.
        {"cli_get_variable", {"-g", "5"}},
        {"cli_set_variable_in_session",
         {"-s", "5", "100", "-password", "secret"},
         "",
         withPassword},
        {"cli_commit", {"-c"}},
        {"cli_password_change", {"-spwd", "N3w-Pass", "-password", "secret"}, "", withPassword},
        {"cli_password_check", {"-vpwd", "secret"}, "", withPassword},
        {"cli_sensor_variable", {"-gs", "1", "5"}},
        {"cli_status", {"-gstatus"}},
        {"cli_log_download", {"-d"}, "", withLogs, 0, {"eventLog.txt"}},
        {"cli_configuration_log", {"-dc"}, "", withLogs, 0, {"eventLogConfig.txt"}},
        {"cli_firmware_update", {"-bs", "0", kImage}},
    };
    return sessions;
}

std::string comparableOutput(const std::string& out) {
    // Stamps go first, wherever they stand: "[Time 12] - ready" becomes "ready". Runs whose clocks
    // start at different moments then give the same text.
    static const std::regex stamp(R"(\[Time [0-9]+\] - )");
    const std::string text = std::regex_replace(out, stamp, "");
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The end lies past the line feed, so a kept line keeps it; a last line without one ends
        // at the text's end. "a\nb" gives the ranges 0 to 2 and 2 to 3. As the end is always
        // beyond the start, the loop finishes.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        // One of these lines appears only when recording and the other only when replaying, so
        // either would make equal runs differ.
        if (line.find("Recording the session to ") == std::string::npos &&
            line.find("Replaying the recording ") == std::string::npos) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

SessionOutcome recordSession(const RecordedSession& session, const std::string& folder,
                             const std::string& recording) {
    SimulatedSystem system;
    system.controller.installConfiguration(3, 5);
    // Recorded again from the same sources, a session is the same file.
    system.controller.seedChallenges(kChallengeSeed);
    // Runs after the common setup, so that what a session arranges has the last word. Sessions
    // without an arrangement hold an empty function, and calling that would throw.
    if (session.arrange) {
        session.arrange(system.controller);
    }
    SessionFiles files;
    files.record = recording;
    if (session.interruptAfterPauses > 0) {
        InterruptingTimeSource time(session.interruptAfterPauses);
        Clock::instance().setSource(&time);
        const SessionOutcome outcome = runSession(session, folder, system.bridge, files);
        // The system's own clock goes back in before the interrupting one leaves scope; otherwise
        // Clock would keep a pointer to a destroyed object.
        Clock::instance().setSource(&system.clock.time);
        return outcome;
    }
    return runSession(session, folder, system.bridge, files);
}

SessionOutcome replaySession(const RecordedSession& session, const std::string& folder,
                             const std::string& recording, uint64_t clockStartMs,
                             int* untouchedCalls) {
    // No simulator is built and session.arrange is not called: what the controller answers has to
    // come from the recording. A call that gets past the replay fails and is counted here.
    UnreachableBridge bridge;
    SessionFiles files;
    files.replay = recording;
    SessionOutcome outcome;
    {
        // The same interruption as the recorded run, if any.
        std::unique_ptr<VirtualTimeSource> time(
            session.interruptAfterPauses > 0
                ? new InterruptingTimeSource(session.interruptAfterPauses)
                : new VirtualTimeSource());
        // The interrupting clock takes no start time in its constructor, so both kinds are set
        // here, before the program can read them. A recorded run starts at 1000 ms; another start
        // changes the time stamps, which comparableOutput removes.
        time->setNow(clockStartMs);
        Clock::instance().setSource(time.get());
        outcome = runSession(session, folder, bridge, files);
        // Taken out while the time source still exists, as the end of this block destroys it.
        Clock::instance().setSource(nullptr);
    }
    if (untouchedCalls != nullptr) {
        *untouchedCalls = bridge.calls;
    }
    return outcome;
}

}  // namespace sim
}  // namespace srx
