// The walk test (-walktest node seconds) against the simulated controller, with people scheduled
// in front of its sensors: a walk detected, none, an alarm held from before, a controller that
// does not answer; and the JSON "sensor_test", which keeps its 30 reads whatever happens later.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using sim::Fault;
using Movement = sim::SimulatedController::Movement;

const std::string kSuccess = "Operation succedeed!\n\n";
const std::string kFailure = "Operation failed!\n\n";

// The lines the test printed as its own (no log lines), in order.
std::vector<std::string> printed(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : sim::outputLines(out)) {
        std::string text = line;
        if (!text.empty() && text[0] == '\r') {
            text.erase(0, 1);
        }
        if (!text.empty() && text.rfind("[Time ", 0) != 0) {
            lines.push_back(text);
        }
    }
    return lines;
}

// "3.1 s: sensor 2 MOVEMENT" -> 3.1 and "sensor 2 MOVEMENT".
bool change(const std::string& line, double& seconds, std::string& what) {
    const size_t colon = line.find(" s: ");
    if (colon == std::string::npos || line.find_first_not_of("0123456789.") != colon) {
        return false;
    }
    seconds = std::stod(line.substr(0, colon));
    what = line.substr(colon + 4);
    return true;
}

struct Changes {
    std::vector<double> at;
    std::vector<std::string> what;
};

Changes changesIn(const std::string& out) {
    Changes c;
    for (const std::string& line : printed(out)) {
        double seconds = 0;
        std::string what;
        if (change(line, seconds, what)) {
            c.at.push_back(seconds);
            c.what.push_back(what);
        }
    }
    return c;
}

// The run's "Reason:" line, or empty when it has none.
std::string reasonLine(const std::string& out) {
    for (const std::string& line : sim::logMessages(out)) {
        if (line.rfind("Reason: ", 0) == 0) {
            return line;
        }
    }
    return "";
}

class WalkTest : public ::testing::Test {
  protected:
    void SetUp() override { system.controller.installConfiguration(6, 5); }
    // The people walk on the run's time: scheduled from now.
    void schedule(std::vector<Movement> movements) {
        system.controller.movements = std::move(movements);
        system.controller.movementsStartMs = system.clock.time.nowMs();
    }
    sim::SimulatedSystem system;
};

TEST_F(WalkTest, AWalkThroughTheFieldIsDetectedAndEndsTheTest) {
    schedule({{2, 3000, 1500}});
    const sim::RunResult r = system.run({"-walktest", "2", "30"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::vector<std::string> lines = printed(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "Walk test of sensor 2 for 30 s: walk through its alarm field now");
    const Changes c = changesIn(r.out);
    ASSERT_EQ(c.what, (std::vector<std::string>{"sensor 2 CLEAR", "sensor 2 MOVEMENT"})) << r.out;
    EXPECT_EQ(c.at[0], 0.0);
    // Seen within a poll of the moment the walker entered (reads are 100 ms apart).
    EXPECT_GE(c.at[1], 2.9);
    EXPECT_LE(c.at[1], 3.2);
    char detected[64];
    std::snprintf(detected, sizeof detected, "Sensor 2 detected the walk %.1f s into the test",
                  c.at[1]);
    EXPECT_NE(std::find(lines.begin(), lines.end(), detected), lines.end()) << r.out;
    EXPECT_NE(r.out.find(kSuccess), std::string::npos);
    // Only what changed is shown: the per-request lines stay out without -verbose.
    EXPECT_EQ(r.out.find("Sending command 29"), std::string::npos);
    // It stopped at the detection, with reads no more often than every 100 ms.
    const int reads = system.controller.count(CommandCode::GetAlarmStatus);
    EXPECT_GE(reads, 20);
    EXPECT_LE(reads, 33);

    const sim::RunResult verbose = system.run({"-walktest", "2", "1", "-verbose"});
    EXPECT_NE(verbose.out.find("Sending command 29"), std::string::npos);
}

TEST_F(WalkTest, NoMovementBeforeTheTimeRunsOutFailsTheTest) {
    // Someone walks in front of sensor 3: sensor 2's test does not count it.
    schedule({{3, 1000, 2000}});
    system.controller.alarmWord = 0x20;  // sensor 6 in alarm throughout
    const uint64_t start = system.clock.time.nowMs();
    const sim::RunResult r = system.run({"-walktest", "2", "5"});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_EQ(changesIn(r.out).what, std::vector<std::string>{"sensor 2 CLEAR"}) << r.out;
    const std::vector<std::string> log = sim::logMessages(r.out);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Sensor 2 detected no movement in 5 s: check its position, direction and "
                        "alarm distance against the commissioning report, walk through its alarm "
                        "field, and run the walk test again"),
              log.end())
        << r.out;
    EXPECT_NE(r.out.find(kFailure), std::string::npos);
    // A walk not seen is what the test found, no fault of the program or the link.
    EXPECT_EQ(reasonLine(r.out), "") << r.out;
    // It waited the whole time, and not much longer.
    const uint64_t took = system.clock.time.nowMs() - start;
    EXPECT_GE(took, 5000u);
    EXPECT_LE(took, 5300u);
}

// An alarm from before the test (someone standing there, an alarm held for its restart) is no
// walk: the test waits for the sensor to clear, then for the walk.
TEST_F(WalkTest, AnAlarmHeldFromBeforeCountsOnlyOnceCleared) {
    schedule({{2, 0, 2000}, {2, 4000, 1000}});
    const sim::RunResult r = system.run({"-walktest", "2", "10"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const Changes c = changesIn(r.out);
    ASSERT_EQ(c.what, (std::vector<std::string>{
                          "sensor 2 MOVEMENT, not yet seen clear: waiting for it to clear",
                          "sensor 2 CLEAR", "sensor 2 MOVEMENT"}))
        << r.out;
    EXPECT_GE(c.at[1], 1.9);
    EXPECT_LE(c.at[1], 2.2);
    EXPECT_GE(c.at[2], 3.9);
    EXPECT_LE(c.at[2], 4.2);

    // Held throughout: nothing can be told from it, and the line says what to do.
    system.controller.movements.clear();
    system.controller.alarmWord = 0x02;
    const sim::RunResult held = system.run({"-walktest", "2", "3"});
    EXPECT_EQ(held.exitCode, 3) << held.out;
    EXPECT_EQ(
        changesIn(held.out).what,
        std::vector<std::string>{"sensor 2 MOVEMENT, not yet seen clear: waiting for it to clear"});
    const std::vector<std::string> log = sim::logMessages(held.out);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Sensor 2 reported movement throughout the 3 s, so no walk could be told "
                        "from it: clear its alarm (nobody in its field, a restart if it needs one) "
                        "and run the walk test again"),
              log.end())
        << held.out;
}

TEST_F(WalkTest, AControllerThatStopsAnsweringIsShownAndTheTestGoesOn) {
    // The first read goes unanswered in all three of its attempts, then the controller is back.
    for (int occurrence = 1; occurrence <= 3; ++occurrence) {
        system.controller.addFault(CommandCode::GetAlarmStatus, occurrence, Fault::LostRequest);
    }
    schedule({{1, 4000, 1000}});
    const sim::RunResult r = system.run({"-walktest", "1", "10"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(changesIn(r.out).what,
              (std::vector<std::string>{"no answer from the controller", "sensor 1 CLEAR",
                                        "sensor 1 MOVEMENT"}))
        << r.out;

    // Never an answer: the link's own failure line says what to do.
    system.controller.addFault(CommandCode::GetAlarmStatus, 0, Fault::LostRequest);
    const sim::RunResult silent = system.run({"-walktest", "1", "2"});
    EXPECT_EQ(silent.exitCode, 3);
    EXPECT_EQ(changesIn(silent.out).what,
              std::vector<std::string>{"no answer from the controller"});
    EXPECT_NE(silent.out.find("Operation failed: "), std::string::npos) << silent.out;
    EXPECT_EQ(reasonLine(silent.out), "Reason: no-reply") << silent.out;
}

TEST_F(WalkTest, MockStandsInForNoWalker) {
    const sim::RunResult r = system.run({"-walktest", "1", "10", "-mock"});
    EXPECT_EQ(r.exitCode, 3);
    const std::vector<std::string> log = sim::logMessages(r.out);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "-walktest needs a controller and someone walking: -mock stands in for "
                        "neither (SRX_SIMULATOR can schedule a movement)"),
              log.end())
        << r.out;
    EXPECT_EQ(reasonLine(r.out), "Reason: no-reply") << r.out;
    EXPECT_EQ(system.usb.transferCount, 0u);
}

// Hosts time "sensor_test" as it is: 30 reads back to back, whatever "timeout" says, so a walk
// that comes later is not seen there; the walk test is what sees it.
TEST_F(WalkTest, TheJsonSensorTestKeepsItsThirtyReads) {
    schedule({{2, 3000, 1500}});
    const sim::RunResult r = system.run(
        {"-json-mode"}, R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":30}})");
    EXPECT_EQ(r.out, "{\"click\":false,\"success\":true}\n");
    EXPECT_EQ(system.controller.count(CommandCode::GetAlarmStatus), 30);
}

}  // namespace
}  // namespace srx
