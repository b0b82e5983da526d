// No signal and no file-size limit ends a run half way: for each (signal or limit) and each kind
// of run that changes something or writes a file (a configuration load, a firmware update, a
// save, a recorded run), the run ends as it would have, or stops where nothing is left half done,
// and says what happened. Each case runs in a process of its own with the signal's default
// disposition, so that a signal the program does not deal with kills only that process.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "app/RunFlow.h"
#include "app/SimulatorRun.h"
#include "harness/SimulatedSystem.h"
#include "link/SessionRecording.h"
#include "util/Logger.h"
#include "util/SignalHold.h"

namespace srx {
namespace {

using testing_files::ChildOutcome;
using testing_files::fileExists;
using testing_files::makeFirmwareImage;
using testing_files::readFile;
using testing_files::readText;
using testing_files::runInChild;
using testing_files::TempDir;
using testing_files::writeFile;
using testing_files::writeText;

const std::string kHeld =
    "Stop requested while the controller is being changed: the run ends as soon as the change is "
    "complete, so that nothing is left half done";
const std::string kUpdateWarning =
    "A firmware update is running: stopping now leaves the device in its bootloader. Press "
    "Ctrl-C again to stop anyway";

// What comes during the run.
enum class Disturbance { Counted, Ignored, FileSizeLimit };

struct Row {
    const char* name;
    int signal;  // 0: the file-size limit
    Disturbance kind;
};

// Every signal that would end the program and that it may catch, and the limit.
const Row kRows[] = {
    {"SIGINT", SIGINT, Disturbance::Counted},   {"SIGTERM", SIGTERM, Disturbance::Counted},
    {"SIGQUIT", SIGQUIT, Disturbance::Counted}, {"SIGUSR1", SIGUSR1, Disturbance::Counted},
    {"SIGALRM", SIGALRM, Disturbance::Counted}, {"SIGPROF", SIGPROF, Disturbance::Counted},
    {"SIGRTMIN", 0, Disturbance::Counted},  // filled in at run time: SIGRTMIN is no constant
    {"SIGHUP", SIGHUP, Disturbance::Ignored},   {"SIGPIPE", SIGPIPE, Disturbance::Ignored},
    {"SIGXFSZ", SIGXFSZ, Disturbance::Ignored}, {"file-size limit", 0, Disturbance::FileSizeLimit},
};

// Lets a file of a few hundred bytes be written, not a recording or a saved configuration.
constexpr rlim_t kFileSizeLimit = 1024;

int signalOf(const Row& row) {
    return std::string(row.name) == "SIGRTMIN" ? SIGRTMIN : row.signal;
}

int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

bool said(const sim::RunResult& r, const std::string& part) {
    for (const std::string& line : sim::logMessages(r.out)) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The run with the row's signal at the given moments (none for the limit).
sim::RunResult runDisturbed(sim::SimulatedSystem& system, const Row& row,
                            const std::vector<uint64_t>& moments,
                            const std::vector<std::string>& args,
                            const sim::SessionFiles& files = sim::SessionFiles()) {
    if (row.kind == Disturbance::FileSizeLimit) {
        return sim::runProgramWith(system.bridge, args, "", "", false, files);
    }
    sim::SignalsAt user(system.clock.time, moments, signalOf(row));
    return sim::runProgramWith(system.bridge, args, "", "", false, files);
}

// What each case found wrong, in words; empty when all held.
std::string check(bool holds, const std::string& what, const sim::RunResult& r) {
    return holds ? std::string() : what + "\n--- output:\n" + r.out + "\n--- errors:\n" + r.err;
}

class SignalsAndLimits : public ::testing::TestWithParam<Row> {
  protected:
    ChildOutcome inChild(const std::function<std::string()>& body) {
        return runInChild(
            body, GetParam().kind == Disturbance::FileSizeLimit ? kFileSizeLimit : RLIM_INFINITY);
    }
    static void expectHeld(const ChildOutcome& outcome) {
        EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
        EXPECT_EQ(outcome.said, "");
    }
    TempDir dir;
};

// A configuration load is completed, committed once, and a held signal said once.
TEST_P(SignalsAndLimits, AConfigurationLoadIsCompleted) {
    const Row row = GetParam();
    const std::string file = dir.file("site.json");
    writeText(file, sim::oneSensorConfiguration("site"));
    expectHeld(inChild([&] {
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        const sim::RunResult r = runDisturbed(system, row, {200, 900}, {"-cfg-load", file});
        std::string wrong = check(r.exitCode == 0, "exit status", r);
        wrong += check(r.out.find("Operation succedeed!") != std::string::npos, "no success", r);
        wrong += check(system.controller.count(CommandCode::Commit) == 1, "not committed once", r);
        wrong += check(
            count(sim::logMessages(r.out), kHeld) == (row.kind == Disturbance::Counted ? 1 : 0),
            "the held signal not said once", r);
        return wrong;
    }));
}

// A firmware update goes on after one signal (warned), and the image is programmed whole.
TEST_P(SignalsAndLimits, AFirmwareUpdateGoesOn) {
    const Row row = GetParam();
    const std::vector<uint8_t> image = makeFirmwareImage(20000);
    const std::string path = dir.file("image.bin");
    writeFile(path, image);
    expectHeld(inChild([&] {
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        const sim::RunResult r = runDisturbed(system, row, {3000}, {"-bs", "0", path});
        std::string wrong = check(r.exitCode == 0, "exit status", r);
        wrong += check(system.controller.controllerBootloader.read(0x20000, image.size()) == image,
                       "the image not programmed whole", r);
        wrong += check(count(sim::logMessages(r.out), kUpdateWarning) ==
                           (row.kind == Disturbance::Counted ? 1 : 0),
                       "the warning not said once", r);
        return wrong;
    }));
}

// A save stops at its next request on a signal that asks the run to end, and leaves the older
// file whole, with no temporary file; an ignored signal changes nothing; a write past the limit
// fails as a full disk does, and is said.
TEST_P(SignalsAndLimits, ASaveLeavesNoHalfFile) {
    const Row row = GetParam();
    const std::string file = dir.file("saved.json");
    writeText(file, "the older save");
    expectHeld(inChild([&] {
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        const sim::RunResult r = runDisturbed(system, row, {300}, {"-cfg-save", file});
        std::string wrong = check(dir.entries() == 1, "a temporary file left", r);
        switch (row.kind) {
            case Disturbance::Counted:
                wrong += check(r.exitCode == 3, "exit status", r);
                wrong += check(readText(file) == "the older save", "the older file changed", r);
                wrong += check(said(r, "Stopped by the user: " + file + " was left as it was"),
                               "the stop not said", r);
                wrong += check(!said(r, "Cannot read"), "the stop said as a fault", r);
                break;
            case Disturbance::Ignored:
                wrong += check(r.exitCode == 0, "exit status", r);
                wrong += check(nlohmann::json::accept(readText(file)), "not saved", r);
                break;
            case Disturbance::FileSizeLimit:
                wrong += check(r.exitCode == 3, "exit status", r);
                wrong += check(readText(file) == "the older save", "the older file changed", r);
                wrong += check(said(r, file + " cannot be written: File too large"),
                               "the failed write not said", r);
                break;
        }
        return wrong;
    }));
}

// A recorded run is completed, and its recording holds every request up to the end; a recording
// that meets the limit stops with one line, and the run goes on.
TEST_P(SignalsAndLimits, ARecordedRunIsCompleted) {
    const Row row = GetParam();
    const std::string file = dir.file("site.json");
    writeText(file, sim::oneSensorConfiguration("site"));
    const std::string recording = dir.file("session.jsonl");
    expectHeld(inChild([&] {
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        sim::SessionFiles files;
        files.record = recording;
        const sim::RunResult r = runDisturbed(system, row, {200, 900}, {"-cfg-load", file}, files);
        std::string wrong = check(r.exitCode == 0, "exit status", r);
        wrong += check(system.controller.count(CommandCode::Commit) == 1, "not committed once", r);
        const int lines = [&r] {
            int n = 0;
            for (const std::string& line : sim::logMessages(r.out)) {
                n += line.find(
                         "could not be written (File too large); the run goes on without "
                         "it") != std::string::npos;
            }
            return n;
        }();
        if (row.kind == Disturbance::FileSizeLimit) {
            wrong += check(lines == 1, "the stopped recording not said once", r);
            return wrong;
        }
        Recording read;
        std::string error;
        wrong += check(parseRecording(readText(recording), read, error), "unreadable: " + error, r);
        size_t writes = 0;
        for (const RecordedCall& call : read.calls) {
            writes += call.kind == RecordedCall::Kind::Write ? 1 : 0;
        }
        wrong +=
            check(writes == system.controller.received().size(), "the recording lacks requests", r);
        return wrong;
    }));
}

INSTANTIATE_TEST_SUITE_P(EveryOne, SignalsAndLimits, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// The virtual moment of the first log line that holds part (0 when none): "[Time n] - ...".
uint64_t momentOf(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) {
        return 0;
    }
    const size_t stamp = text.rfind("[Time ", at);
    return stamp == std::string::npos ? 0 : std::stoull(text.substr(stamp + 6));
}

// A host ends a read (SIGTERM or SIGINT): it stops at its next request and the host gets the
// request's usual failure reply within half a second, also from a controller that went silent;
// standard error says why.
TEST(Cancel, AReadEndedByTheHostRepliesWithinHalfASecond) {
    struct Case {
        const char* request;
        int signal;
        bool silent;
        const char* reply;
    };
    for (const Case& c :
         {Case{R"({"cmd":"controller_cfg_get"})", SIGTERM, false,
               R"({"error_code":"get-configuration-error","success":false})"},
          Case{R"({"cmd":"controller_cfg_get"})", SIGTERM, true,
               R"({"error_code":"get-configuration-error","success":false})"},
          Case{R"({"cmd":"controller_info_get"})", SIGINT, false, R"({"success":false})"},
          Case{R"({"cmd":"status_get"})", SIGINT, true, R"({"success":false})"}}) {
        SCOPED_TRACE(std::string(c.request) + (c.silent ? " silent" : ""));
        const ChildOutcome outcome = runInChild([&c] {
            sim::SimulatedSystem system;
            system.controller.installConfiguration(6, 5);
            if (c.silent) {
                system.controller.silentFrom = 1;
            }
            const uint64_t start = system.clock.time.nowMs();
            constexpr uint64_t kSignalAtMs = 100;
            sim::RunResult r;
            {
                sim::SignalsAt host(system.clock.time, {kSignalAtMs}, c.signal);
                r = system.run({"-json-mode"}, c.request);
            }
            const uint64_t ended = system.clock.time.nowMs() - start;
            std::string wrong = check(r.exitCode == 0, "exit status", r);
            wrong += check(r.out == std::string(c.reply) + "\n", "not the usual failure", r);
            wrong += check(ended <= kSignalAtMs + 500,
                           "replied " + std::to_string(ended - kSignalAtMs) + " ms after", r);
            wrong += check(r.err.find("Stopped by the user before the action completed; nothing "
                                      "was changed") != std::string::npos,
                           "the stop not said", r);
            return wrong;
        });
        EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
        EXPECT_EQ(outcome.said, "");
    }
}

void (*dispositionOf(int signal))(int) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

// What each kind of hold takes in, and that it puts everything back: a change ignores SIGHUP,
// SIGPIPE and SIGXFSZ; a read a host may end takes only SIGINT and SIGTERM, so that a host that
// closes standard output ends it with SIGPIPE as before.
TEST(SignalHold, TakesInWhatItsKindSaysAndPutsItBack) {
    // The program's own faults keep whatever handles them (a sanitizer's handler, in its build).
    const std::vector<int> faults = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
    std::vector<void (*)(int)> faultHandlers;
    for (int s : faults) {
        faultHandlers.push_back(dispositionOf(s));
    }
    {
        const SignalHold change(HeldSignals::Every);
        for (int s : SignalHold::counted(HeldSignals::Every)) {
            EXPECT_NE(dispositionOf(s), SIG_DFL) << s;
            EXPECT_NE(dispositionOf(s), SIG_IGN) << s;
        }
        for (int s : {SIGHUP, SIGPIPE, SIGXFSZ}) {
            EXPECT_EQ(dispositionOf(s), SIG_IGN) << s;
        }
        for (size_t i = 0; i < faults.size(); ++i) {
            EXPECT_EQ(dispositionOf(faults[i]), faultHandlers[i]) << faults[i];
        }
    }
    {
        const SignalHold read(HeldSignals::InterruptAndTerminate);
        EXPECT_NE(dispositionOf(SIGINT), SIG_DFL);
        EXPECT_NE(dispositionOf(SIGTERM), SIG_DFL);
        for (int s : {SIGPIPE, SIGHUP, SIGQUIT}) {
            EXPECT_EQ(dispositionOf(s), SIG_DFL) << s;
        }
    }
    for (int s : SignalHold::counted(HeldSignals::Every)) {
        EXPECT_EQ(dispositionOf(s), SIG_DFL) << s;
    }
    EXPECT_EQ(dispositionOf(SIGPIPE), SIG_DFL);
}

// While one counted signal is counted, every other one the hold counts is blocked: a second one
// cannot come between the read and the write of the count, and two different signals count as
// two.
TEST(SignalHold, EachSignalBlocksTheOthersWhileItIsCounted) {
    for (HeldSignals kind : {HeldSignals::Every, HeldSignals::InterruptAndTerminate}) {
        const SignalHold hold(kind);
        const std::vector<int> counted = SignalHold::counted(kind);
        for (int s : counted) {
            struct sigaction now {};
            sigaction(s, nullptr, &now);
            for (int other : counted) {
                EXPECT_EQ(sigismember(&now.sa_mask, other), 1) << s << " leaves " << other;
            }
        }
        std::raise(SIGINT);
        std::raise(SIGTERM);
        std::raise(SIGINT);
        EXPECT_EQ(hold.received(), 3);
    }
}

bool readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

// The simulator's save holds every signal inside a run's hold: what came then counts for the
// run's hold too (and wakes its pauses), and the run's handlers are back after it.
TEST(SignalHold, AHoldInsideAnotherLeavesItWhatItCounted) {
    const SignalHold outer(HeldSignals::InterruptAndTerminate);
    std::raise(SIGTERM);
    EXPECT_EQ(outer.received(), 1);
    char drained[16];
    while (read(outer.wakeDescriptor(), drained, sizeof drained) > 0) {
    }
    {
        const SignalHold inner(HeldSignals::Every);
        EXPECT_EQ(inner.received(), 0);
        std::raise(SIGQUIT);
        std::raise(SIGINT);
        EXPECT_EQ(inner.received(), 2);
        EXPECT_TRUE(readable(inner.wakeDescriptor()));
        EXPECT_FALSE(readable(outer.wakeDescriptor()));
    }
    EXPECT_EQ(outer.received(), 3);
    EXPECT_TRUE(readable(outer.wakeDescriptor()));
    EXPECT_NE(dispositionOf(SIGINT), SIG_DFL);
    EXPECT_EQ(dispositionOf(SIGQUIT), SIG_DFL);
    std::raise(SIGINT);
    EXPECT_EQ(outer.received(), 4);
}

// Standard output that receives a signal with the first text holding marker: the moment a
// reply is being written.
class SignalledOutput : public std::stringbuf {
  public:
    SignalledOutput(std::string marker, int signal) : marker_(std::move(marker)), signal_(signal) {}

  protected:
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        if (!raised_ &&
            std::string(text, static_cast<size_t>(n)).find(marker_) != std::string::npos) {
            raised_ = true;
            std::raise(signal_);
        }
        return std::stringbuf::xsputn(text, n);
    }

  private:
    std::string marker_;
    int signal_;
    bool raised_ = false;
};

// After the change, up to its reply: a signal while what stands for the controller keeps the
// change, or while the reply is written, ends nothing; the run ends with its whole reply. Each
// case runs in a process of its own with the signals' default dispositions.
TEST(AfterTheChange, ASignalBeforeOrDuringTheReplyEndsNothing) {
    TempDir dir;
    const std::string file = dir.file("site.json");
    writeText(file, sim::oneSensorConfiguration("site"));
    const std::string request =
        R"({"cmd":"controller_cfg_set","params":)" + sim::oneSensorConfiguration("site") + "}";
    struct Case {
        const char* name;
        bool json;
        bool duringReply;  // else: while the state is kept, just before the reply
        int signal;
        bool commits;
    };
    const Case cases[] = {
        {"-cfg-load, SIGTERM before the reply", false, false, SIGTERM, true},
        {"-cfg-load, SIGINT while the reply is written", false, true, SIGINT, true},
        {"controller_cfg_set, SIGTERM before the reply", true, false, SIGTERM, true},
        {"controller_cfg_set, SIGTERM while the reply is written", true, true, SIGTERM, true},
        {"status_get, SIGTERM while the reply is written", true, true, SIGTERM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildOutcome outcome = runInChild([&] {
            sim::SimulatedSystem system;
            system.controller.installConfiguration(2, 5);
            const std::string marker = c.json ? "{\"" : "Operation succedeed!";
            SignalledOutput output(c.duringReply ? marker : std::string("\x01"), c.signal);
            std::ostream out(&output);
            std::istringstream in(!c.json     ? std::string()
                                  : c.commits ? request
                                              : std::string(R"({"cmd":"status_get"})"));
            std::ostringstream err;
            RunEnvironment env{in, out, system.bridge};
            env.err = &err;
            int kept = 0;
            if (!c.duringReply) {
                env.beforeReply = [&] {
                    std::raise(c.signal);
                    ++kept;
                    return true;
                };
            }
            std::vector<const char*> argv = {"srx-cmd-line"};
            if (c.json) {
                argv.push_back("-json-mode");
            } else {
                argv.push_back("-cfg-load");
                argv.push_back(file.c_str());
            }
            const int exitCode = runProgram(static_cast<int>(argv.size()), argv.data(), env);
            Logger::instance().reset();
            const sim::RunResult r{exitCode, output.str(), err.str()};
            std::string wrong = check(exitCode == 0, "exit status", r);
            wrong += check(r.out.find(c.json ? "\"success\":true}\n" : "Operation succedeed!") !=
                               std::string::npos,
                           "no whole reply of success", r);
            wrong += check(c.duringReply || kept == 1, "the state not kept once", r);
            wrong += check(system.controller.count(CommandCode::Commit) == (c.commits ? 1 : 0),
                           "not committed as asked", r);
            return wrong;
        });
        EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
        EXPECT_EQ(outcome.said, "");
    }
}

// Under the simulator, a signal while the reply of a change is written leaves the change in the
// state file and the reply whole.
TEST(AfterTheChange, TheSimulatorKeepsTheChangeAndTheReplyIsWhole) {
    TempDir dir;
    const std::string state = dir.file("state.json");
    const std::string request =
        R"({"cmd":"controller_cfg_set","params":)" + sim::oneSensorConfiguration("kept") + "}";
    const ChildOutcome outcome = runInChild([&] {
        sim::ScopedVirtualClock clock;
        SignalledOutput output("{\"", SIGTERM);
        std::ostream out(&output);
        std::istringstream in(request);
        std::ostringstream err;
        const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
        const int exitCode = runWithSimulator(state, 2, argv, in, out, err);
        Logger::instance().reset();
        const sim::RunResult r{exitCode, output.str(), err.str()};
        std::string wrong = check(exitCode == 0, "exit status", r);
        wrong += check(r.out.find("\"success\":true}\n") != std::string::npos, "no whole reply", r);
        wrong += check(readText(state).find("\"name\": \"kept\"") != std::string::npos,
                       "the commit not in the state file", r);
        return wrong;
    });
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
    EXPECT_EQ(outcome.said, "");
}

// Before the action begins (the connection's retries, the session's requests) a host's signal
// ends the run at once with its reply, a change included: nothing was changed yet.
TEST(Cancel, BeforeTheActionBeginsTheRunEndsWithItsReply) {
    struct Case {
        const char* request;
        int signal;
    };
    for (const Case& c : {Case{R"({"cmd":"controller_cfg_get"})", SIGTERM},
                          Case{R"({"cmd":"factory_reset"})", SIGINT},
                          Case{R"({"cmd":"controller_cfg_get","password":"p-1"})", SIGTERM}}) {
        SCOPED_TRACE(c.request);
        const ChildOutcome outcome = runInChild([&c] {
            sim::SimulatedSystem system;
            system.controller.installConfiguration(2, 5);
            const bool session = std::string(c.request).find("password") != std::string::npos;
            if (session) {
                system.controller.passwordDefined = true;
                system.controller.password = "p-1";
                system.controller.silentFrom = 1;  // the session's requests go unanswered
            } else {
                system.usb.openResult = kUsbErrorBusy;  // the connection is tried again
            }
            const uint64_t start = system.clock.time.nowMs();
            sim::RunResult r;
            {
                sim::SignalsAt host(system.clock.time, {200}, c.signal);
                r = system.run({"-json-mode"}, c.request);
            }
            const uint64_t ended = system.clock.time.nowMs() - start;
            std::string wrong = check(r.exitCode == 0, "exit status", r);
            wrong += check(r.out == "{\"success\":false}\n", "not a failure reply", r);
            wrong += check(ended <= 700, "replied after " + std::to_string(ended) + " ms", r);
            wrong += check(r.err.find("Stopped by the user before the action began; nothing was "
                                      "changed") != std::string::npos,
                           "the stop not said", r);
            wrong += check(r.err.find("Connection failed!") == std::string::npos &&
                               r.err.find("Authentication failed!") == std::string::npos,
                           "the stop said as a fault", r);
            wrong += check(system.controller.count(CommandCode::SetDefaults) == 0, "changed", r);
            return wrong;
        });
        EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
        EXPECT_EQ(outcome.said, "");
    }
}

// A held signal is said as it comes, in the middle of a long pause too (the commit's second after
// its request): within 0.1 s, not at the next request.
TEST(SaidAtOnce, AHeldSignalIsSaidWithinATenthOfASecond) {
    TempDir dir;
    const std::string file = dir.file("site.json");
    writeText(file, sim::oneSensorConfiguration("site"));
    for (uint64_t moment : {100u, 777u, 1500u, 2600u}) {
        SCOPED_TRACE(moment);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        const uint64_t start = system.clock.time.nowMs();
        sim::RunResult r;
        {
            sim::SignalsAt user(system.clock.time, {moment});
            r = system.run({"-cfg-load", file});
        }
        const uint64_t saidAt = momentOf(r.out, kHeld);
        ASSERT_NE(saidAt, 0u) << r.out;
        EXPECT_GE(saidAt, start + moment);
        EXPECT_LE(saidAt, start + moment + 100);
    }
}

}  // namespace
}  // namespace srx
