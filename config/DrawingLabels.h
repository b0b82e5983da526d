#pragma once

#include <string>
#include <vector>

namespace srx {

// Where the drawing's labels go: each next to its point, on no other label and no point's
// marker. Pixels, y down. Pure: no I/O.

// A label's box: its top-left corner and its size.
struct LabelBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool overlaps(const LabelBox& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
};

struct LabelPoint {
    double x = 0;
    double y = 0;
};

// The drawing's text metrics. A label is drawn with its width fixed (SVG textLength), so that
// the box placed is the box shown whatever font the viewer substitutes.
constexpr double kLabelFontPx = 12;
constexpr double kLabelHeightPx = 14;
constexpr double kLabelAscentPx = 11;  // from the box's top to the text's baseline
constexpr double kMarkerRadiusPx = 7;

// The width a label of this text is drawn with: a sans-serif character's advance, wide enough
// for the widest common font's digits and capitals. A character reference counts as one.
double labelWidth(const std::string& shownText);

struct PlacedLabel {
    LabelBox box;
    // Placed away from its point: the drawing joins them with a leader line.
    bool moved = false;
};

// One label a point, in the points' order: the first of the candidate positions around the
// point (right, then the other seven directions, then the same further out) that stays inside
// the canvas and overlaps no label placed before, no point's marker and no obstacle (the axes'
// texts). Where none is free, the label goes below everything else, so no two labels ever
// overlap. A label that another point's marker is as near to as its own counts as moved (a
// line tells whose it is), and moved labels side by side in one row keep their points' order
// from left to right. Deterministic: the same input places the same boxes.
// Where the line to a moved label starts: on the rim of its own point's marker, toward the label
// where no other marker covers that rim, else at the nearest part of the rim no other covers.
LabelPoint leaderStart(const std::vector<LabelPoint>& points, size_t own, const LabelBox& box);

std::vector<PlacedLabel> placeLabels(const std::vector<LabelPoint>& points,
                                     const std::vector<double>& widths,
                                     const std::vector<LabelBox>& obstacles, double canvasWidth,
                                     double canvasHeight);

}  // namespace srx
