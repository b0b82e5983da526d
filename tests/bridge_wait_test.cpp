// "wait_ms" and -wait: a bridge another program holds is waited for, its claim tried again at
// most every 50 ms, before the run fails with it busy; the wait takes the virtual clock, so that
// these cases cost no real time.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "app/CommandLine.h"
#include "harness/SimulatedSystem.h"
#include "link/Frame.h"

namespace srx {
namespace {

using testing_files::ChildOutcome;
using testing_files::runInChild;

// The whole of standard output in JSON mode, final newline included, because the cases compare it
// for equality. The id in it is the request's own, so a request checked against this text has to
// carry "id":1.
constexpr char kBusyReply[] =
    R"({"error_code":"connection-error","id":1,"reason":"bridge-busy","success":false})"
    "\n";

// A bridge another program holds until freeAfterMs have passed on the system's clock (never when
// negative); each open is noted with its moment.
struct HeldBridge {
    // The hook installed here holds a pointer to this object, so the object has to stay where it
    // was built and outlive each run that may open the bridge. Times are counted from
    // construction: it belongs directly before the run, after anything that moves the clock.
    explicit HeldBridge(sim::SimulatedSystem& system, int64_t freeAfterMs)
        : system(system), start(system.clock.time.nowMs()) {
        system.controller.installConfiguration(2, 5);
        system.usb.openResult = kUsbErrorBusy;
        // The hook runs before the open takes its result, so clearing openResult here lets that
        // same try succeed. With freeAfterMs 1200, a try at 1150 is still busy and one at 1200
        // gets the bridge. The member is reached through this-> because plain system would name
        // the constructor's parameter, which is not captured.
        system.usb.beforeOpen = [this, freeAfterMs] {
            const uint64_t now = this->system.clock.time.nowMs() - start;
            opens.push_back(now);
            if (freeAfterMs >= 0 && now >= static_cast<uint64_t>(freeAfterMs)) {
                this->system.usb.openResult = 0;
            }
        };
    }
    uint64_t elapsed() const { return system.clock.time.nowMs() - start; }
    // The shortest time between two tries of the claim.
    uint64_t closestTries() const {
        // With fewer than two tries there is no gap to measure and this stays at the largest
        // value, which passes any "at least 50" check. A case that relies on the spacing should
        // therefore also check how many tries there were.
        uint64_t closest = UINT64_MAX;
        for (size_t i = 1; i < opens.size(); ++i) {
            closest = std::min(closest, opens[i] - opens[i - 1]);
        }
        return closest;
    }
    sim::SimulatedSystem& system;
    uint64_t start;
    std::vector<uint64_t> opens;
};

// The bridge comes free at 1200 ms, well inside the 5000 ms allowed, so the run has to go on to a
// normal reply, with the request reaching the controller exactly once however many tries the claim
// took.
TEST(BridgeWait, ABridgeFreedWithinTheWaitIsUsed) {
    sim::SimulatedSystem system;
    HeldBridge held(system, 1200);
    const sim::RunResult r =
        system.run({"-json-mode"}, R"({"cmd":"status_get","id":1,"wait_ms":5000})");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(R"("success":true)"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(system.controller.count(CommandCode::GetSystemStatus), 1);
    // Taken at the first try after it was let go, and never tried more often than every 50 ms.
    ASSERT_FALSE(held.opens.empty());
    EXPECT_GE(held.opens.back(), 1200u);
    // One 50 ms step after the release is the limit: a first success at 1250 or later would mean
    // that a try had been missed.
    EXPECT_LT(held.opens.back(), 1250u);
    EXPECT_GE(held.closestTries(), 50u);
    // Tries at 0, 50, ... 1200 make 1200 / 50 + 1 = 25; the bound of 26 leaves room for one more.
    EXPECT_LE(held.opens.size(), 1200u / 50 + 2);
}

// The bridge is never let go, so only the end of the wait can stop the run. The lengths include
// 60000, the longest wait accepted, and 200, which is shorter than the usual three attempts take.
TEST(BridgeWait, ABridgeHeldBeyondTheWaitIsBusyOnceItHasPassed) {
    for (const int waitMs : {200, 2000, 60000}) {
        SCOPED_TRACE(waitMs);
        sim::SimulatedSystem system;
        HeldBridge held(system, -1);
        const sim::RunResult r =
            system.run({"-json-mode"},
                       R"({"cmd":"status_get","id":1,"wait_ms":)" + std::to_string(waitMs) + "}");
        // In JSON mode a busy bridge is told by the reply, and the exit code stays 0; the same
        // failure on the command line exits with 3.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, kBusyReply);
        EXPECT_GE(held.elapsed(), static_cast<uint64_t>(waitMs));
        // The run may overshoot by two retry steps of 50 ms, but not by another round of attempts.
        EXPECT_LE(held.elapsed(), static_cast<uint64_t>(waitMs) + 100);
        EXPECT_GE(held.closestTries(), 50u);
        EXPECT_NE(r.err.find("The CP2130 bridge is busy"), std::string::npos) << r.err;
        EXPECT_EQ(system.controller.count(CommandCode::GetSystemStatus), 0);
    }
}

// 0, absent, and a command line without -wait: the three attempts 500 ms apart as before; -wait
// on the command line waits as the request's member does, and the request's member replaces it.
TEST(BridgeWait, NoWaitIsTheUsualThreeAttemptsAndTheRequestsWaitReplacesTheSwitch) {
    struct Case {
        std::vector<std::string> args;
        std::string request;
        size_t opens;      // tries of the claim
        uint64_t endedMs;  // when the run gave up
    };
    // With a wait, tries fall every 50 ms with both ends included: 3000 / 50 + 1 = 61 and 1000 /
    // 50 + 1 = 21. Without one, three attempts at 500 ms each end at 1500. The two requests sent
    // with -wait 3000 show that an absent member keeps the switch's value while an explicit 0
    // turns the wait off. 1000.0 counts as a whole number.
    const std::vector<Case> cases = {
        {{"-json-mode"}, R"({"cmd":"status_get","id":1})", 3, 1500},
        {{"-json-mode"}, R"({"cmd":"status_get","id":1,"wait_ms":0})", 3, 1500},
        {{"-json-mode", "-wait", "0"}, R"({"cmd":"status_get","id":1})", 3, 1500},
        {{"-json-mode", "-wait", "3000"}, R"({"cmd":"status_get","id":1})", 61, 3000},
        {{"-json-mode", "-wait", "3000"}, R"({"cmd":"status_get","id":1,"wait_ms":0})", 3, 1500},
        {{"-json-mode"}, R"({"cmd":"status_get","id":1,"wait_ms":1000.0})", 21, 1000},
    };
    for (const Case& c : cases) {
        // A case has either one argument or three, so more than one means that args[2], the value
        // of -wait, exists.
        SCOPED_TRACE(c.request + (c.args.size() > 1 ? " -wait " + c.args[2] : ""));
        sim::SimulatedSystem system;
        HeldBridge held(system, -1);
        const sim::RunResult r = system.run(c.args, c.request);
        EXPECT_EQ(r.out, kBusyReply);
        // Exact counts and times can be asked for because the virtual clock moves only as the run
        // and simulator advance it, not with the load on the machine.
        EXPECT_EQ(held.opens.size(), c.opens);
        EXPECT_EQ(held.elapsed(), c.endedMs);
    }
    // On the command line too.
    sim::SimulatedSystem system;
    HeldBridge held(system, 700);
    const sim::RunResult r = system.run({"-wait", "2000", "-g", "1"});
    // Matched letter for letter as the program prints it, so this text and the program's have to
    // change together.
    EXPECT_NE(r.out.find("Operation succedeed!"), std::string::npos) << r.out << r.err;
}

// The search resumes one character after each match, so overlapping matches count separately: "aa"
// is found twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A wait tries the claim every 50 ms but says so once: the busy bridge and how long the run
// waits, and the failure only when the wait ends with the bridge still busy.
TEST(BridgeWait, TheWaitIsSaidOnceAndTheFailureOnlyWhenItEndsBusy) {
    struct Case {
        int64_t freeAfterMs;  // never when negative
        bool succeeds;
    };
    for (const Case& c : {Case{1500, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.freeAfterMs);
        sim::SimulatedSystem system;
        HeldBridge held(system, c.freeAfterMs);
        const sim::RunResult r = system.run({"-wait", "3000", "-g", "1"});
        // Makes sure the run really tried many times, since "said once" would prove little after a
        // try or two. A release at 1500 allows about 31 tries, and the full 3000 ms about 61.
        EXPECT_GT(held.opens.size(), 20u);
        EXPECT_EQ(occurrences(r.out, "Connecting to CP2130"), 1) << r.out;
        EXPECT_EQ(occurrences(r.out,
                              "The CP2130 bridge is busy (another program has claimed it): "
                              "waiting up to 3000 ms for it"),
                  1)
            << r.out;
        // The semicolon after "claimed it" sets the failure apart from the waiting line, which has
        // a closing bracket there; a shorter text would count both.
        EXPECT_EQ(occurrences(r.out,
                              "another program has claimed it; end that program and run "
                              "again"),
                  c.succeeds ? 0 : 1)
            << r.out;
        EXPECT_EQ(r.out.find("Operation succedeed!") != std::string::npos, c.succeeds) << r.out;
        EXPECT_EQ(r.exitCode, c.succeeds ? 0 : 3) << r.out;
    }
}

// Two kinds of refusal are told apart. A JSON number that is negative, fractional or above 60000
// gives "value-refused"; a string, a boolean or null gives "not-understood". So null is not taken
// as an absent member, and 1e9 is read as a number and then found too large.
TEST(BridgeWait, AWaitThatIsNoWholeNumberWithinAMinuteIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* wait;
        const char* reason;
    };
    for (const Case& c : {Case{"2.5", "value-refused"}, Case{"-1", "value-refused"},
                          Case{"60001", "value-refused"}, Case{"1e9", "value-refused"},
                          Case{"-0.5", "value-refused"}, Case{"\"100\"", "not-understood"},
                          Case{"true", "not-understood"}, Case{"null", "not-understood"}}) {
        SCOPED_TRACE(c.wait);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        const sim::RunResult r = system.run(
            {"-json-mode"}, std::string(R"({"cmd":"status_get","id":1,"wait_ms":)") + c.wait + "}");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, std::string(R"({"error_code":"unknown-command","id":1,"reason":")") +
                             c.reason + R"(","success":false})" + "\n");
        EXPECT_NE(r.err.find("\"wait_ms\""), std::string::npos) << r.err;
        // The bridge was free to open here, so no opens at all shows that the request was refused
        // before the link was tried.
        EXPECT_EQ(system.usb.opens, 0);
    }
    // The edges are taken.
    for (const char* wait : {"0", "60000", "5.0"}) {
        SCOPED_TRACE(wait);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        const sim::RunResult r = system.run(
            {"-json-mode"}, std::string(R"({"cmd":"status_get","id":1,"wait_ms":)") + wait + "}");
        EXPECT_NE(r.out.find(R"("success":true)"), std::string::npos) << r.out << r.err;
    }
}

// The parser is called directly, without a simulated system. The value after -wait is taken as its
// value even when it looks like a switch, so "-json-mode" is refused as a time and does not turn
// on JSON mode. Signs, units and fractions are refused, though the JSON member takes 5.0; leading
// zeros are allowed, "00050" being 50.
TEST(BridgeWait, TheSwitchTakesWholeMillisecondsWithinAMinute) {
    for (const char* refused : {"", "60001", "1.5", "-5", "+5", "5ms", "100000", "-json-mode"}) {
        SCOPED_TRACE(refused);
        CommandLineOptions options;
        std::ostringstream out;
        const char* argv[] = {"srx-cmd-line", "-g", "1", "-wait", refused};
        EXPECT_FALSE(parseCommandLine(5, argv, options, out));
        EXPECT_NE(out.str().find("-wait takes a time in milliseconds from 0 to 60000"),
                  std::string::npos)
            << out.str();
    }
    CommandLineOptions missing;
    std::ostringstream out;
    const char* argv[] = {"srx-cmd-line", "-g", "1", "-wait"};
    // The count of 4 ends the arguments at -wait itself, so the parser has to notice that no value
    // follows and must not read past the end.
    EXPECT_FALSE(parseCommandLine(4, argv, missing, out));
    EXPECT_NE(out.str().find("none given"), std::string::npos) << out.str();
    for (const char* taken : {"0", "60000", "00050"}) {
        CommandLineOptions options;
        std::ostringstream said;
        const char* args[] = {"srx-cmd-line", "-wait", taken, "-g", "1"};
        EXPECT_TRUE(parseCommandLine(5, args, options, said)) << said.str();
        EXPECT_EQ(options.waitMs, static_cast<uint32_t>(std::stoul(taken)));
    }
}

// A signal while the run waits ends it at once, before its action: "cancelled", nothing sent, a
// change included.
TEST(BridgeWait, ASignalDuringTheWaitEndsTheRunBeforeItsAction) {
    // Each pair runs in a child process, so that a signal which is not handled ends the child and
    // not the test program. status_get stands for a reading and factory_reset for a change.
    for (const int signal : {SIGINT, SIGTERM}) {
        for (const char* cmd : {"status_get", "factory_reset"}) {
            SCOPED_TRACE(std::string(cmd) + " " + std::to_string(signal));
            const ChildOutcome outcome = runInChild(
                [&] {
                    sim::SimulatedSystem system;
                    HeldBridge held(system, -1);
                    sim::RunResult r;
                    {
                        // The inner block ends the signal source's life with the run, before the
                        // results are examined. The bridge is never freed and the wait is 30000
                        // ms, so an end near 700 can only come from the signal.
                        sim::SignalsAt host(system.clock.time, {700}, signal);
                        r = system.run({"-json-mode"}, std::string(R"({"cmd":")") + cmd +
                                                           R"(","id":1,"wait_ms":30000})");
                    }
                    // Findings are collected as text and returned, because a failed expectation
                    // inside the child would not be counted by the parent. An empty string means
                    // that all held.
                    std::string wrong;
                    if (r.exitCode != 0 ||
                        r.out.find(R"("id":1,"reason":"cancelled","success":false})") ==
                            std::string::npos) {
                        wrong += "not a cancelled reply: " + r.out + r.err;
                    }
                    if (held.elapsed() < 700 || held.elapsed() > 800) {
                        wrong += "ended after " + std::to_string(held.elapsed()) + " ms";
                    }
                    if (system.controller.count(CommandCode::SetDefaults) != 0 ||
                        system.controller.count(CommandCode::GetSystemStatus) != 0) {
                        wrong += "sent";
                    }
                    if (r.err.find("Stopped by the user before the action began; nothing was "
                                   "changed") == std::string::npos) {
                        wrong += "the stop not said: " + r.err;
                    }
                    return wrong;
                },
                RLIM_INFINITY, 60);
            EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
            EXPECT_EQ(outcome.said, "");
        }
    }
}

}  // namespace
}  // namespace srx
