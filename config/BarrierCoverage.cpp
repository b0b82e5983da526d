#include "config/BarrierCoverage.h"

#include <algorithm>
#include <cmath>

namespace srx {

namespace {

using Json = nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

// Vertical strips the area is cut into. The covered length along a strip's middle stands for
// the whole strip; the length is a function of x of bounded variation (at most 6 x height per
// convex piece of a field: its lower and upper edges rise and fall once each, and it appears and
// disappears once), so the sum is off by at most 6 x pieces / kStrips of the area: 0.18 % for
// ten pieces, well within the 0.5 % the report promises.
constexpr int kStrips = 32768;

// A sector of at most half a turn: convex, so a vertical line meets it in one interval.
struct ConvexPiece {
    double x = 0, y = 0, radius = 0;
    double fromCos = 0, fromSin = 0;  // the edge it starts from, counterclockwise
    double toCos = 0, toSin = 0;      // the edge it ends at
};

void addPieces(const FieldSector& s, std::vector<ConvexPiece>& pieces) {
    const double opening = std::min(s.opening, 2 * kPi);
    if (s.radius <= 0 || opening <= 0) {
        return;
    }
    // Wider than half a turn (no sensor is, but the model stays whole): in convex halves.
    const int parts = opening > kPi ? 2 : 1;
    const double step = opening / parts;
    for (int i = 0; i < parts; ++i) {
        const double from = s.direction - opening / 2 + i * step;
        ConvexPiece p;
        p.x = s.x;
        p.y = s.y;
        p.radius = s.radius;
        p.fromCos = std::cos(from);
        p.fromSin = std::sin(from);
        p.toCos = std::cos(from + step);
        p.toSin = std::sin(from + step);
        pieces.push_back(p);
    }
}

// Where the vertical line at x meets the piece, clipped to 0..height; false when it does not.
bool chord(const ConvexPiece& p, double x, double height, double& lo, double& hi) {
    const double dx = x - p.x;
    if (std::fabs(dx) > p.radius) {
        return false;
    }
    const double half = std::sqrt(p.radius * p.radius - dx * dx);
    lo = p.y - half;
    hi = p.y + half;
    constexpr double kVertical = 1e-12;
    // Left of the starting edge: cross(from, d) >= 0, with d = (dx, dy) from the sensor.
    if (p.fromCos > kVertical) {
        lo = std::max(lo, p.y + p.fromSin * dx / p.fromCos);
    } else if (p.fromCos < -kVertical) {
        hi = std::min(hi, p.y + p.fromSin * dx / p.fromCos);
    } else if (p.fromSin * dx > 0) {
        return false;
    }
    // Right of the ending edge: cross(d, to) >= 0.
    if (p.toCos > kVertical) {
        hi = std::min(hi, p.y + p.toSin * dx / p.toCos);
    } else if (p.toCos < -kVertical) {
        lo = std::max(lo, p.y + p.toSin * dx / p.toCos);
    } else if (p.toSin * dx < 0) {
        return false;
    }
    lo = std::max(lo, 0.0);
    hi = std::min(hi, height);
    return hi > lo;
}

// The area of the pieces' union inside x0..x1 x 0..height, strip by strip.
double coveredArea(double x0, double x1, double height, const std::vector<ConvexPiece>& pieces) {
    if (x1 <= x0 || height <= 0 || pieces.empty()) {
        return 0;
    }
    const double width = (x1 - x0) / kStrips;
    std::vector<std::pair<double, double>> spans;
    spans.reserve(pieces.size());
    double sum = 0;
    for (int k = 0; k < kStrips; ++k) {
        const double x = x0 + (k + 0.5) * width;
        spans.clear();
        for (const ConvexPiece& p : pieces) {
            double lo = 0, hi = 0;
            if (chord(p, x, height, lo, hi)) {
                spans.emplace_back(lo, hi);
            }
        }
        std::sort(spans.begin(), spans.end());
        double end = 0;
        double length = 0;
        for (const auto& span : spans) {
            if (span.second <= end) {
                continue;
            }
            length += span.second - std::max(span.first, end);
            end = span.second;
        }
        sum += length;
    }
    return sum * width;
}

double numberOf(const Json& object, const char* key, double otherwise) {
    if (!object.is_object()) {
        return otherwise;
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : otherwise;
}

}  // namespace

double sensorDirection(double rotation) {
    return kPi / 2 - rotation * 2 * kPi / 1024;
}

FieldSector sensorField(const Json& sensor, bool preAlarm) {
    FieldSector s;
    s.x = numberOf(sensor, "x", 0);
    s.y = numberOf(sensor, "y", 0);
    s.radius =
        std::max(0.0, numberOf(sensor, preAlarm ? "pre_alarm_distance" : "alarm_distance", 0));
    s.direction = sensorDirection(numberOf(sensor, "rotation", 0));
    s.opening = std::max(0.0, numberOf(sensor, "fov", kAssumedFovDegrees)) * kPi / 180;
    return s;
}

double sectorArea(const FieldSector& s) {
    return std::min(std::max(s.opening, 0.0), 2 * kPi) * s.radius * s.radius / 2;
}

double uncoveredArea(double width, double height, const std::vector<FieldSector>& sectors) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    std::vector<ConvexPiece> pieces;
    for (const FieldSector& s : sectors) {
        addPieces(s, pieces);
    }
    return std::max(0.0, width * height - coveredArea(0, width, height, pieces));
}

double areaInside(double width, double height, const FieldSector& sector) {
    std::vector<ConvexPiece> pieces;
    addPieces(sector, pieces);
    // Only the sector's own columns: the strips are as fine for a small field as for the area.
    return coveredArea(std::max(0.0, sector.x - sector.radius),
                       std::min(width, sector.x + sector.radius), height, pieces);
}

bool configurationArea(const Json& configuration, double& width, double& height) {
    if (!configuration.is_object()) {
        return false;
    }
    const auto x = configuration.find("area_size_x");
    const auto y = configuration.find("area_size_y");
    if (x == configuration.end() || y == configuration.end() || !x->is_number() ||
        !y->is_number() || x->get<double>() <= 0 || y->get<double>() <= 0) {
        return false;
    }
    width = x->get<double>();
    height = y->get<double>();
    return true;
}

BarrierCoverage barrierCoverage(const Json& configuration) {
    BarrierCoverage c;
    if (!configuration.is_object()) {
        return c;
    }
    c.measured = configurationArea(configuration, c.width, c.height);
    const auto list = configuration.find("sensors");
    std::vector<FieldSector> alarm;
    std::vector<FieldSector> preAlarm;
    if (list != configuration.end() && list->is_array()) {
        for (const Json& sensor : *list) {
            if (!sensor.is_object()) {
                continue;
            }
            c.fovAssumed = c.fovAssumed || !sensor.contains("fov");
            alarm.push_back(sensorField(sensor, false));
            preAlarm.push_back(sensorField(sensor, true));
            SensorCoverage s;
            const auto id = sensor.find("id");
            s.id = id == sensor.end() ? "" : id->is_string() ? id->get<std::string>() : id->dump();
            s.fieldMm2 = sectorArea(alarm.back());
            c.sensors.push_back(s);
        }
    }
    if (!c.measured) {
        return c;
    }
    c.areaMm2 = c.width * c.height;
    c.alarmUncoveredMm2 = uncoveredArea(c.width, c.height, alarm);
    c.preAlarmUncoveredMm2 = uncoveredArea(c.width, c.height, preAlarm);
    for (size_t i = 0; i < c.sensors.size(); ++i) {
        c.sensors[i].insideMm2 = areaInside(c.width, c.height, alarm[i]);
    }
    return c;
}

}  // namespace srx
