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

// How far a box is from a point (0 inside it).
double distanceTo(const LabelBox& box, const LabelPoint& p) {
    const double dx = p.x - std::clamp(p.x, box.x, box.x + box.width);
    const double dy = p.y - std::clamp(p.y, box.y, box.y + box.height);
    return std::hypot(dx, dy);
}

// Whether another point's marker is as near to the label as its own: where markers crowd, a
// label beside its own reads as another's unless a line joins them.
bool nearerToAnother(const std::vector<LabelPoint>& points, size_t own, const LabelBox& box) {
    const double mine = distanceTo(box, points[own]);
    for (size_t k = 0; k < points.size(); ++k) {
        if (k != own && (points[k].x != points[own].x || points[k].y != points[own].y) &&
            distanceTo(box, points[k]) <= mine + 0.5) {
            return true;
        }
    }
    return false;
}

// Labels set apart side by side in one row follow their points from left to right, so that a
// reader does not follow crossed lines: the row's boxes are dealt out again in the points'
// order. Only boxes of one width trade places, so that no box comes to lie on anything.
void keepOrderInRows(const std::vector<LabelPoint>& points, std::vector<PlacedLabel>& placed) {
    std::vector<bool> done(placed.size(), false);
    for (size_t i = 0; i < placed.size(); ++i) {
        if (done[i] || !placed[i].moved) {
            continue;
        }
        std::vector<size_t> row;
        for (size_t j = i; j < placed.size(); ++j) {
            if (!done[j] && placed[j].moved && placed[j].box.y == placed[i].box.y &&
                placed[j].box.width == placed[i].box.width) {
                row.push_back(j);
                done[j] = true;
            }
        }
        std::vector<LabelBox> boxes;
        for (size_t j : row) {
            boxes.push_back(placed[j].box);
        }
        std::sort(boxes.begin(), boxes.end(),
                  [](const LabelBox& a, const LabelBox& b) { return a.x < b.x; });
        std::stable_sort(row.begin(), row.end(),
                         [&points](size_t a, size_t b) { return points[a].x < points[b].x; });
        for (size_t k = 0; k < row.size(); ++k) {
            placed[row[k]].box = boxes[k];
        }
    }
}

}  // namespace

LabelPoint leaderStart(const std::vector<LabelPoint>& points, size_t own, const LabelBox& box) {
    const LabelPoint& p = points[own];
    const double toX = std::clamp(p.x, box.x, box.x + box.width);
    const double toY = std::clamp(p.y, box.y, box.y + box.height);
    const double toward = std::atan2(toY - p.y, toX - p.x);
    const double rim = kMarkerRadiusPx + 1;
    const auto at = [&](double angle) {
        return LabelPoint{p.x + rim * std::cos(angle), p.y + rim * std::sin(angle)};
    };
    const auto clear = [&](const LabelPoint& q) {
        for (size_t k = 0; k < points.size(); ++k) {
            if (k != own && std::hypot(q.x - points[k].x, q.y - points[k].y) <= rim) {
                return false;
            }
        }
        return true;
    };
    // Toward the label where that is clear of the other markers, else the nearest clear turn.
    constexpr double kStep = 3.14159265358979323846 / 36;
    for (int turn = 0; turn <= 36; ++turn) {
        for (const int sign : {1, -1}) {
            const LabelPoint q = at(toward + sign * turn * kStep);
            if (clear(q)) {
                return q;
            }
        }
    }
    return at(toward);  // markers on top of each other: no rim of its own shows
}

namespace {

// Whether the line from a point's marker to its label passes over no other marker.
bool leaderIsClear(const std::vector<LabelPoint>& points, size_t own, const LabelBox& box) {
    const LabelPoint from = leaderStart(points, own, box);
    const double toX = std::clamp(from.x, box.x, box.x + box.width);
    const double toY = std::clamp(from.y, box.y, box.y + box.height);
    const double dx = toX - from.x;
    const double dy = toY - from.y;
    const double length2 = std::max(dx * dx + dy * dy, 1e-9);
    for (size_t k = 0; k < points.size(); ++k) {
        if (k == own) {
            continue;
        }
        const double t = std::clamp(
            ((points[k].x - from.x) * dx + (points[k].y - from.y) * dy) / length2, 0.0, 1.0);
        if (std::hypot(from.x + t * dx - points[k].x, from.y + t * dy - points[k].y) <=
            kMarkerRadiusPx) {
            return false;
        }
    }
    return true;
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
        // First where the line to a label set apart passes over no other marker, then anywhere.
        for (int pass = 0; pass < 2 && !found; ++pass) {
            for (int ring = 0; ring < kRings && !found; ++ring) {
                const double d = kMarkerRadiusPx + kGapPx + ring * (kLabelHeightPx + kGapPx);
                for (int direction = 0; direction < 8 && !found; ++direction) {
                    const LabelBox box = candidate(points[i], w, d, direction);
                    // Right beside its marker only where it reads as that marker's label.
                    if (free(box) && (ring > 0 || !nearerToAnother(points, i, box)) &&
                        (ring == 0 || pass == 1 || leaderIsClear(points, i, box))) {
                        label.box = box;
                        label.moved = ring > 0;
                        found = true;
                    }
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
    for (size_t i = 0; i < placed.size(); ++i) {
        placed[i].moved = placed[i].moved || nearerToAnother(points, i, placed[i].box);
    }
    keepOrderInRows(points, placed);
    return placed;
}

}  // namespace srx
