// The report's drawing as a reader sees it: labels that never cover one another or a sensor,
// however the sensors crowd, and a view fitted to the area, with what reaches beyond it cut at
// the frame.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "config/ConfigurationReport.h"
#include "config/DrawingLabels.h"

namespace srx {
namespace {

using Json = nlohmann::json;

// What a reader needs of a placement: no two labels on each other, none on any marker.
void expectReadable(const std::vector<LabelPoint>& points, const std::vector<PlacedLabel>& labels) {
    ASSERT_EQ(labels.size(), points.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        for (size_t j = i + 1; j < labels.size(); ++j) {
            EXPECT_FALSE(labels[i].box.overlaps(labels[j].box)) << "labels " << i << " and " << j;
        }
        for (size_t k = 0; k < points.size(); ++k) {
            const LabelBox marker{points[k].x - kMarkerRadiusPx, points[k].y - kMarkerRadiusPx,
                                  2 * kMarkerRadiusPx, 2 * kMarkerRadiusPx};
            EXPECT_FALSE(labels[i].box.overlaps(marker)) << "label " << i << " on marker " << k;
        }
    }
}

struct CrowdCase {
    const char* name;
    std::vector<LabelPoint> points;
};

class Crowd : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(Crowd, NoLabelCoversAnotherOrAMarker) {
    const std::vector<LabelPoint>& points = GetParam().points;
    const std::vector<double> widths(points.size(), labelWidth("S6 g12"));
    const std::vector<LabelBox> axisText{{40, 300, 30, 14}};
    const std::vector<PlacedLabel> labels = placeLabels(points, widths, axisText, 900, 500);
    expectReadable(points, labels);
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_FALSE(labels[i].box.overlaps(axisText[0])) << "label " << i << " on an axis text";
        // Still by its own sensor: the reader follows its line a short way.
        const double dx = labels[i].box.x + labels[i].box.width / 2 - points[i].x;
        const double dy = labels[i].box.y + labels[i].box.height / 2 - points[i].y;
        EXPECT_LT(std::hypot(dx, dy), 200) << "label " << i;
    }
    // The same crowd places the same labels.
    const std::vector<PlacedLabel> again = placeLabels(points, widths, axisText, 900, 500);
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(again[i].box.x, labels[i].box.x);
        EXPECT_EQ(again[i].box.y, labels[i].box.y);
    }
}

std::vector<LabelPoint> row(double x, double y, double step, int count) {
    std::vector<LabelPoint> points;
    for (int i = 0; i < count; ++i) {
        points.push_back({x + i * step, y});
    }
    return points;
}

INSTANTIATE_TEST_SUITE_P(
    Placement, Crowd,
    ::testing::Values(
        CrowdCase{"TwoAtOnePosition", {{300, 200}, {300, 200}}},
        CrowdCase{"SixAtOnePosition", row(300, 200, 0, 6)},
        // 100 mm apart at the drawing's usual tenth of a pixel a millimetre.
        CrowdCase{"SixInARow100Apart", row(300, 200, 8.6, 6)},
        CrowdCase{"SixInAColumn100Apart",
                  {{300, 200}, {300, 208.6}, {300, 217.2}, {300, 225.8}, {300, 234.4}, {300, 243}}},
        CrowdCase{"SixInARowALabelApart", row(300, 200, 45, 6)},
        // In the canvas's corner and by the axis's text.
        CrowdCase{"InACorner", {{2, 2}, {5, 3}, {3, 8}, {890, 495}, {895, 498}}},
        CrowdCase{"ByTheAxisText", row(50, 306, 3, 4)}),
    [](const ::testing::TestParamInfo<CrowdCase>& info) { return info.param.name; });

// A sensor with room about it has its label right beside it, with no line; one that crowds
// another has its label set apart, and says so (the drawing joins it by a line).
TEST(Labels, BesideAFreeSensorAndApartWhereCrowded) {
    const std::vector<LabelPoint> points{{100, 100}, {400, 100}, {400, 100}, {400, 100}};
    const std::vector<double> widths(points.size(), 40);
    const std::vector<PlacedLabel> labels = placeLabels(points, widths, {}, 900, 500);
    expectReadable(points, labels);
    EXPECT_FALSE(labels[0].moved);
    EXPECT_GT(labels[0].box.x, 100);  // to its right, on its row
    EXPECT_LT(labels[0].box.y, 100);
    EXPECT_GT(labels[0].box.y + labels[0].box.height, 100);
    EXPECT_FALSE(labels[1].moved);
    EXPECT_FALSE(labels[2].moved);  // the other sides of the point are free
}

// A canvas with no free place left: the labels go below it, apart all the same.
TEST(Labels, WithNoRoomLeftGoBelowEverything) {
    const std::vector<LabelPoint> points = row(10, 10, 0, 5);
    const std::vector<double> widths(points.size(), 40);
    const std::vector<PlacedLabel> labels = placeLabels(points, widths, {}, 30, 30);
    expectReadable(points, labels);
    for (const PlacedLabel& label : labels) {
        EXPECT_TRUE(label.moved);
        EXPECT_GE(label.box.y, 30);
    }
}

// The drawing's own numbers, as a reader of the SVG finds them.
struct Drawing {
    double frame[4] = {0, 0, 0, 0};  // mm: min x, min y, max x, max y
    std::vector<LabelBox> labels;
    std::vector<LabelPoint> markers;
    int leaders = 0;
    // Each leader's sensor id and where it starts.
    std::vector<std::pair<std::string, LabelPoint>> leaderStarts;
};

Drawing parse(const std::string& svg) {
    Drawing d;
    std::smatch found;
    if (std::regex_search(
            svg, found, std::regex("data-frame=\"(-?[0-9]+) (-?[0-9]+) (-?[0-9]+) (-?[0-9]+)\""))) {
        for (int i = 0; i < 4; ++i) {
            d.frame[i] = std::stod(found[i + 1]);
        }
    }
    const std::regex ground(
        "<rect class=\"label-ground\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([0-9.]+)\" "
        "height=\"([0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), ground);
         it != std::sregex_iterator(); ++it) {
        d.labels.push_back(
            {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    }
    const std::regex marker("<circle id=\"sensor-[^\"]*\" cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), marker);
         it != std::sregex_iterator(); ++it) {
        d.markers.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    }
    const std::string leader = "<line class=\"leader\"";
    for (size_t at = svg.find(leader); at != std::string::npos; at = svg.find(leader, at + 1)) {
        ++d.leaders;
    }
    const std::regex start(
        "<line class=\"leader\" data-sensor=\"([^\"]*)\" x1=\"([-0-9.]+)\" y1=\"([-0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), start);
         it != std::sregex_iterator(); ++it) {
        d.leaderStarts.push_back({(*it)[1], {std::stod((*it)[2]), std::stod((*it)[3])}});
    }
    return d;
}

Json sensorAt(int id, double x, double y, double rotation = 0) {
    return Json{{"id", id},
                {"group", 1},
                {"x", x},
                {"y", y},
                {"rotation", rotation},
                {"fov", 50},
                {"alarm_distance", 1500},
                {"pre_alarm_distance", 500}};
}

Json barrier(const std::vector<Json>& sensors) {
    return Json{{"area_size_x", 8000}, {"area_size_y", 4000}, {"sensors", sensors}};
}

// Crowded barriers drawn whole: every sensor labelled, no label on another or on a marker.
TEST(Drawing, CrowdedSensorsAllHaveTheirLabelsApart) {
    std::vector<Json> inARow;
    for (int id = 1; id <= 6; ++id) {
        inARow.push_back(sensorAt(id, 3000 + 100 * (id - 1), 300));
    }
    std::vector<Json> atOnePosition;
    for (int id = 1; id <= 6; ++id) {
        atOnePosition.push_back(sensorAt(id, 2000, 0));
    }
    const std::vector<Json> cases[] = {
        {sensorAt(1, 2000, 300), sensorAt(2, 2000, 300)},
        inARow,
        atOnePosition,
        {sensorAt(1, 0, 0), sensorAt(2, 0, 10), sensorAt(3, 8000, 4000), sensorAt(4, 7990, 4000)},
    };
    for (const std::vector<Json>& sensors : cases) {
        const Drawing d = parse(barrierDrawingSvg(barrier(sensors)));
        ASSERT_EQ(d.labels.size(), sensors.size());
        ASSERT_EQ(d.markers.size(), sensors.size());
        std::vector<PlacedLabel> placed;
        for (const LabelBox& box : d.labels) {
            placed.push_back({box, false});
        }
        SCOPED_TRACE(Json(sensors).dump());
        expectReadable(d.markers, placed);
    }
    // Six in a row 100 mm apart: not all fit beside their sensors, and those set apart are joined
    // to them by a line.
    EXPECT_GT(parse(barrierDrawingSvg(barrier(inARow))).leaders, 0);
}

double distanceTo(const LabelBox& box, const LabelPoint& p) {
    return std::hypot(p.x - std::clamp(p.x, box.x, box.x + box.width),
                      p.y - std::clamp(p.y, box.y, box.y + box.height));
}

// Sensors whose markers overlap, in a row and in a column: a label that another marker is as
// near to as its own has a leader, each leader starts on its own marker's rim and inside no
// other marker, and labels set apart side by side keep the sensors' order.
TEST(Drawing, CrowdedLabelsSayWhoseTheyAreAndKeepTheOrder) {
    std::vector<Json> inARow;
    std::vector<Json> inAColumn;
    std::vector<Json> twoApart;
    for (int id = 1; id <= 6; ++id) {
        inARow.push_back(sensorAt(id, 1000 + 100 * (id - 1), 1000));
        inAColumn.push_back(sensorAt(id, 2000, 1000 + 100 * (id - 1)));
        twoApart.push_back(sensorAt(id, 1000 + 30 * (id - 1), 1000 + (id % 2) * 40));
    }
    for (const std::vector<Json>& sensors : {inARow, inAColumn, twoApart}) {
        SCOPED_TRACE(Json(sensors).dump());
        const Drawing d = parse(barrierDrawingSvg(barrier(sensors)));
        ASSERT_EQ(d.labels.size(), 6u);
        ASSERT_EQ(d.markers.size(), 6u);
        std::vector<bool> led(6, false);
        for (const auto& leader : d.leaderStarts) {
            const size_t own = static_cast<size_t>(std::stoi(leader.first) - 1);
            ASSERT_LT(own, 6u);
            led[own] = true;
            const LabelPoint& p = leader.second;
            const double fromOwn = std::hypot(p.x - d.markers[own].x, p.y - d.markers[own].y);
            EXPECT_GE(fromOwn, kMarkerRadiusPx - 0.2) << "sensor " << own + 1;
            EXPECT_LE(fromOwn, kMarkerRadiusPx + 1.2) << "sensor " << own + 1;
            for (size_t k = 0; k < 6; ++k) {
                if (k != own) {
                    EXPECT_GT(std::hypot(p.x - d.markers[k].x, p.y - d.markers[k].y),
                              kMarkerRadiusPx)
                        << "the leader of sensor " << own + 1 << " starts in marker " << k + 1;
                }
            }
        }
        EXPECT_EQ(static_cast<int>(d.leaderStarts.size()), d.leaders);
        for (size_t i = 0; i < 6; ++i) {
            const double mine = distanceTo(d.labels[i], d.markers[i]);
            for (size_t k = 0; k < 6; ++k) {
                if (k != i && distanceTo(d.labels[i], d.markers[k]) <= mine) {
                    EXPECT_TRUE(led[i]) << "label " << i + 1 << " as near to marker " << k + 1;
                }
            }
        }
        // Labels set apart in one row follow their sensors from left to right.
        for (size_t i = 0; i < 6; ++i) {
            for (size_t j = 0; j < 6; ++j) {
                if (led[i] && led[j] && d.labels[i].y == d.labels[j].y &&
                    d.markers[i].x < d.markers[j].x) {
                    EXPECT_LT(d.labels[i].x, d.labels[j].x)
                        << "labels " << i + 1 << " and " << j + 1 << " crossed";
                }
            }
        }
    }
}

// The view is the area with a margin: a field reaching beyond the area, or no field at all
// below it, leaves no side of the drawing mostly empty; what reaches beyond is cut at the frame.
TEST(Drawing, TheViewIsTheAreaWithAMargin) {
    const double margin = 0.05 * 8000;
    const auto far = [](Json sensor) {
        sensor["alarm_distance"] = 9000;
        sensor["pre_alarm_distance"] = 6000;
        return sensor;
    };
    struct Case {
        const char* name;
        std::vector<Json> sensors;
    };
    const Case cases[] = {
        {"AlongTheLowerEdgeFacingIn",
         {sensorAt(1, 1000, 200), sensorAt(2, 4000, 200), sensorAt(3, 7000, 200)}},
        {"FacingOutOfTheArea", {sensorAt(1, 1000, 200, 512), sensorAt(2, 7900, 2000, 256)}},
        {"ReachingFarPastTheArea",
         {far(sensorAt(1, 4000, 2000, 0)), far(sensorAt(2, 300, 2000, 768))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = barrierDrawingSvg(barrier(c.sensors));
        const Drawing d = parse(svg);
        EXPECT_NEAR(d.frame[0], -margin, 1);
        EXPECT_NEAR(d.frame[1], -margin, 1);
        EXPECT_NEAR(d.frame[2], 8000 + margin, 1);
        EXPECT_NEAR(d.frame[3], 4000 + margin, 1);
        EXPECT_NE(svg.find("<clipPath id=\"frame\">"), std::string::npos);
        EXPECT_NE(svg.find("<g clip-path=\"url(#frame)\">\n<path"), std::string::npos);
    }
    // A sensor standing outside the area is in the view all the same.
    const Drawing outside = parse(barrierDrawingSvg(barrier({sensorAt(1, 9000, -500)})));
    EXPECT_LE(outside.frame[1], -500 - 100);
    EXPECT_GE(outside.frame[2], 9000 + 100);
}

// The axes' texts stand apart however narrow the drawing is along an axis: a tall, narrow area
// has few ticks across it, not six crowded into its width.
TEST(Drawing, TheAxesTextsStandApart) {
    const Json tall{{"area_size_x", 1500},
                    {"area_size_y", 12000},
                    {"sensors", {sensorAt(1, 300, 500, 256), sensorAt(2, 1100, 2500, 768)}}};
    const Json wide{{"area_size_x", 30000}, {"area_size_y", 800}, {"sensors", Json::array()}};
    for (const Json& configuration : {tall, wide}) {
        const std::string svg = barrierDrawingSvg(configuration);
        const std::regex tick(
            "<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" "
            "text-anchor=\"(middle|end)\" stroke=\"none\">(-?[0-9]+)</text>");
        std::vector<LabelBox> texts;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick);
             it != std::sregex_iterator(); ++it) {
            const double w = labelWidth((*it)[4]);
            const double x = std::stod((*it)[1]);
            texts.push_back({(*it)[3] == "middle" ? x - w / 2 : x - w,
                             std::stod((*it)[2]) - kLabelAscentPx, w, kLabelHeightPx});
        }
        EXPECT_GE(texts.size(), 4u) << svg;
        for (size_t i = 0; i < texts.size(); ++i) {
            for (size_t j = i + 1; j < texts.size(); ++j) {
                EXPECT_FALSE(texts[i].overlaps(texts[j]))
                    << configuration.dump() << ": ticks at " << texts[i].x << ", " << texts[i].y
                    << " and " << texts[j].x << ", " << texts[j].y;
            }
        }
    }
}

// Without an area, the view is what the fields reach, not the whole circles about the sensors:
// a sensor at (0, 0) facing along y with 50 degrees sees nothing below y = 0.
// An area of no size (0 x 0, or 0 along one side) is no area, for the view as for the coverage.
TEST(Drawing, WithoutAnAreaTheViewIsWhatTheFieldsReach) {
    const Json sensors = {sensorAt(1, 0, 0)};
    const Json configurations[] = {
        Json{{"sensors", sensors}},
        Json{{"area_size_x", 0}, {"area_size_y", 0}, {"sensors", sensors}},
        Json{{"area_size_x", 0}, {"area_size_y", 4000}, {"sensors", sensors}},
    };
    for (const Json& configuration : configurations) {
        SCOPED_TRACE(configuration.dump());
        const Drawing d = parse(barrierDrawingSvg(configuration));
        const double half = 1500 * std::sin(25 * 3.14159265358979323846 / 180);  // 634 mm
        const double margin = 100;  // at least, and 5 % of the longer side (1500 mm) is less
        EXPECT_NEAR(d.frame[0], -half - margin, 1);
        EXPECT_NEAR(d.frame[2], half + margin, 1);
        EXPECT_NEAR(d.frame[1], -margin, 1);
        EXPECT_NEAR(d.frame[3], 1500 + margin, 1);
        // No area drawn either.
        EXPECT_EQ(barrierDrawingSvg(configuration).find("<mask id=\"uncovered\""),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace srx
