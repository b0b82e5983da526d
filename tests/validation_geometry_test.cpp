/*
 * Runs the link's validation readout against a simulated controller, and its barrier calculation
 * and the circle helpers on plain numbers. The readout tests load distances, alarm bits or a fault
 * into the controller before calling the link, then check the result, the printed or filled
 * output, the log and the number of requests. The barrier tests follow the search through its log
 * lines. gtest builds a new fixture for each test, so no controller state carries over.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "commands/GeometricalUtilities.h"

namespace srx {
namespace {

using sim::Fault;

class ValidationReadoutTest : public ConnectedLinkFixture {
  protected:
    void SetUp() override {
        ConnectedLinkFixture::SetUp();
        // Set after the base set-up so that nothing there can overwrite them; 0 and 65535 are the
        // ends of the 16-bit range.
        controller.validationDistances = {100, 2000, 65535, 0, 7, 1601};
    }
};

// Bit n-1 belongs to sensor n: 0x21 has bits 0 and 5 set, so sensors 1 and 6 show MOVEMENT and the
// controller line follows. 0xC0 sets only bits 6 and 7, which belong to no sensor, so the
// controller must stay CLEAR although the byte is not zero.
TEST_F(ValidationReadoutTest, AlarmSummaryPrintsControllerAndSensorLines) {
    struct Case {
        uint8_t bits;
        std::string expected;
    };
    for (const Case& c :
         {Case{0x00,
               "Controller: CLEAR\nSensor 1: CLEAR,100\nSensor 2: CLEAR,2000\nSensor 3: "
               "CLEAR,65535\nSensor 4: CLEAR,0\nSensor 5: CLEAR,7\nSensor 6: CLEAR,1601\n"},
          Case{0x21,
               "Controller: MOVEMENT\nSensor 1: MOVEMENT,100\nSensor 2: CLEAR,2000\nSensor 3: "
               "CLEAR,65535\nSensor 4: CLEAR,0\nSensor 5: CLEAR,7\nSensor 6: MOVEMENT,1601\n"},
          Case{0xC0,
               "Controller: CLEAR\nSensor 1: CLEAR,100\nSensor 2: CLEAR,2000\nSensor 3: "
               "CLEAR,65535\nSensor 4: CLEAR,0\nSensor 5: CLEAR,7\nSensor 6: CLEAR,1601\n"}}) {
        controller.detectionBits = c.bits;
        std::ostringstream out;
        EXPECT_TRUE(link.readAlarmSummary(3, out));
        EXPECT_EQ(out.str(), c.expected) << static_cast<int>(c.bits);
    }
}

TEST_F(ValidationReadoutTest, SilentControllerPrintsNothingAfterThreeAttempts) {
    controller.setPersistentFault(Fault::NoReply);
    std::ostringstream out;
    EXPECT_FALSE(link.readAlarmSummary(3, out));
    EXPECT_EQ(out.str(), "");
    // Counted before readDistances runs, so these three requests are readAlarmSummary's alone.
    EXPECT_EQ(controller.count(CommandCode::ValidationReadout), 3);
    EXPECT_FALSE(link.readDistances(3));
    EXPECT_FALSE(logged("Var validation ok"));
}

TEST_F(ValidationReadoutTest, DistancesLineHasTabsAndTheDetectionBits) {
    controller.detectionBits = 0x05;
    ASSERT_TRUE(link.readDistances(3));
    EXPECT_TRUE(logged("Var validation ok"));
    EXPECT_TRUE(
        logged("Distance: \t 100 \t 2000 \t 65535 \t 0 \t 7 \t 1601 Status: \t 1 \t 0 "
               "\t 1 \t 0 \t 0 \t 0"));
    // Each request: 10 ms before, 100 ms after, then the read.
    EXPECT_EQ(controller.received()[0].atMs, 1000u + 10);
}

TEST_F(ValidationReadoutTest, ReadValidationAppendsSixEntries) {
    controller.detectionBits = 0x02;
    std::vector<ValidationReading> readings(1);  // appended to, not replaced
    ASSERT_TRUE(link.readValidation(readings));
    // One entry was there already and six are added, which leaves sensor n at index n.
    ASSERT_EQ(readings.size(), 7u);
    EXPECT_EQ(readings[1].id, 1u);
    EXPECT_EQ(readings[2].distance, 2000u);
    EXPECT_TRUE(readings[2].alarm);
    EXPECT_FALSE(readings[3].alarm);
    EXPECT_EQ(readings[6].id, 6u);
}

TEST_F(ValidationReadoutTest, StaleSequenceFailsReadValidationWithoutASecondAttempt) {
    // One queued fault would let a retry succeed, so the failure and the count of 1 show a single
    // attempt.
    controller.queueFault(Fault::StaleSequence);
    std::vector<ValidationReading> readings;
    EXPECT_FALSE(link.readValidation(readings));
    EXPECT_TRUE(readings.empty());
    EXPECT_EQ(controller.count(CommandCode::ValidationReadout), 1);
    // The value at payload offset 1: its last two bytes are the first distance (100).
    EXPECT_TRUE(logged("Var validation NOT ok 100")) << log.text();
}

// A case without lines is one that logs none.
struct GeometryCase {
    uint32_t sensors;
    uint32_t length;
    uint32_t depth;
    uint32_t range;
    std::string firstLine;
    std::string lastLine;
};

class BarrierGeometry : public LinkFixture, public ::testing::WithParamInterface<GeometryCase> {};

// In each log line the fourth number is the first times the third: 1000 × 4 = 4000, then 1400 × 3
// = 4200. The returned range is the second number of the last line, 2119.
TEST_P(BarrierGeometry, FindsTheWorkedRange) {
    const GeometryCase& c = GetParam();
    EXPECT_EQ(link.computeBarrierGeometry(c.sensors, c.length, c.depth), c.range);
    const std::vector<std::string> all = lines();
    if (c.firstLine.empty()) {
        EXPECT_TRUE(all.empty()) << log.text();
    } else {
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front(), c.firstLine);
        EXPECT_EQ(all.back(), c.lastLine);
    }
    EXPECT_EQ(bridge.writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Worked, BarrierGeometry,
                         ::testing::Values(GeometryCase{4, 4000, 2000, 2119, "1000, 2062, 4, 4000",
                                                        "1400, 2119, 3, 4200"},
                                           GeometryCase{2, 2000, 1000, 0, "", ""},
                                           GeometryCase{3, 300, 500, 0, "", ""}));

// Here 1960 × 3 = 5880 stays below the length of 6000, so the last line's product need not reach
// the barrier length.
TEST_F(LinkFixture, SixSensorBarrierEndsWithItsLastSpacing) {
    EXPECT_EQ(link.computeBarrierGeometry(6, 6000, 3000), 3298u);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back(), "1960, 3298, 3, 5880");
}

TEST_F(LinkFixture, HugeBarrierIsRefusedInsteadOfSearchedForHours) {
    // Converts to 4294966296, far above the limit. The result 0 is also what a search without a
    // solution returns; the log line tells the two apart.
    EXPECT_EQ(link.computeBarrierGeometry(3, static_cast<uint32_t>(-1000), 500), 0u);
    EXPECT_TRUE(logged("Barrier length and depth must be at most 65535"));
}

TEST(GeometricalUtilities, IntersectsMeetingTouchingAndSeparateCircles) {
    const Veltrix::GeometricalUtilities g;
    Veltrix::Point a;
    Veltrix::Point b;
    // Centres 8 apart with radii of 5 meet at x = 4, where y² = 25 - 16 = 9; the point with the
    // lower y comes first.
    ASSERT_TRUE(g.intersectCircles(0, 0, 5, 8, 0, 5, a, b));
    EXPECT_EQ(a.x, 4);
    EXPECT_EQ(a.y, -3);
    EXPECT_EQ(b.x, 4);
    EXPECT_EQ(b.y, 3);
    ASSERT_TRUE(g.intersectCircles(0, 0, 5, 10, 0, 5, a, b));  // touching: one point twice
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.x, 5);
    ASSERT_TRUE(g.intersectCircles(0, 0, 10, 12, 0, 10, a, b));
    EXPECT_EQ(b.y, 8);
    EXPECT_FALSE(g.intersectCircles(0, 0, 5, 0, 0, 5, a, b));   // same centre
    EXPECT_FALSE(g.intersectCircles(0, 0, 5, 11, 0, 5, a, b));  // too far apart
    EXPECT_FALSE(g.intersectCircles(0, 0, 20, 1, 0, 5, a, b));  // one inside the other
    // With unequal radii the points are not midway: x = (25 - 9 + 16) / 8 = 4, and y is again -3
    // and 3.
    ASSERT_TRUE(g.intersectCircles(0, 0, 5, 4, 0, 3, a, b));    // radii differ
    EXPECT_EQ(a.x, 4);
    EXPECT_EQ(b.y, 3);
}

TEST(GeometricalUtilities, ToleranceWidensTheRadii) {
    const Veltrix::GeometricalUtilities g;
    Veltrix::Point a;
    Veltrix::Point b;
    // The radii add up to 10, short of the distance 12, until the tolerance of 2 closes the gap.
    EXPECT_FALSE(g.intersectCirclesWithTolerance(0, 0, 5, 12, 0, 5, 0, a, b));
    EXPECT_TRUE(g.intersectCirclesWithTolerance(0, 0, 5, 12, 0, 5, 2, a, b));
    EXPECT_FLOAT_EQ(g.degreesToRadians(180), static_cast<float>(3.141592));
}

}  // namespace
}  // namespace srx
