// -json-session as a host sees it: many requests in one program, answered in order with their
// ids, a cancel answered at once, the bridge held for the session, and an orderly end at the end
// of input, at SIGTERM and when the host goes away. Through the installed program where a
// process must be signalled or time must pass, in-process where the bridge is made to go away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "app/RunFlow.h"
#include "harness/PipedProgram.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using nlohmann::json;
using testing_files::TempDir;
using testing_files::writeText;
using Clock = std::chrono::steady_clock;

// A session in its own process, with pipes on its standard streams; its output read a line at a
// time as it comes.
class SessionProcess {
  public:
    SessionProcess(const std::vector<std::string>& args, const std::string& state = "")
        : program_(SRX_PROGRAM_PATH, withSession(args),
                   state.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{"SRX_SIMULATOR=" + state}),
          pid_(program_.pid()),
          in_(program_.in()),
          out_(program_.out()),
          err_(program_.err()) {
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    void write(const std::string& text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void send(const json& request) { write(request.dump() + "\n"); }
    void closeInput() {
        program_.closeInput();
        in_ = -1;
    }
    void closeOutput() {
        program_.closeOutput();
        out_ = -1;
    }
    void signal(int s) { kill(pid_, s); }
    // The next line on standard output, waiting at most timeoutMs; empty at its end or then.
    std::string line(int timeoutMs = 20000) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return text;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{out_, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (n = read(out_, buffer, sizeof buffer)) <= 0) {
                return "";
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    json reply(int timeoutMs = 20000) {
        const std::string text = line(timeoutMs);
        return text.empty() ? json() : json::parse(text);
    }
    // The next line that is not a progress line, nor a readout line of the validation whose id
    // readoutsOf names (a readout has "params", the loop's final reply none): the one of id.
    json replyOf(const json& id, int timeoutMs = 20000) {
        for (;;) {
            json r = reply(timeoutMs);
            const bool progress = r.is_object() && r.value("cmd", "") == "progress";
            const bool readout = r.is_object() && !readoutsOf.is_null() && r["id"] == readoutsOf &&
                                 r.contains("params");
            if (!progress && !readout) {
                EXPECT_EQ(r.is_object() ? r["id"] : json(), id) << r;
                return r;
            }
        }
    }
    json readoutsOf;
    std::string err() {
        std::string text;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(err_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // Exit status, or -1 when it did not exit by itself within timeoutMs (or was signalled).
    int exitCode(int timeoutMs = 20000) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (Clock::now() < until) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                program_.reaped();
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

  private:
    static std::vector<std::string> withSession(std::vector<std::string> args) {
        args.insert(args.begin(), "-json-session");
        return args;
    }
    testing_process::PipedProgram program_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_;
};

json request(const char* cmd, const json& id, const json& params = nullptr) {
    json r = {{"cmd", cmd}, {"id", id}};
    if (!params.is_null()) {
        r["params"] = params;
    }
    return r;
}

json cancel(const json& id, const json& target) {
    return request("cancel", id, {{"request", target}});
}

json outcome(const json& cancelReply) {
    return cancelReply["params"]["outcome"];
}

// A state whose controller answers no variable read: a configuration read retries each one for
// much longer than a cancel may take.
void writeSilentState(const std::string& path) {
    writeText(path,
              R"({"faults":[{"command":"get_variable","occurrences":"all","kind":"no_reply"}]})");
}

// Against the simulator in-process: a poller and user actions mixed, each answered in its turn
// with its id, none finding the bridge busy, and the bridge opened once for them all.
TEST(JsonSession, ManyRequestsAreAnsweredInOrderOnOneOpenedBridge) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    std::string input;
    std::vector<json> ids;
    for (int i = 0; i < 12; ++i) {
        json r = request("status_get", i);
        if (i == 4) {
            r = request("controller_cfg_set", "set",
                        json::parse(sim::oneSensorConfiguration("Session-PC")));
        } else if (i == 7) {
            r = request("blink_sensor", "blink", {{"sensor_id", 1}});
        } else if (i == 9) {
            r = request("controller_cfg_get", "get");
        }
        ids.push_back(r["id"]);
        input += r.dump() + "\n";
    }
    const sim::RunResult run = system.run({"-json-session"}, input);
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = sim::outputLines(run.out);
    ASSERT_EQ(lines.size(), ids.size()) << run.out << run.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        const json reply = json::parse(lines[i]);
        EXPECT_EQ(reply["id"], ids[i]);
        EXPECT_EQ(reply["success"], true) << lines[i];
    }
    // The configuration set (one sensor where there were two) is the one the later read finds.
    EXPECT_EQ(json::parse(lines[9])["params"]["num_sensors"], 1);
    EXPECT_EQ(system.usb.opens, 1);
    EXPECT_EQ(run.err.find("busy"), std::string::npos) << run.err;
}

// What cannot be run is answered as it is read, and the session goes on.
TEST(JsonSession, LinesThatCannotBeRunAreRefusedAndTheSessionGoesOn) {
    sim::SimulatedSystem system;
    const std::string refused =
        R"({"error_code":"unknown-command","reason":"not-understood","success":false})";
    const std::string input = "{\"cmd\":\"status_get\"\n" + std::string(9000, ' ') + "x\n" +
                              R"({"cmd":"status_get"})"
                              "\n" +
                              R"({"cmd":"status_get","id":1.5})"
                              "\n" +
                              R"({"cmd":"cancel","id":"c"})"
                              "\n" +
                              R"({"cmd":"cancel","id":"c","params":{"request":true}})"
                              "\n" +
                              R"({"cmd":"blink_sensor","id":"b","params":{"sensor_id":2}})"
                              "\n";
    const sim::RunResult run = system.run({"-json-session", "-mock"}, input);
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> expected = {
        refused,  // not JSON (cut short by its line feed)
        refused,  // more than 8191 bytes
        refused,  // no id
        refused,  // an id no request may carry
        R"({"error_code":"unknown-command","id":"c","reason":"not-understood","success":false})",
        R"({"error_code":"unknown-command","id":"c","reason":"not-understood","success":false})",
        R"({"id":"b","success":true})",
    };
    EXPECT_EQ(sim::outputLines(run.out), expected) << run.err;
    EXPECT_NE(run.err.find("Request refused: longer than 8191 bytes"), std::string::npos);
}

// A cancel outside a session is a request the program does not know.
TEST(JsonSession, CancelOutsideASessionIsNotUnderstood) {
    sim::SimulatedSystem system;
    const sim::RunResult run = system.run({"-json-mode", "-mock"}, cancel("c", "x").dump());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "{\"error_code\":\"unknown-command\",\"id\":\"c\",\"reason\":\"not-understood\","
              "\"success\":false}\n");
}

// A long read holds the queue (the validation loop of -mock runs until it is stopped): a request
// with its id is a duplicate, the 65th waiting one finds the queue full, a waiting one is
// withdrawn with its reply before the cancel's, the read stops, and the rest run in order.
TEST(JsonSession, TheQueueDuplicatesAndCancelsOfWaitingRequests) {
    SessionProcess session({"-mock"});
    session.readoutsOf = "v";
    session.send(request("system_validation", "v"));
    // The loop is under way once its first readout line is out.
    json first = session.reply();
    ASSERT_EQ(first["id"], "v") << first;
    session.send(request("status_get", "v"));
    EXPECT_EQ(session.replyOf("v"),
              json::parse(R"({"error_code":"unknown-command","id":"v","reason":"duplicate-id",)"
                          R"("success":false})"));
    for (int i = 1; i <= 65; ++i) {
        session.send(request(i == 2 ? "controller_cfg_get" : "version_get", i));
    }
    EXPECT_EQ(session.replyOf(65),
              json::parse(R"({"id":65,"reason":"queue-full","success":false})"));
    session.send(cancel("c2", 2));
    EXPECT_EQ(session.replyOf(2),
              json::parse(R"({"error_code":"get-configuration-error","id":2,"reason":"cancelled",)"
                          R"("success":false})"));
    EXPECT_EQ(session.replyOf("c2"),
              json::parse(R"({"id":"c2","params":{"outcome":"withdrawn","request":2},)"
                          R"("success":true})"));
    session.send(cancel("c-unknown", "nobody"));
    EXPECT_EQ(outcome(session.replyOf("c-unknown")), "not-pending");
    session.send(cancel("cv", "v"));
    EXPECT_EQ(outcome(session.replyOf("cv")), "stopping");
    // The loop's final reply, after its readout under way.
    EXPECT_TRUE(session.replyOf("v").contains("success"));
    for (int i = 1; i <= 64; ++i) {
        if (i == 2) {
            continue;
        }
        const json r = session.replyOf(i);
        EXPECT_EQ(r["id"], i);
        EXPECT_EQ(r["success"], true) << r;
    }
    // A cancel of one answered finds nothing.
    session.send(cancel("late", 1));
    EXPECT_EQ(outcome(session.replyOf("late")), "not-pending");
    session.closeInput();
    EXPECT_EQ(session.line(), "");
    EXPECT_EQ(session.exitCode(), 0);
}

// A read the controller does not answer stops at once on its cancel, with its usual failure and
// "cancelled"; without the cancel it would retry every variable for far longer.
TEST(JsonSession, ACancelledReadRepliesAtOnceAndTheNextRequestRuns) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    writeSilentState(state);
    SessionProcess session({}, state);
    session.send(request("controller_cfg_get", "r"));
    session.send(request("version_get", "after"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto sent = Clock::now();
    session.send(cancel("c", "r"));
    EXPECT_EQ(session.replyOf("c"),
              json::parse(R"({"id":"c","params":{"outcome":"stopping","request":"r"},)"
                          R"("success":true})"));
    EXPECT_EQ(session.replyOf("r"),
              json::parse(R"({"error_code":"get-configuration-error","id":"r",)"
                          R"("reason":"cancelled","success":false})"));
    // Within 0.5 s as it goes; the margin is for a loaded machine, far below the read's length.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count(),
              3000);
    EXPECT_EQ(session.replyOf("after")["success"], true);
    session.closeInput();
    EXPECT_EQ(session.exitCode(), 0);
    EXPECT_NE(session.err().find("Stopped by the user before the action completed"),
              std::string::npos);
}

// A change under way is completed, and its reply says it was done: the simulated controller,
// saved after the request, holds it.
TEST(JsonSession, ACancelledChangeCompletesAndIsKept) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    // Slow enough that the cancel comes while the configuration is written.
    writeText(state, R"({"link_latency_ms":40})");
    SessionProcess session({}, state);
    session.send(request("controller_cfg_set", "set",
                         json::parse(sim::oneSensorConfiguration("Cancelled-PC"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    session.send(cancel("c", "set"));
    EXPECT_EQ(outcome(session.replyOf("c")), "completing");
    const json done = session.replyOf("set");
    EXPECT_EQ(done["success"], true) << done;
    session.closeInput();
    EXPECT_EQ(session.exitCode(), 0);
    SessionProcess check({}, state);
    check.send(request("controller_cfg_get", "get"));
    // One sensor where the default system has six.
    EXPECT_EQ(check.replyOf("get")["params"]["num_sensors"], 1);
}

// SIGTERM with a queue: the waiting requests are withdrawn, the read under way stops, every
// request has its reply, exit status 0.
TEST(JsonSession, SigtermWithdrawsTheQueueAndEndsInOrder) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    writeSilentState(state);
    SessionProcess session({}, state);
    session.send(request("controller_cfg_get", "r"));
    for (int i = 0; i < 3; ++i) {
        session.send(request(i == 1 ? "controller_cfg_set" : "status_get", i,
                             i == 1 ? json::parse(sim::oneSensorConfiguration("PC")) : json()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    session.signal(SIGTERM);
    std::vector<json> replies;
    for (json r = session.reply(); !r.is_null(); r = session.reply()) {
        replies.push_back(r);
    }
    ASSERT_EQ(replies.size(), 4u);
    for (const json& r : replies) {
        EXPECT_EQ(r["reason"], "cancelled") << r;
        EXPECT_EQ(r["success"], false);
    }
    std::vector<json> ids;
    for (const json& r : replies) {
        ids.push_back(r["id"]);
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), json("r")), ids.end());
    // The withdrawn change says its own error code.
    EXPECT_TRUE(std::any_of(replies.begin(), replies.end(), [](const json& r) {
        return r["id"] == 1 && r.value("error_code", "") == "set-configuration-error";
    }));
    EXPECT_EQ(session.exitCode(), 0);
}

// SIGTERM while a change runs: it completes and says so; an idle session just ends.
TEST(JsonSession, SigtermLetsAChangeCompleteAndEndsAnIdleSession) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    writeText(state, R"({"link_latency_ms":40})");
    {
        SessionProcess session({}, state);
        session.send(
            request("controller_cfg_set", "set", json::parse(sim::oneSensorConfiguration("PC"))));
        session.send(request("status_get", "next"));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        session.signal(SIGTERM);
        // The waiting one is withdrawn at once, the change replies once done.
        EXPECT_EQ(session.replyOf("next")["reason"], "cancelled");
        EXPECT_EQ(session.replyOf("set")["success"], true);
        EXPECT_EQ(session.line(), "");
        EXPECT_EQ(session.exitCode(), 0);
    }
    SessionProcess idle({"-mock"});
    idle.send(request("status_get", 1));
    EXPECT_EQ(idle.replyOf(1)["success"], true);
    idle.signal(SIGTERM);
    EXPECT_EQ(idle.exitCode(), 0);
}

// A firmware update in a session takes minutes, so a host can still stop it: the first SIGTERM
// warns in words for whoever sent it (no Ctrl-C in a session), the second stops it between two
// requests with its failure reply, and the session ends in order.
TEST(JsonSession, ASecondSignalStopsAFirmwareUpdateAndTheFirstSaysSo) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    const std::string image = dir.file("image.bin");
    testing_files::writeFile(image, testing_files::makeFirmwareImage(20000));
    writeText(state, R"({"link_latency_ms":5})");
    SessionProcess session({}, state);
    session.send(request("firmware_update", "fw", {{"file", image}, {"target", "controller"}}));
    session.send(request("status_get", "next"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The next line that is not the update's progress.
    const auto reply = [&session] {
        json r = session.reply();
        while (r.is_object() && r.value("cmd", "") == "firmware_update_progress") {
            r = session.reply();
        }
        return r;
    };
    session.signal(SIGTERM);
    const json withdrawn = reply();
    EXPECT_EQ(withdrawn["id"], "next") << withdrawn;
    EXPECT_EQ(withdrawn["reason"], "cancelled") << withdrawn;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string warned = session.err();
    EXPECT_NE(warned.find("A firmware update is running: stopping now leaves the device in its "
                          "bootloader. A second SIGINT or SIGTERM stops it anyway"),
              std::string::npos)
        << warned;
    EXPECT_EQ(warned.find("Ctrl-C"), std::string::npos) << warned;
    session.signal(SIGTERM);
    const json stopped = reply();
    EXPECT_EQ(stopped["id"], "fw") << stopped;
    EXPECT_EQ(stopped["success"], false) << stopped;
    EXPECT_EQ(stopped["error_code"], "firmware-update-error") << stopped;
    EXPECT_EQ(stopped["reason"], "cancelled") << stopped;
    EXPECT_EQ(session.line(), "");
    EXPECT_EQ(session.exitCode(), 0);
}

// The bridge is the session's: a second program finds it busy until the session ends.
TEST(JsonSession, ASecondProgramFindsTheBridgeBusyDuringASession) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    SessionProcess session({}, state);
    session.send(request("status_get", 1));
    ASSERT_EQ(session.replyOf(1)["success"], true);
    {
        SessionProcess other({}, state);
        other.send(request("status_get", "other"));
        EXPECT_EQ(other.replyOf("other"),
                  json::parse(R"({"error_code":"connection-error","id":"other",)"
                              R"("reason":"bridge-busy","success":false})"));
        other.closeInput();
        EXPECT_EQ(other.exitCode(), 0);
    }
    // Still the session's after it saved the state again.
    session.send(request("blink_sensor", 2, {{"sensor_id", 1}}));
    ASSERT_EQ(session.replyOf(2)["success"], true);
    {
        SessionProcess other({}, state);
        other.send(request("status_get", "other"));
        EXPECT_EQ(other.replyOf("other")["reason"], "bridge-busy");
    }
    session.closeInput();
    EXPECT_EQ(session.exitCode(), 0);
    SessionProcess after({}, state);
    after.send(request("status_get", "after"));
    EXPECT_EQ(after.replyOf("after")["success"], true);
}

// End of input while a request runs, its line even without its line feed: it finishes, then the
// program exits with 0.
TEST(JsonSession, TheEndOfInputLetsTheRequestsFinish) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    writeText(state, R"({"link_latency_ms":20})");
    SessionProcess session({}, state);
    session.send(request("controller_cfg_get", "a"));
    session.write(request("status_get", "b").dump());
    session.closeInput();
    EXPECT_EQ(session.replyOf("a")["success"], true);
    EXPECT_EQ(session.replyOf("b")["success"], true);
    EXPECT_EQ(session.line(), "");
    EXPECT_EQ(session.exitCode(), 0);
}

// The validation loop runs until it is stopped: once the input has ended nobody can, so it ends
// after its readout under way, with its reply.
TEST(JsonSession, TheEndOfInputEndsAValidationLoop) {
    SessionProcess session({"-mock"});
    session.readoutsOf = "v";
    session.send(request("system_validation", "v"));
    ASSERT_TRUE(session.reply()["params"].contains("sensors"));
    session.closeInput();
    EXPECT_EQ(session.replyOf("v"), json::parse(R"({"id":"v","success":true})"));
    EXPECT_EQ(session.exitCode(), 0);
}

// A standard input that is not even open is an empty one: the session ends at once.
TEST(JsonSession, AClosedStandardInputEndsTheSession) {
    const pid_t pid = fork();
    if (pid == 0) {
        close(STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(SRX_PROGRAM_PATH, SRX_PROGRAM_PATH, "-json-session", "-mock",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Clock::now() >= until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the session did not end";
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A host that goes away (its end of standard output closed) ends the session without a crash.
TEST(JsonSession, AHostThatClosesItsOutputEndsTheSessionInOrder) {
    SessionProcess session({"-mock"});
    session.send(request("status_get", 1));
    EXPECT_EQ(session.replyOf(1)["success"], true);
    session.closeOutput();
    session.send(request("system_validation", "v"));
    for (int i = 0; i < 5; ++i) {
        session.send(request("status_get", i + 10));
    }
    EXPECT_EQ(session.exitCode(), 0);
}

// The reader thread's refusals and the running request's replies come out whole and once each,
// on standard output and standard error alike: through the real standard streams, where standard
// error's flushes standard output's, with many refusals read while replies are written.
TEST(JsonSession, RefusalsReadWhileARequestRunsNeverDoubleOrBreakALine) {
    struct Case {
        const char* name;
        std::string input;
        int runs;
        int answered;  // requests with an id, each answered once
        int refused;   // lines without one
    };
    std::string pairs;
    for (int i = 0; i < 500; ++i) {
        pairs += request("version_get", i).dump() + "\nnope\n";
    }
    const Case cases[] = {
        {"a refusal after each of many requests, in one write", pairs, 3, 500, 500},
        {"an unfinished line read as a request runs",
         request("status_get", 0).dump() + "\n{\"cmd\":\"status_get\",\"id\":\"hal", 40, 1, 1},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            SessionProcess session({"-mock"});
            session.write(c.input);
            session.closeInput();
            std::vector<int> answers(static_cast<size_t>(c.answered), 0);
            int refusals = 0;
            for (std::string text = session.line(); !text.empty(); text = session.line()) {
                const json reply = json::parse(text, nullptr, false);
                ASSERT_TRUE(reply.is_object()) << text;
                if (!reply.contains("id")) {
                    EXPECT_EQ(reply["reason"], "not-understood") << text;
                    ++refusals;
                    continue;
                }
                ASSERT_TRUE(reply["id"].is_number_integer()) << text;
                const int id = reply["id"].get<int>();
                ASSERT_TRUE(id >= 0 && id < c.answered) << text;
                // Run, or refused by the reader while 64 wait: a line it writes too.
                EXPECT_TRUE(reply["success"] == true || reply["reason"] == "queue-full") << text;
                ++answers[static_cast<size_t>(id)];
            }
            EXPECT_EQ(session.exitCode(), 0);
            EXPECT_EQ(refusals, c.refused);
            EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), c.answered);
            // Each refusal's log line whole on standard error: a line the JSON could not be
            // read from, or one of the queue's.
            const std::string err = session.err();
            const std::regex whole(R"(\[Time \d+\] - Request refused: )"
                                   R"((not well-formed JSON|\d+ requests are waiting already))");
            size_t notJson = 0;
            size_t from = 0;
            for (size_t end; (end = err.find("\n\r", from)) != std::string::npos; from = end + 2) {
                const std::string line = err.substr(from, end - from);
                EXPECT_TRUE(std::regex_match(line, whole)) << line;
                notJson += line.find("not well-formed JSON") != std::string::npos ? 1 : 0;
            }
            EXPECT_EQ(from, err.size()) << err.substr(from);
            EXPECT_EQ(notJson, static_cast<size_t>(c.refused));
        }
    }
}

// A stream that hands out its lines one at a time, each only once the session has written as
// many lines as the script says, after the step's action: the bridge can be unplugged and
// plugged in again between requests.
class ScriptedInput : public std::streambuf {
  public:
    struct Step {
        size_t afterLines;
        std::function<void()> action;
        std::string text;
    };
    ScriptedInput(std::vector<Step> steps, std::function<size_t()> linesOut)
        : steps_(std::move(steps)), linesOut_(std::move(linesOut)) {}

  protected:
    int_type underflow() override {
        if (next_ >= steps_.size()) {
            return traits_type::eof();
        }
        Step& step = steps_[next_++];
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (linesOut_() < step.afterLines && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (step.action) {
            step.action();
        }
        current_ = step.text;
        setg(&current_[0], &current_[0], &current_[0] + current_.size());
        return traits_type::to_int_type(current_[0]);
    }

  private:
    std::vector<Step> steps_;
    std::function<size_t()> linesOut_;
    size_t next_ = 0;
    std::string current_;
};

// Counts the lines written, for a script to wait on.
class CountedOutput : public std::streambuf {
  public:
    size_t lines() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string text() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const std::lock_guard<std::mutex> lock(mutex_);
            text_.push_back(traits_type::to_char_type(c));
            lines_ += c == '\n' ? 1 : 0;
        }
        return traits_type::not_eof(c);
    }

  private:
    std::mutex mutex_;
    std::string text_;
    size_t lines_ = 0;
};

// The bridge unplugged during a request fails that request as lost; plugged in again, the next
// request opens it again and runs.
TEST(JsonSession, ABridgeLostInOneRequestIsOpenedAgainByTheNext) {
    sim::SimulatedSystem system;
    CountedOutput counted;
    std::ostream out(&counted);
    std::ostringstream err;
    int opensBefore = 0;
    ScriptedInput script(
        {
            {0, nullptr, request("status_get", 1).dump() + "\n"},
            {1,
             [&system] {
                 // After the chip's set-up and the request's first frame.
                 system.usb.unplugAfterTransfers = static_cast<int>(system.usb.transferCount) + 3;
             },
             request("status_get", 2).dump() + "\n"},
            {2,
             [&system, &opensBefore] {
                 opensBefore = system.usb.opens;
                 system.usb.unplugged = false;
                 system.usb.unplugAfterTransfers = -1;
             },
             request("status_get", 3).dump() + "\n"},
        },
        [&counted] { return counted.lines(); });
    std::istream in(&script);
    RunEnvironment env{in, out, system.bridge};
    env.err = &err;
    const char* argv[] = {"srx-cmd-line", "-json-session", nullptr};
    EXPECT_EQ(runProgram(2, argv, env), 0);
    const std::vector<std::string> lines = sim::outputLines(counted.text());
    ASSERT_EQ(lines.size(), 3u) << counted.text() << err.str();
    EXPECT_EQ(json::parse(lines[0])["success"], true);
    const json lost = json::parse(lines[1]);
    EXPECT_EQ(lost["id"], 2);
    EXPECT_EQ(lost["reason"], "bridge-lost") << lost;
    EXPECT_EQ(json::parse(lines[2])["success"], true) << lines[2];
    EXPECT_GT(system.usb.opens, opensBefore);
}

}  // namespace
}  // namespace srx
