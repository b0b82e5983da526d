/*
 * Checks a configuration's JSON against itself and returns one sentence with the values for each
 * conflict it finds, leaving the JSON unchanged. Sensors with a numeric x and y are first gathered
 * into a list, and the area and shared-position checks take them in the order the configuration
 * gives. Only then is the list sorted along the row's axis, because the spacing and length checks
 * rely on neighbours being adjacent in it. A missing or non-numeric setting drops the checks that
 * need it and raises no error.
 */
#include "config/ConfigurationContradictions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/BarrierCoverage.h"

namespace srx {

namespace {

using Json = nlohmann::json;

// The id is kept as text because it only goes into messages; no rule compares it.
struct Placed {
    std::string id;
    double x = 0;
    double y = 0;
};

// Leaves value untouched when it returns false. A number written as a string, such as "1200",
// counts as missing.
bool numberIn(const Json& object, const char* key, double& value) {
    if (!object.is_object()) {
        return false;
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return false;
    }
    value = it->get<double>();
    return true;
}

// 1200, or 1202.5: millimetres as a person writes them.
std::string mm(double value) {
    char text[32];
    // A value that is not whole but rounds to one keeps its decimal: 1202.04 gives "1202.0".
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.1f", value);
    }
    return text;
}

std::string at(const Placed& s) {
    return "(" + mm(s.x) + ", " + mm(s.y) + ") mm";
}

}  // namespace

std::vector<Contradiction> configurationContradictions(const Json& configuration) {
    std::vector<Contradiction> found;
    if (!configuration.is_object()) {
        return found;
    }
    std::vector<Placed> sensors;
    const auto list = configuration.find("sensors");
    if (list != configuration.end() && list->is_array()) {
        for (const Json& s : *list) {
            Placed p;
            if (!numberIn(s, "x", p.x) || !numberIn(s, "y", p.y)) {
                continue;  // no position: nothing to judge it by
            }
            const auto id = s.find("id");
            // The find is sound because numberIn has just shown s to be an object. A string id is
            // taken as it is, since dump would put quotes around it; a number 3 becomes "3".
            p.id = id == s.end() ? "?" : id->is_string() ? id->get<std::string>() : id->dump();
            sensors.push_back(p);
        }
    }

    double width = 0, height = 0;
    if (configurationArea(configuration, width, height)) {
        for (const Placed& s : sensors) {
            // The borders belong to the area: a sensor at x equal to width is inside.
            if (s.x < 0 || s.y < 0 || s.x > width || s.y > height) {
                found.push_back({ContradictionKind::OutsideArea,
                                 "Sensor " + s.id + " stands at " + at(s) +
                                     ", outside the area (0 to " + mm(width) +
                                     " mm along x, 0 to " + mm(height) + " mm along y)"});
            }
        }
    }

    // Starting j after i visits each pair once, so three sensors on one spot give three entries.
    for (size_t i = 0; i < sensors.size(); ++i) {
        for (size_t j = i + 1; j < sensors.size(); ++j) {
            const Placed& a = sensors[i];
            const Placed& b = sensors[j];
            // Both axes must be under the limit: (0, 0) and (9, 9) are one position, (0, 0) and
            // (10, 0) are two.
            if (std::fabs(a.x - b.x) < kOnePositionMm && std::fabs(a.y - b.y) < kOnePositionMm) {
                const bool same = a.x == b.x && a.y == b.y;
                found.push_back({ContradictionKind::OnePosition,
                                 "Sensors " + a.id + " and " + b.id + " stand at one position, " +
                                     at(a) + (same ? std::string() : " and " + at(b))});
            }
        }
    }

    // This also protects the accesses to the first and last sensor below from an empty list.
    if (sensors.size() < 2) {
        return found;
    }
    // The row's axis: the one along which the sensors stand further apart.
    double minX = sensors[0].x, maxX = minX, minY = sensors[0].y, maxY = minY;
    for (const Placed& s : sensors) {
        minX = std::min(minX, s.x);
        maxX = std::max(maxX, s.x);
        minY = std::min(minY, s.y);
        maxY = std::max(maxY, s.y);
    }
    // A tie goes to x.
    const bool alongY = maxY - minY > maxX - minX;
    const char* axis = alongY ? "y" : "x";
    const auto along = [alongY](const Placed& s) { return alongY ? s.y : s.x; };
    std::stable_sort(sensors.begin(), sensors.end(),
                     [&along](const Placed& a, const Placed& b) { return along(a) < along(b); });

    double spacing = 0;
    if (!numberIn(configuration, "sensor_intra_distance", spacing)) {
        return found;
    }
    // After the sort no gap is negative. With a spacing of 1500, gaps from 1300 to 1700 pass.
    for (size_t i = 0; i + 1 < sensors.size(); ++i) {
        const double gap = along(sensors[i + 1]) - along(sensors[i]);
        if (std::fabs(gap - spacing) > kRowToleranceMm) {
            found.push_back({ContradictionKind::Spacing,
                             "Sensors " + sensors[i].id + " and " + sensors[i + 1].id + " stand " +
                                 mm(gap) + " mm apart along " + axis +
                                 ", where \"sensor_intra_distance\" is " + mm(spacing) + " mm"});
        }
    }
    double length = 0;
    if (numberIn(configuration, "barrier_length", length)) {
        const double span = along(sensors.back()) - along(sensors.front());
        // Sensors at 0, 1500 and 3000 with a spacing of 1500 span 3000 and make a row of 4500.
        const double row = span + spacing;
        if (std::fabs(row - length) > kRowToleranceMm) {
            found.push_back(
                {ContradictionKind::BarrierLength,
                 "The sensors make a barrier " + mm(row) + " mm long (" + mm(span) +
                     " mm from sensor " + sensors.front().id + " to sensor " + sensors.back().id +
                     " along " + axis + ", and half a \"sensor_intra_distance\" of " + mm(spacing) +
                     " mm beyond each end), where \"barrier_length\" is " + mm(length) + " mm"});
        }
    }
    return found;
}

}  // namespace srx
