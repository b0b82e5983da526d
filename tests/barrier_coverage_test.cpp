// The report's measurements in the drawing's model: the coverage of the area against fixtures
// whose answers are known in closed form, and what a configuration says against itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "config/BarrierCoverage.h"
#include "config/ConfigurationContradictions.h"

namespace srx {
namespace {

using Json = nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

// A sensor as the configuration gives it: rotation in 1024ths of a turn clockwise from +y.
FieldSector field(double x, double y, double rotation, double fov, double radius) {
    return sensorField(
        Json{{"x", x}, {"y", y}, {"rotation", rotation}, {"fov", fov}, {"alarm_distance", radius}},
        false);
}

double sector(double degrees, double radius) {
    return degrees * kPi / 180 * radius * radius / 2;
}

struct CoverageCase {
    const char* name;
    double width;
    double height;
    std::vector<FieldSector> fields;
    double uncovered;  // mm², in closed form
};

class CoverageFixture : public ::testing::TestWithParam<CoverageCase> {};

// The promise the report makes: within 0.5 % of the area.
TEST_P(CoverageFixture, MatchesTheClosedFormWithinHalfAPercentOfTheArea) {
    const CoverageCase& c = GetParam();
    const double area = c.width * c.height;
    EXPECT_NEAR(uncoveredArea(c.width, c.height, c.fields), c.uncovered, 0.005 * area);
}

const double kArea = 8000.0 * 4000.0;

INSTANTIATE_TEST_SUITE_P(
    ClosedForm, CoverageFixture,
    ::testing::Values(
        // At the corner (0, 0), turned 45 degrees into the area: of the 110 degrees from -10 to
        // 100, the quarter from 0 to 90 lies in the area.
        CoverageCase{"CornerFacingIn",
                     8000,
                     4000,
                     {field(0, 0, 128, 110, 3000)},
                     kArea - kPi * 3000 * 3000 / 4},
        // The same, reaching past the far corner of a small area: nothing is left.
        CoverageCase{"FullCover", 2000, 1000, {field(0, 0, 128, 110, 3000)}, 0},
        // On the lower edge, facing -y: the field lies wholly below the area.
        CoverageCase{"FacingOut", 8000, 4000, {field(4000, 0, 512, 110, 2000)}, kArea},
        // On the lower edge facing +y, 50 degrees wide and short of every edge.
        CoverageCase{"WholeWedgeInside",
                     8000,
                     4000,
                     {field(4000, 0, 0, 50, 3000)},
                     kArea - sector(50, 3000)},
        // At the corner, facing +x: of -55 to 55 degrees, 0 to 55 lies in the area.
        CoverageCase{"CornerAlongAnEdge",
                     8000,
                     4000,
                     {field(0, 0, 256, 110, 3000)},
                     kArea - sector(55, 3000)},
        // Above the area, facing down: the wedge's tip, a triangle 1000 deep, stays outside.
        CoverageCase{"TipOutsideTheArea",
                     8000,
                     4000,
                     {field(4000, 5000, 512, 110, 3000)},
                     kArea - (sector(110, 3000) - 1000 * 1000 * std::tan(55 * kPi / 180))},
        // Two sensors at one point, one field over the other: counted once.
        CoverageCase{"OneFieldTwice",
                     8000,
                     4000,
                     {field(4000, 2000, 0, 110, 1500), field(4000, 2000, 0, 110, 1500)},
                     kArea - sector(110, 1500)},
        // Back to back: two fields that do not meet.
        CoverageCase{"BackToBack",
                     8000,
                     4000,
                     {field(4000, 2000, 0, 110, 1500), field(4000, 2000, 512, 110, 1500)},
                     kArea - 2 * sector(110, 1500)},
        // Overlapping wedges from one point, 35..145 and -10..100 degrees: 155 degrees in all.
        CoverageCase{"OverlappingWedges",
                     8000,
                     4000,
                     {field(4000, 2000, 0, 110, 1500), field(4000, 2000, 128, 110, 1500)},
                     kArea - sector(155, 1500)},
        // A field of no size covers nothing.
        CoverageCase{"NoReach", 8000, 4000, {field(4000, 2000, 0, 110, 0)}, kArea},
        // Wider than half a turn, short of every edge: not convex, so it is measured in convex
        // parts; taken as one piece its edges would cut it to the wedge opposite.
        CoverageCase{"WiderThanHalfATurn",
                     8000,
                     4000,
                     {field(4000, 2000, 0, 270, 1500)},
                     kArea - sector(270, 1500)},
        // A whole turn: the disc.
        CoverageCase{
            "WholeTurn", 8000, 4000, {field(4000, 2000, 0, 360, 1500)}, kArea - kPi * 1500 * 1500},
        // On the lower edge facing +y, 200 degrees wide: -10 to 190, of which the half disc
        // from 0 to 180 lies in the area.
        CoverageCase{"WiderThanHalfATurnOnAnEdge",
                     8000,
                     4000,
                     {field(4000, 0, 0, 200, 1500)},
                     kArea - kPi * 1500 * 1500 / 2}),
    [](const ::testing::TestParamInfo<CoverageCase>& info) { return info.param.name; });

TEST(Coverage, ThePartOfOneFieldInsideTheArea) {
    EXPECT_NEAR(areaInside(8000, 4000, field(0, 0, 128, 110, 3000)), kPi * 3000 * 3000 / 4,
                0.005 * sector(110, 3000));
    EXPECT_NEAR(areaInside(8000, 4000, field(4000, 0, 512, 110, 2000)), 0, 1);
    EXPECT_NEAR(areaInside(8000, 4000, field(4000, 0, 0, 50, 3000)), sector(50, 3000),
                0.005 * sector(50, 3000));
    EXPECT_NEAR(sectorArea(field(4000, 0, 0, 50, 3000)), sector(50, 3000), 1e-6);
    // A field wider than half a turn, at the edge: the half disc inside.
    EXPECT_NEAR(areaInside(8000, 4000, field(4000, 0, 0, 200, 1500)), kPi * 1500 * 1500 / 2,
                0.005 * sector(200, 1500));
    EXPECT_NEAR(areaInside(8000, 4000, field(4000, 2000, 0, 270, 1500)), sector(270, 1500),
                0.005 * sector(270, 1500));
}

// A configuration as the report gets it: the alarm and the pre-alarm fields measured apart, the
// sensor that faces out named, and the limits of the model said.
TEST(Coverage, OfAConfiguration) {
    const Json c = Json::parse(R"({
        "area_size_x": 8000, "area_size_y": 4000,
        "sensors": [
            {"id": 1, "x": 0, "y": 0, "rotation": 128, "fov": 110,
             "alarm_distance": 3000, "pre_alarm_distance": 2000},
            {"id": 2, "x": 4000, "y": 0, "rotation": 512, "fov": 110,
             "alarm_distance": 2000, "pre_alarm_distance": 1000},
            {"id": 3, "x": 8000, "y": 4000, "rotation": 640, "fov": 50,
             "alarm_distance": 0, "pre_alarm_distance": 0}
        ]})");
    const BarrierCoverage coverage = barrierCoverage(c);
    ASSERT_TRUE(coverage.measured);
    EXPECT_EQ(coverage.areaMm2, kArea);
    EXPECT_NEAR(coverage.alarmUncoveredMm2, kArea - kPi * 3000 * 3000 / 4, 0.005 * kArea);
    EXPECT_NEAR(coverage.preAlarmUncoveredMm2, kArea - kPi * 2000 * 2000 / 4, 0.005 * kArea);
    EXPECT_FALSE(coverage.fovAssumed);
    ASSERT_EQ(coverage.sensors.size(), 3u);
    EXPECT_EQ(coverage.sensors[0].id, "1");
    EXPECT_FALSE(coverage.sensors[0].mostlyOutside());
    EXPECT_TRUE(coverage.sensors[1].mostlyOutside());
    EXPECT_NEAR(coverage.sensors[1].insideMm2, 0, 1);
    EXPECT_TRUE(coverage.sensors[2].noField());
    EXPECT_FALSE(coverage.sensors[2].mostlyOutside());

    // Without a field of view (a controller below parameters version 3): the wider one.
    Json older = c;
    for (Json& s : older["sensors"]) {
        s.erase("fov");
    }
    const BarrierCoverage assumed = barrierCoverage(older);
    EXPECT_TRUE(assumed.fovAssumed);
    EXPECT_NEAR(assumed.alarmUncoveredMm2, coverage.alarmUncoveredMm2, 1);

    // Without an area there is nothing to measure against.
    older.erase("area_size_y");
    EXPECT_FALSE(barrierCoverage(older).measured);
}

struct ContradictionCase {
    const char* name;
    const char* configuration;
    std::vector<std::string> found;
};

class Contradictions : public ::testing::TestWithParam<ContradictionCase> {};

TEST_P(Contradictions, AreStatedWithTheirValues) {
    std::vector<std::string> texts;
    for (const Contradiction& c :
         configurationContradictions(Json::parse(GetParam().configuration))) {
        texts.push_back(c.text);
    }
    EXPECT_EQ(texts, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Contradictions,
    ::testing::Values(
        // The simulator's sample barrier: a row 1200 apart, 7200 long with half a spacing
        // beyond the first and the last of six sensors.
        ContradictionCase{"AgreeingRow",
                          R"({"area_size_x": 8000, "area_size_y": 4000,
                              "sensor_intra_distance": 1200, "barrier_length": 7200,
                              "sensors": [{"id": 1, "x": 1200, "y": 310},
                                          {"id": 2, "x": 2400, "y": 320},
                                          {"id": 3, "x": 3600, "y": 330},
                                          {"id": 4, "x": 4800, "y": 340},
                                          {"id": 5, "x": 6000, "y": 350},
                                          {"id": 6, "x": 7200, "y": 360}]})",
                          {}},
        // The bench's barrier of the issue: the last sensor 1600 past the fifth.
        ContradictionCase{"RowOfTheBench",
                          R"({"area_size_x": 8000, "area_size_y": 4000,
                              "sensor_intra_distance": 1200, "barrier_length": 7200,
                              "sensors": [{"id": 1, "x": 1200, "y": 310},
                                          {"id": 2, "x": 2400, "y": 900},
                                          {"id": 3, "x": 3600, "y": 2000},
                                          {"id": 4, "x": 4800, "y": 3700},
                                          {"id": 5, "x": 6000, "y": 2500},
                                          {"id": 6, "x": 7600, "y": 400}]})",
                          {"Sensors 5 and 6 stand 1600 mm apart along x, where "
                           "\"sensor_intra_distance\" is 1200 mm",
                           "The sensors make a barrier 7600 mm long (6400 mm from sensor 1 to "
                           "sensor 6 along x, and half a \"sensor_intra_distance\" of 1200 mm "
                           "beyond each end), where \"barrier_length\" is 7200 mm"}},
        // Out of the area, and two sensors where one stands (also 0 apart in the row).
        ContradictionCase{"OutsideAndTwice",
                          R"({"area_size_x": 8000, "area_size_y": 4000,
                              "sensor_intra_distance": 0,
                              "sensors": [{"id": 1, "x": 8200, "y": 310},
                                          {"id": 2, "x": 2400, "y": 900},
                                          {"id": 3, "x": 2400, "y": 905}]})",
                          {"Sensor 1 stands at (8200, 310) mm, outside the area (0 to 8000 mm "
                           "along x, 0 to 4000 mm along y)",
                           "Sensors 2 and 3 stand at one position, (2400, 900) mm and (2400, 905) "
                           "mm",
                           "Sensors 3 and 1 stand 5800 mm apart along x, where "
                           "\"sensor_intra_distance\" is 0 mm"}},
        // On the area's edges is inside it: a sensor mounted on the boundary watches the area.
        ContradictionCase{"OnTheEdges",
                          R"({"area_size_x": 8000, "area_size_y": 4000,
                              "sensors": [{"id": 1, "x": 0, "y": 0},
                                          {"id": 2, "x": 8000, "y": 0},
                                          {"id": 3, "x": 8000, "y": 4000},
                                          {"id": 4, "x": 0, "y": 4000},
                                          {"id": 5, "x": 4000, "y": 4000}]})",
                          {}},
        // A step past an edge is outside.
        ContradictionCase{"JustPastAnEdge",
                          R"({"area_size_x": 8000, "area_size_y": 4000,
                              "sensors": [{"id": 1, "x": 4000, "y": 4010}]})",
                          {"Sensor 1 stands at (4000, 4010) mm, outside the area (0 to 8000 mm "
                           "along x, 0 to 4000 mm along y)"}},
        // A row along y, within the tolerance of 200 mm: nothing to say.
        ContradictionCase{"RowAlongY",
                          R"({"sensor_intra_distance": 1000, "barrier_length": 3100,
                              "sensors": [{"id": 2, "x": 100, "y": 2500},
                                          {"id": 1, "x": 100, "y": 500},
                                          {"id": 3, "x": 110, "y": 1650}]})",
                          {}},
        // One sensor makes no row; a configuration without its keys is not judged.
        ContradictionCase{"OneSensor",
                          R"({"sensor_intra_distance": 0, "barrier_length": 0,
                              "sensors": [{"id": 1, "x": 2000, "y": 1000}]})",
                          {}},
        ContradictionCase{"NothingToJudge", R"({"sensors": [{"id": 1}, {"id": 2}]})", {}},
        // An area with a side of 0 is no area, as the coverage takes it: nobody is outside it.
        ContradictionCase{"AreaOfNoDepth",
                          R"({"area_size_x": 8000, "area_size_y": 0,
                              "sensors": [{"id": 1, "x": 2000, "y": 1000}]})",
                          {}}),
    [](const ::testing::TestParamInfo<ContradictionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace srx
