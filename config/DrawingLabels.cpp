#include "config/DrawingLabels.h"

#include <algorithm>
#include <cmath>

namespace srx {

namespace {

constexpr double kGapPx = 3;  // between a label and its marker or its neighbours
constexpr int kRings = 24;    // candidate distances tried before the row below everything
constexpr double kAdvance = 0.66 * kLabelFontPx;

LabelBox grown(const LabelBox& box, double by) {
    return {box.x - by, box.y - by, box.width + 2 * by, box.height + 2 * by};
}

LabelBox markerBox(const LabelPoint& p) {
    return {p.x - kMarkerRadiusPx, p.y - kMarkerRadiusPx, 2 * kMarkerRadiusPx, 2 * kMarkerRadiusPx};
}

// The box of width w and the label height at distance d from p in one of eight directions,
// right first, then turning: below-right, above-right, below, above, left, below-left,
// above-left. The right and the left ones are centred on the point's row, the ones below and
// above on its column.
LabelBox candidate(const LabelPoint& p, double w, double d, int direction) {
    const double h = kLabelHeightPx;
    // Diagonally the box's near corner stands d off along both axes, clear of the marker.
    const double diagonal = d;
    switch (direction) {
        case 0:
            return {p.x + d, p.y - h / 2, w, h};
        case 1:
            return {p.x + diagonal, p.y + diagonal, w, h};
        case 2:
            return {p.x + diagonal, p.y - diagonal - h, w, h};
        case 3:
            return {p.x - w / 2, p.y + d, w, h};
        case 4:
            return {p.x - w / 2, p.y - d - h, w, h};
        case 5:
            return {p.x - d - w, p.y - h / 2, w, h};
        case 6:
            return {p.x - diagonal - w, p.y + diagonal, w, h};
        default:
            return {p.x - diagonal - w, p.y - diagonal - h, w, h};
    }
}

}  // namespace

double labelWidth(const std::string& shownText) {
    size_t characters = 0;
    for (size_t i = 0; i < shownText.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(shownText[i]);
        if ((c & 0xC0) == 0x80) {
            continue;  // a UTF-8 continuation byte
        }
        if (c == '&') {
            const size_t end = shownText.find(';', i);
            if (end != std::string::npos) {
                i = end;
            }
        }
        ++characters;
    }
    return std::ceil(static_cast<double>(characters) * kAdvance) + 2;
}

std::vector<PlacedLabel> placeLabels(const std::vector<LabelPoint>& points,
                                     const std::vector<double>& widths,
                                     const std::vector<LabelBox>& obstacles, double canvasWidth,
                                     double canvasHeight) {
    std::vector<LabelBox> taken;
    for (const LabelPoint& p : points) {
        taken.push_back(grown(markerBox(p), 1));
    }
    taken.insert(taken.end(), obstacles.begin(), obstacles.end());
    const auto free = [&](const LabelBox& box) {
        if (box.x < 0 || box.y < 0 || box.x + box.width > canvasWidth ||
            box.y + box.height > canvasHeight) {
            return false;
        }
        const LabelBox wanted = grown(box, 1);
        return std::none_of(taken.begin(), taken.end(),
                            [&](const LabelBox& t) { return t.overlaps(wanted); });
    };

    std::vector<PlacedLabel> placed;
    for (size_t i = 0; i < points.size(); ++i) {
        const double w = i < widths.size() ? widths[i] : labelWidth("");
        PlacedLabel label;
        bool found = false;
        for (int ring = 0; ring < kRings && !found; ++ring) {
            const double d = kMarkerRadiusPx + kGapPx + ring * (kLabelHeightPx + kGapPx);
            for (int direction = 0; direction < 8 && !found; ++direction) {
                const LabelBox box = candidate(points[i], w, d, direction);
                if (free(box)) {
                    label.box = box;
                    label.moved = ring > 0;
                    found = true;
                }
            }
        }
        if (!found) {
            // Below everything placed so far, beneath the point's column: the canvas grows.
            double bottom = canvasHeight;
            for (const LabelBox& t : taken) {
                bottom = std::max(bottom, t.y + t.height);
            }
            label.box = {std::max(0.0, points[i].x - w / 2), bottom + kGapPx, w, kLabelHeightPx};
            label.moved = true;
        }
        taken.push_back(grown(label.box, 1));
        placed.push_back(label);
    }
    return placed;
}

}  // namespace srx
