#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace srx {

// What a configuration says against itself, for the commissioning report. Each is a warning:
// the controller holds such a configuration as it is. Pure: no I/O.
enum class ContradictionKind {
    OutsideArea,    // a sensor stands outside the area
    OnePosition,    // two sensors stand at one position
    Spacing,        // neighbours stand otherwise apart than "sensor_intra_distance"
    BarrierLength,  // the row of sensors is otherwise long than "barrier_length"
};

struct Contradiction {
    ContradictionKind kind = ContradictionKind::OutsideArea;
    std::string text;  // one sentence with the values, e.g. "Sensor 3 stands at ..."
};

// Positions closer than this along both axes are one position: the controller keeps x and y in
// steps of 10 mm.
constexpr double kOnePositionMm = 10;
// How far the row may differ from "sensor_intra_distance" and "barrier_length": the length
// tolerance of the barrier-geometry search (-x), whose model of a row the rules follow.
constexpr double kRowToleranceMm = 200;

// The rules, as the report states them. The barrier is a row of sensors along x (along y when
// they stand further apart along y than along x), in order along it; each guards one spacing of
// "sensor_intra_distance": neighbours stand that far apart, and the barrier is as long as the row
// from its first sensor to its last plus one spacing (half a spacing beyond each end). A row
// needs two sensors; keys the configuration lacks are not judged.
std::vector<Contradiction> configurationContradictions(const nlohmann::json& configuration);

}  // namespace srx
