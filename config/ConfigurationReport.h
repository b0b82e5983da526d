#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace srx {

// What a report says about itself, besides the configuration.
struct ReportContext {
    std::string program;      // "srx-cmd-line 1.0.0+1a2b3c4"
    std::string generatedAt;  // "2026-12-16 07:30:00 UTC"
    std::string source;       // where the configuration came from, in words
    // The newest commit of the controller's configuration log, in words: the configuration's
    // true hash and PC name. Empty when not known (a saved file).
    std::string newestCommit;
    // Where the barrier stands and who commissioned it (-site, -installer); empty: a line is
    // left to fill in by hand.
    std::string site;
    std::string installer;
    // What the reader must know before signing: what the read could not show or hold exactly.
    std::vector<std::string> cautions;
};

// One self-contained HTML page a commissioning engineer can print and sign: the site, the
// controller's identity, the time, every setting in tables with units, the coverage of the area
// and what the configuration says against itself, the barrier drawn to scale, and lines for the
// installer and the customer to sign. No script, no external file. configuration is in its JSON
// form (SystemConfiguration::toJson).
std::string configurationReportHtml(const nlohmann::json& configuration,
                                    const ReportContext& context);

// The drawing alone, an SVG element: the barrier seen from above, in millimetres with y upwards.
// The area is a rectangle from (0, 0); each sensor a marker at its position, its field of view
// (50 or 110 degrees) a wedge about its direction, its alarm and pre-alarm distances arcs, its
// id and group a label that covers no other label and no marker (set apart, with a leader line,
// where sensors crowd). A sensor's direction is its rotation in 1024ths of a turn, clockwise
// from the y axis. The view is the area and the sensors (without an area: what the fields reach)
// with a margin; what reaches beyond is cut at that frame. The mapping from millimetres to the
// drawing's pixels is in the element's data-origin-x, data-origin-y (the pixel of 0, 0) and
// data-scale (pixels per millimetre) attributes, the frame in data-frame (min x, min y, max x,
// max y in mm), for whoever checks the drawing. The part of the area that no alarm field
// reaches is hatched.
std::string barrierDrawingSvg(const nlohmann::json& configuration);

// What a run that writes the report says besides: one line on the coverage (when the
// configuration gives an area) and one per contradiction, e.g. "Coverage: no alarm field reaches
// 19.55 m² of the area's 32.00 m² (61.1 %), no pre-alarm field 29.91 m² (93.5 %)".
std::vector<std::string> reportSummaryLines(const nlohmann::json& configuration);

}  // namespace srx
