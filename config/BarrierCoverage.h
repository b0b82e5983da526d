#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace srx {

// The plan view the commissioning report draws and measures: the area is the rectangle from
// (0, 0) to ("area_size_x", "area_size_y") in millimetres, y upwards; each sensor's alarm (or
// pre-alarm) field is the circular sector about the sensor's direction, as wide as its field of
// view, out to its alarm (or pre-alarm) distance. Mounting height, tilt and what may block a
// field are not in it. Pure: no I/O.

// What a sensor without "fov" (a controller below parameters version 3) is drawn and measured
// with: the wider of the two fields of view.
constexpr double kAssumedFovDegrees = 110;

// A field as the drawing shows it.
struct FieldSector {
    double x = 0;  // the sensor, mm
    double y = 0;
    double radius = 0;     // mm
    double direction = 0;  // radians, counterclockwise from +x
    double opening = 0;    // radians, the field of view (at most a whole turn)
};

// The area a configuration in its JSON form gives: "area_size_x" and "area_size_y", both numbers
// above 0. False for none, or one of no size, which nothing is measured or judged against.
bool configurationArea(const nlohmann::json& configuration, double& width, double& height);

// A sensor's direction: its rotation is in 1024ths of a turn, clockwise from +y; the result in
// radians, counterclockwise from +x, as the drawing's trigonometry takes it.
double sensorDirection(double rotation);

// The alarm field (or, with preAlarm, the pre-alarm field) of one sensor object of a
// configuration's JSON form. Absent or non-numeric members count as 0, "fov" as
// kAssumedFovDegrees.
FieldSector sensorField(const nlohmann::json& sensor, bool preAlarm);

double sectorArea(const FieldSector& sector);

// The part of the rectangle 0..width x 0..height that no sector reaches, in mm². Within 0.2 %
// of the rectangle for up to ten sectors of up to 180 degrees (see the definition).
double uncoveredArea(double width, double height, const std::vector<FieldSector>& sectors);

// The part of one sector inside the rectangle 0..width x 0..height, in mm².
double areaInside(double width, double height, const FieldSector& sector);

// One sensor's alarm field against the area.
struct SensorCoverage {
    std::string id;        // as the configuration gives it ("" when absent)
    double fieldMm2 = 0;   // the whole alarm field
    double insideMm2 = 0;  // the part of it in the area
    // A field of no size (alarm distance 0) guards nothing, in the area or out of it.
    bool noField() const { return fieldMm2 <= 0; }
    bool mostlyOutside() const { return !noField() && insideMm2 < fieldMm2 / 2; }
};

struct BarrierCoverage {
    // False when the configuration gives no area (or one of no size): nothing was measured.
    bool measured = false;
    double width = 0;  // mm
    double height = 0;
    double areaMm2 = 0;
    double alarmUncoveredMm2 = 0;         // reached by no alarm field
    double preAlarmUncoveredMm2 = 0;      // reached by no pre-alarm field
    std::vector<SensorCoverage> sensors;  // in the configuration's order
    bool fovAssumed = false;              // a sensor without "fov" was taken as kAssumedFovDegrees
};

// The coverage of a configuration in its JSON form (SystemConfiguration::toJson).
BarrierCoverage barrierCoverage(const nlohmann::json& configuration);

}  // namespace srx
