#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace srx {

// What a report says about itself, besides the configuration.
struct ReportContext {
    std::string program;      // "srx-cmd-line 1.0.0+1a2b3c4"
    std::string generatedAt;  // "2026-12-16 07:30:00 UTC"
    std::string source;       // where the configuration came from, in words
    // The newest commit of the controller's configuration log, in words: the configuration's
    // true hash and PC name. Empty when not known (a saved file).
    std::string newestCommit;
};

// One self-contained HTML page a commissioning engineer can print and sign: the controller's
// identity, the time, every setting in tables with units, and the barrier drawn to scale. No
// script, no external file. configuration is in its JSON form (SystemConfiguration::toJson).
std::string configurationReportHtml(const nlohmann::json& configuration,
                                    const ReportContext& context);

// The drawing alone, an SVG element: the barrier seen from above, in millimetres with y upwards.
// The area is a rectangle from (0, 0); each sensor a marker at its position, its field of view
// (50 or 110 degrees) a wedge about its direction, its alarm and pre-alarm distances arcs, its
// id and group a label. A sensor's direction is its rotation in 1024ths of a turn, clockwise
// from the y axis. The mapping from millimetres to the drawing's pixels is in the element's
// data-origin-x, data-origin-y (the pixel of 0, 0) and data-scale (pixels per millimetre)
// attributes, for whoever checks the drawing.
std::string barrierDrawingSvg(const nlohmann::json& configuration);

}  // namespace srx
