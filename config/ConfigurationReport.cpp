/*
 * Turns a configuration held as JSON into an HTML commissioning report, an SVG plan view of the
 * barrier and a few plain summary lines. The page is built as one string from top to bottom:
 * section builders append tables and paragraphs, the key table decides which settings are shown
 * where, and the coverage figures and contradictions come from their own modules. The drawing
 * first settles its view in millimetres, then a single mapping to pixels, then the places of the
 * labels, and only then writes markup, because a label can still change the canvas height. Text
 * taken from the configuration or the context passes through one escaping function before it
 * enters markup, while the summary lines carry it as it is.
 */
#include "config/ConfigurationReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "config/BarrierCoverage.h"
#include "config/ConfigurationContradictions.h"
#include "config/ConfigurationKeys.h"
#include "config/DrawingLabels.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

using Json = nlohmann::json;

// Colours a check of the rendered drawing can find again.
const char* const kAreaColour = "#0000c0";
// The legend that configurationReportHtml prints under the drawing's heading names these colours
// in words (green sensors, red alarm distance, orange pre-alarm distance, purple hatching), so a
// change of hue here has to be made in that text too.
const char* const kSensorColour = "#00a000";
const char* const kAlarmColour = "#e00000";
const char* const kPreAlarmColour = "#ff9900";
const char* const kFieldColour = "#ffd8a8";
const char* const kHatchColour = "#7a00cc";  // what no alarm field reaches

// The drawing width is an upper limit for both directions: with 70 px of margin on either side,
// 900 px leave 760 px for the frame, and the longer side of the view fills them.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDrawingWidthPx = 900;
constexpr double kMarginPx = 70;  // room for the axes' labels
// Around the area in the view: a share of its longer side, at least a fixed distance.
constexpr double kViewMarginShare = 0.05;
constexpr double kViewMarginMinMm = 100;

// Text as HTML shows it: markup characters as references, every code point HTML forbids in a
// page (a control character other than white space, a noncharacter, a byte that is not UTF-8)
// as U+FFFD, so that a strict parser accepts the page whatever the controller or a file said,
// and the bidirectional controls and line separators as their escapes (\u202e).
std::string escape(const std::string& text) {
    // The three UTF-8 bytes of U+FFFD, written as a literal so that the result does not depend on
    // the encoding of the source.
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    // The loop header does not advance i: each branch moves it on by the bytes it has consumed and
    // continues, so a new branch that forgets to do so would loop forever. Quotes are replaced
    // along with the angle brackets because the result is also put inside attribute values such as
    // id and data-sensor.
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                ++i;
                continue;
            case '<':
                out += "&lt;";
                ++i;
                continue;
            case '>':
                out += "&gt;";
                ++i;
                continue;
            case '"':
                out += "&quot;";
                ++i;
                continue;
            case '\'':
                out += "&#39;";
                ++i;
                continue;
            default:
                break;
        }
        // An ASCII byte is its own code point. For a byte from 0x80 up, utf8Sequence supplies the
        // sequence's length and the code point, and a length of 0 is taken to mean that no valid
        // sequence starts here.
        uint32_t codePoint = static_cast<unsigned char>(c);
        size_t length = codePoint < 0x80 ? 1 : utf8Sequence(text, i, codePoint);
        const bool space = c == '\t' || c == '\n' || c == '\f' || c == '\r';
        // The last test catches the two noncharacters that end a plane: masking with 0xFFFE drops
        // the plane number and the lowest bit, so 0xFFFE, 0xFFFF and 0x1FFFF all give 0xFFFE.
        const bool forbidden = length == 0 || (codePoint < 0x20 && !space) ||
                               (codePoint >= 0x7F && codePoint <= 0x9F) ||
                               (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) ||
                               (codePoint & 0xFFFEu) == 0xFFFEu;
        if (forbidden) {
            out += kReplacement;
            // After an invalid byte only that byte is skipped, so valid text right behind it is
            // still read from its proper start.
            i += length == 0 ? 1 : length;
            continue;
        }
        // Allowed in a page, but it would show other text than was given ("\u202e" reverses
        // what follows): shown as the terminal shows it.
        if (drivesTerminal(codePoint)) {
            out += unicodeEscape(codePoint);
            i += length;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

// One decimal is a tenth of a pixel for coordinates and a tenth of a degree for the rotation
// column. It is too coarse for the drawing's scale, which is written with std::to_string instead.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Halves round away from zero, so 1249.5 becomes 1250. Going through an integer also keeps a tick
// that is computed as negative zero from being labelled -0.
std::string whole(double value) {
    return std::to_string(static_cast<long long>(std::llround(value)));
}

// A member as text for a table; "" when absent.
std::string shown(const Json& object, const char* key) {
    // Anything but an object counts as having no members. An empty string member gives the same
    // result as an absent one, so callers that leave out empty values drop both.
    if (!object.is_object()) {
        return "";
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        return "";
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_boolean()) {
        return it->get<bool>() ? "yes" : "no";
    }
    // Numbers, arrays, objects and null appear as their JSON text, so a member that is present but
    // null shows as the word null and not as an empty cell.
    return it->dump();
}

// A member that is absent or not a number, a numeric string included, yields the fallback. The
// drawing therefore places a sensor without coordinates at 0, 0 instead of failing.
double numberOf(const Json& object, const char* key, double otherwise = 0) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : otherwise;
}

// A box that grows with the points added to it. The flag makes the first point set all four sides;
// without it the initial zeros would count as a point, and sensors standing around (5000, 3000)
// would stretch the view back to the origin.
struct Bounds {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    void add(double x, double y) {
        if (!any) {
            minX = maxX = x;
            minY = maxY = y;
            any = true;
            return;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
};

// Millimetres to pixels: y upwards, so the pixel row falls as y grows.
struct Mapping {
    // One scale serves both axes, which keeps the drawing true to scale and lets circles stay
    // circles. With originY 500 and scale 0.1, y = 1000 mm lands on pixel row 400, above the
    // origin's row.
    double originX = 0, originY = 0, scale = 1;
    double px(double x) const { return originX + x * scale; }
    double py(double y) const { return originY - y * scale; }
};

// A tick step of 1, 2 or 5 times a power of ten giving about six ticks, and no less than least,
// so that the ticks' texts stand apart however narrow the drawing is along the axis.
double tickStep(double span, double least) {
    // Worked example: a span of 4400 with a small least gives rough 733.3 and power 100; 100, 200
    // and 500 are too small, so the step is 1000. Raising rough to 1 for the logarithm keeps the
    // step at 1 mm or more, so whole-number labels of neighbouring ticks differ.
    const double rough = std::max(span / 6, least);
    const double power = std::pow(10.0, std::floor(std::log10(std::max(rough, 1.0))));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (rough <= factor * power) {
            return factor * power;
        }
    }
    // In exact arithmetic rough is never above ten times power, so this return only catches
    // rounding in log10 and pow.
    return 10 * power;
}

// Where a sector reaches: the sensor, both ends of its rim, and the rim's extremes along the
// axes that lie within its opening.
void addSector(Bounds& bounds, const FieldSector& f) {
    // A field without reach adds nothing. The sensor's own position is not added here either:
    // barrierDrawingSvg adds it before it calls this function.
    if (f.radius <= 0) {
        return;
    }
    const double from = f.direction - f.opening / 2;
    const auto rim = [&](double angle) {
        bounds.add(f.x + f.radius * std::cos(angle), f.y + f.radius * std::sin(angle));
    };
    rim(from);
    rim(from + f.opening);
    for (int quarter = 0; quarter < 4; ++quarter) {
        const double angle = quarter * kPi / 2;
        // How far the axis direction lies counterclockwise of the sector's start, brought into one
        // turn; the second fmod is needed because the first keeps the sign of a negative
        // difference. For a sector from -45 to 45 degrees, the direction 0 is 45 past the start
        // and within the opening of 90, so its rim point counts, while 270 is 315 past and does
        // not.
        const double past = std::fmod(std::fmod(angle - from, 2 * kPi) + 2 * kPi, 2 * kPi);
        if (past <= f.opening) {
            rim(angle);
        }
    }
}

// Angles are in radians, counterclockwise from the x axis, with to not below from. The ends must
// not coincide, since SVG draws no arc between two equal points. The result begins with M and has
// a single A, and sectorPath takes it apart at exactly those letters.
std::string arc(const Mapping& m, double x, double y, double radius, double from, double to) {
    const double x0 = m.px(x + radius * std::cos(from));
    const double y0 = m.py(y + radius * std::sin(from));
    const double x1 = m.px(x + radius * std::cos(to));
    const double y1 = m.py(y + radius * std::sin(to));
    const double r = radius * m.scale;
    // Counterclockwise in millimetres is clockwise on the screen, whose y points down.
    const int large = to - from > kPi ? 1 : 0;
    // The flag after the large-arc flag is the sweep, and 0 makes SVG run towards falling angles
    // in its own coordinates. Because py negates y, that is the direction of growing angles in
    // millimetres, from the first end to the second.
    return "M " + number(x0) + " " + number(y0) + " A " + number(r) + " " + number(r) + " 0 " +
           std::to_string(large) + " 0 " + number(x1) + " " + number(y1);
}

// A field as a closed shape: from the sensor to the arc's first end, along the arc, and back.
std::string sectorPath(const Mapping& m, const FieldSector& f) {
    // The arc's own move has to become a line, or the shape would not be joined to the sensor.
    // From "M 10.0 20.0 A 5.0 ..." the first substr takes " 10.0 20.0 ", which is put behind L,
    // and the second takes everything from A on; Z closes the path back to the sensor.
    const std::string rim =
        arc(m, f.x, f.y, f.radius, f.direction - f.opening / 2, f.direction + f.opening / 2);
    return "M " + number(m.px(f.x)) + " " + number(m.py(f.y)) + " L" +
           rim.substr(1, rim.find('A') - 1) + rim.substr(rim.find('A')) + " Z";
}

}  // namespace

// Accepts any JSON value: without an object holding a sensors array it draws the frame and axes
// alone, with the area if one is configured. The returned text is one svg element without a
// trailing newline.
std::string barrierDrawingSvg(const Json& configuration) {
    const Json sensors = configuration.is_object() && configuration.contains("sensors") &&
                                 configuration["sensors"].is_array()
                             ? configuration["sensors"]
                             : Json::array();
    // An area of no size (0 x 0, as an unset configuration holds) is no area, for the view as
    // for the coverage: the view is then the fields.
    double areaX = 0;
    double areaY = 0;
    const bool hasArea = configurationArea(configuration, areaX, areaY);

    // The view: the area and every sensor; without an area, the fields as far as they reach.
    // What lies beyond is cut at the frame, so a field facing out does not leave half the
    // drawing empty.
    Bounds bounds;
    if (hasArea) {
        bounds.add(0, 0);
        bounds.add(areaX, areaY);
    }
    // Positions are added even when there is an area, so that a sensor placed outside it still
    // appears in the drawing.
    for (const Json& s : sensors) {
        bounds.add(numberOf(s, "x"), numberOf(s, "y"));
        if (!hasArea) {
            addSector(bounds, sensorField(s, false));
            addSector(bounds, sensorField(s, true));
        }
    }
    // With neither area nor sensor the view is the single point 0, 0. The minimum margin then
    // widens it to a frame of 200 by 200 mm, so the spans that the scale is divided by are never
    // zero.
    if (!bounds.any) {
        bounds.add(0, 0);
    }
    const double viewMargin =
        std::max(kViewMarginShare * std::max(bounds.maxX - bounds.minX, bounds.maxY - bounds.minY),
                 kViewMarginMinMm);
    // Worked example: an area of 4000 by 2000 mm with its sensors inside gets a margin of 200 (5 %
    // of 4000), hence a frame from -200 to 4200 and from -200 to 2200. The spans are 4400 and
    // 2400, the scale is 760 / 4400 = 0.1727, and the canvas becomes 900 px wide and about 554.5
    // px high.
    Bounds frame = bounds;
    frame.add(bounds.minX - viewMargin, bounds.minY - viewMargin);
    frame.add(bounds.maxX + viewMargin, bounds.maxY + viewMargin);
    const double spanX = frame.maxX - frame.minX;
    const double spanY = frame.maxY - frame.minY;
    Mapping m;
    m.scale = std::min((kDrawingWidthPx - 2 * kMarginPx) / spanX,
                       (kDrawingWidthPx - 2 * kMarginPx) / spanY);
    const double width = spanX * m.scale + 2 * kMarginPx;
    double height = spanY * m.scale + 2 * kMarginPx;
    // Chosen so that the frame's upper left corner, minX and maxY, falls exactly on the margin:
    // px(minX) and py(maxY) both give 70.
    m.originX = kMarginPx - frame.minX * m.scale;
    m.originY = kMarginPx + frame.maxY * m.scale;
    const double frameX = kMarginPx;
    const double frameY = kMarginPx;
    const double frameW = spanX * m.scale;
    const double frameH = spanY * m.scale;

    // Axes in millimetres along the frame's bottom and left, with ticks. Their texts are kept
    // clear of the sensors' labels.
    std::vector<LabelBox> axisTexts;
    const double left = frameX;
    const double bottom = frameY + frameH;
    std::string axes = "<g stroke=\"#555555\" fill=\"#333333\">\n";
    axes += "<line x1=\"" + number(left) + "\" y1=\"" + number(bottom) + "\" x2=\"" +
            number(width - kMarginPx + 10) + "\" y2=\"" + number(bottom) + "\"/>\n";
    axes += "<line x1=\"" + number(left) + "\" y1=\"" + number(bottom) + "\" x2=\"" + number(left) +
            "\" y2=\"" + number(kMarginPx - 10) + "\"/>\n";
    // The labels at the frame's two ends stand in for the widest tick label. Adding a gap of 12 px
    // and dividing by the scale turns that width into the least distance in millimetres between
    // two ticks.
    const double widestX = std::max(labelWidth(whole(frame.minX)), labelWidth(whole(frame.maxX)));
    const double stepX = tickStep(spanX, (widestX + 12) / m.scale);
    // Starts at the first multiple of the step inside the frame, so ticks fall on round values: a
    // frame from -200 to 4200 with step 1000 gets 0, 1000, 2000, 3000 and 4000.
    for (double t = std::ceil(frame.minX / stepX) * stepX; t <= frame.maxX; t += stepX) {
        const std::string text = whole(t);
        const double w = labelWidth(text);
        // An SVG text's y is its baseline, while a label box is given by its top left corner,
        // hence the ascent taken off. This box and the text written below must use the same
        // offsets, or placeLabels would keep clear of the wrong place.
        axisTexts.push_back({m.px(t) - w / 2, bottom + 18 - kLabelAscentPx, w, kLabelHeightPx});
        axes += "<line x1=\"" + number(m.px(t)) + "\" y1=\"" + number(bottom) + "\" x2=\"" +
                number(m.px(t)) + "\" y2=\"" + number(bottom + 5) + "\"/><text x=\"" +
                number(m.px(t)) + "\" y=\"" + number(bottom + 18) +
                "\" text-anchor=\"middle\" stroke=\"none\">" + text + "</text>\n";
    }
    // Labels on this axis stand above one another, so their height limits the step and not their
    // width.
    const double stepY = tickStep(spanY, (kLabelHeightPx + 4) / m.scale);
    for (double t = std::ceil(frame.minY / stepY) * stepY; t <= frame.maxY; t += stepY) {
        const std::string text = whole(t);
        const double w = labelWidth(text);
        // The text is anchored at its end, 8 px left of the axis, so its box begins one text width
        // further left. The 4 px added to the baseline centre the text roughly on its tick.
        axisTexts.push_back({left - 8 - w, m.py(t) + 4 - kLabelAscentPx, w, kLabelHeightPx});
        axes += "<line x1=\"" + number(left - 5) + "\" y1=\"" + number(m.py(t)) + "\" x2=\"" +
                number(left) + "\" y2=\"" + number(m.py(t)) + "\"/><text x=\"" + number(left - 8) +
                "\" y=\"" + number(m.py(t) + 4) + "\" text-anchor=\"end\" stroke=\"none\">" + text +
                "</text>\n";
    }
    axes += "<text x=\"" + number(width - kMarginPx + 12) + "\" y=\"" + number(bottom + 4) +
            "\" stroke=\"none\">x mm</text>\n";
    axisTexts.push_back(
        {width - kMarginPx + 12, bottom + 4 - kLabelAscentPx, labelWidth("x mm"), kLabelHeightPx});
    axes += "<text x=\"" + number(left) + "\" y=\"" + number(kMarginPx - 16) +
            "\" text-anchor=\"middle\" stroke=\"none\">y mm</text>\n";
    axisTexts.push_back({left - labelWidth("y mm") / 2, kMarginPx - 16 - kLabelAscentPx,
                         labelWidth("y mm"), kLabelHeightPx});
    axes += "</g>\n";

    // The sensors' labels, placed before anything is written: one may make the canvas taller.
    std::vector<LabelPoint> points;
    std::vector<std::string> labelTexts;
    std::vector<double> widths;
    // The vectors points, labelTexts and widths get one entry for each sensor in the order of the
    // array, and the later loops use one index for them, the sensors and the placed labels.
    // Skipping a sensor here would attach labels to the wrong markers.
    for (const Json& s : sensors) {
        points.push_back({m.px(numberOf(s, "x")), m.py(numberOf(s, "y"))});
        labelTexts.push_back("S" + escape(shown(s, "id")) +
                             (s.contains("group") ? " g" + escape(shown(s, "group")) : ""));
        widths.push_back(labelWidth(labelTexts.back()));
    }
    const std::vector<PlacedLabel> labels = placeLabels(points, widths, axisTexts, width, height);
    for (const PlacedLabel& label : labels) {
        // The canvas grows downwards only, with 4 px to spare below the lowest label; the frame
        // and the mapping stay as they are. This has to happen before the svg element, the
        // background and the mask take over the height.
        height = std::max(height, label.box.y + label.box.height + 4);
    }

    // The data attributes let a reader of the SVG turn pixels back into millimetres: x is (px -
    // originX) / scale, and y is (originY - py) / scale. The scale keeps six decimals because one
    // decimal would turn 0.1727 into 0.2.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
                      "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(width) + " " +
                      number(height) + "\" data-origin-x=\"" + number(m.originX) +
                      "\" data-origin-y=\"" + number(m.originY) + "\" data-scale=\"" +
                      std::to_string(m.scale) + "\" data-frame=\"" + whole(frame.minX) + " " +
                      whole(frame.minY) + " " + whole(frame.maxX) + " " + whole(frame.maxY) +
                      "\" font-family=\"sans-serif\" font-size=\"" + whole(kLabelFontPx) + "\">\n";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" fill=\"#ffffff\"/>\n";
    svg += axes;
    const std::string frameRect = "x=\"" + number(frameX) + "\" y=\"" + number(frameY) +
                                  "\" width=\"" + number(frameW) + "\" height=\"" + number(frameH) +
                                  "\"";
    svg += "<defs>\n<clipPath id=\"frame\"><rect " + frameRect + "/></clipPath>\n</defs>\n";
    svg += "<rect id=\"frame-outline\" " + frameRect +
           " fill=\"none\" stroke=\"#bbbbbb\" stroke-width=\"1\"/>\n";

    // Fields of view first, then the hatching of what no alarm field reaches, the area's outline
    // over them, then the arcs: all cut at the frame. The sensors and their labels on top.
    svg += "<g clip-path=\"url(#frame)\">\n";
    // SVG paints in document order, so what is appended later covers what came before. The order
    // of these loops is therefore the order of the layers.
    for (const Json& s : sensors) {
        svg += "<path d=\"" + sectorPath(m, sensorField(s, false)) + "\" fill=\"" + kFieldColour +
               "\" fill-opacity=\"0.5\" stroke=\"none\"/>\n";
    }
    if (hasArea) {
        // The area, hatched, seen through a mask that the alarm fields black out.
        const std::string area = "x=\"" + number(m.px(0)) + "\" y=\"" + number(m.py(areaY)) +
                                 "\" width=\"" + number(areaX * m.scale) + "\" height=\"" +
                                 number(areaY * m.scale) + "\"";
        svg +=
            "<defs>\n<pattern id=\"hatch\" patternUnits=\"userSpaceOnUse\" width=\"8\" "
            "height=\"8\" patternTransform=\"rotate(45)\"><line x1=\"4\" y1=\"0\" x2=\"4\" "
            "y2=\"8\" stroke=\"" +
            std::string(kHatchColour) + "\" stroke-width=\"3\"/></pattern>\n";
        // White in a mask lets the hatched rectangle show and black hides it, so overlapping
        // fields simply black out the same spot twice. The mask uses the drawing's own
        // coordinates, which lets the sector paths be reused in it unchanged.
        svg += "<mask id=\"uncovered\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"" +
               number(width) + "\" height=\"" + number(height) + "\"><rect " + area +
               " fill=\"#ffffff\"/>";
        for (const Json& s : sensors) {
            const FieldSector field = sensorField(s, false);
            if (field.radius > 0) {
                svg += "<path d=\"" + sectorPath(m, field) + "\" fill=\"#000000\"/>";
            }
        }
        svg += "</mask>\n</defs>\n";
        svg += "<rect id=\"uncovered-area\" " + area +
               " fill=\"url(#hatch)\" mask=\"url(#uncovered)\"/>\n";
        svg += "<rect id=\"area\" " + area + " fill=\"none\" stroke=\"" + kAreaColour +
               "\" stroke-width=\"3\"/>\n";
    }
    for (const Json& s : sensors) {
        const FieldSector field = sensorField(s, false);
        const double x = field.x;
        const double y = field.y;
        const double half = field.opening / 2;
        const double dir = field.direction;
        const std::string id = shown(s, "id");
        // The pre-alarm arc is written before the alarm arc, so the solid red line stays on top
        // where both distances are equal. A distance that is absent or zero draws no arc.
        const double pre = numberOf(s, "pre_alarm_distance");
        if (pre > 0) {
            svg += "<path d=\"" + arc(m, x, y, pre, dir - half, dir + half) +
                   "\" fill=\"none\" stroke=\"" + kPreAlarmColour +
                   "\" stroke-width=\"3\" stroke-dasharray=\"8 5\"/>\n";
        }
        const double alarm = numberOf(s, "alarm_distance");
        if (alarm > 0) {
            svg += "<path id=\"alarm-" + escape(id) + "\" d=\"" +
                   arc(m, x, y, alarm, dir - half, dir + half) + "\" fill=\"none\" stroke=\"" +
                   kAlarmColour + "\" stroke-width=\"3\"/>\n";
        }
    }
    svg += "</g>\n";
    for (size_t i = 0; i < sensors.size(); ++i) {
        svg += "<circle id=\"sensor-" + escape(shown(sensors[i], "id")) + "\" cx=\"" +
               number(points[i].x) + "\" cy=\"" + number(points[i].y) + "\" r=\"" +
               whole(kMarkerRadiusPx) + "\" fill=\"" + kSensorColour +
               "\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n";
    }
    // The labels come in a loop of their own, after the last marker, so that no sensor's circle
    // covers another sensor's label.
    for (size_t i = 0; i < labels.size(); ++i) {
        const LabelBox& box = labels[i].box;
        if (labels[i].moved) {
            // From its own marker's rim, where no other marker covers it, to the nearest point of
            // the label's box.
            const LabelPoint from = leaderStart(points, i, box);
            // Clamping the start to the box gives the box's nearest point: a start at x = 100 and
            // a box from 120 to 160 end the line at 120, while a start at 130 keeps its x.
            const double toX = std::clamp(from.x, box.x, box.x + box.width);
            const double toY = std::clamp(from.y, box.y, box.y + box.height);
            svg += "<line class=\"leader\" data-sensor=\"" + escape(shown(sensors[i], "id")) +
                   "\" x1=\"" + number(from.x) + "\" y1=\"" + number(from.y) + "\" x2=\"" +
                   number(toX) + "\" y2=\"" + number(toY) +
                   "\" stroke=\"#333333\" stroke-width=\"1\"/>\n";
        }
        // On a light ground, to be read over the hatching; drawn as wide as its box, whatever
        // font is at hand.
        svg += "<rect class=\"label-ground\" x=\"" + number(box.x) + "\" y=\"" + number(box.y) +
               "\" width=\"" + number(box.width) + "\" height=\"" + number(box.height) +
               "\" fill=\"#ffffff\" fill-opacity=\"0.8\"/>\n";
        // The label text was escaped when it was collected; escaping it again here would show the
        // references themselves. The text starts 1 px inside the box and is fitted to the box
        // width less 2 px, which leaves the same gap on both sides.
        svg += "<text class=\"label\" x=\"" + number(box.x + 1) + "\" y=\"" +
               number(box.y + kLabelAscentPx) + "\" textLength=\"" + number(box.width - 2) +
               "\" lengthAdjust=\"spacingAndGlyphs\">" + labelTexts[i] + "</text>\n";
    }
    svg += "</svg>";
    return svg;
}

namespace {

// The rows of one of the report's tables, from the key table: a label, the key, the value, its
// unit; a key the configuration lacks is left out.
std::string table(const Json& c, ReportTable which, const KeyTable& keys) {
    std::string html =
        "<table>\n<tr><th>Setting</th><th>Key</th><th>Value</th><th>Unit</th></tr>\n";
    for (const ConfigurationKey& key : keys.controller) {
        // A key that belongs to another table is given an empty value, so the same test drops it
        // and a key without a value. Rows keep the order of the key table.
        const std::string value = key.report == which ? shown(c, key.name) : std::string();
        if (value.empty()) {
            continue;
        }
        html += "<tr><td>" + escape(key.label) + "</td><td><code>" + escape(key.name) +
                "</code></td><td>" + escape(value) + "</td><td>" + escape(key.unit) +
                "</td></tr>\n";
    }
    return html + "</table>\n";
}

// One sensor a row, a column a sensor key of the key table; the rotation in degrees too.
std::string sensorTable(const Json& c, const KeyTable& keys) {
    // The columns point into the caller's key table. The header and the rows both walk this one
    // list, which keeps cells under their headings; a sensor lacking a key gets an empty cell and
    // not a missing one.
    std::vector<const ConfigurationKey*> columns;
    for (const ConfigurationKey& key : keys.sensor) {
        if (key.report == ReportTable::Sensors) {
            columns.push_back(&key);
        }
    }
    // The header row in a head of its own, which a browser repeats on every page the rows
    // reach; the heading and the head stay with the first row.
    std::string html = "<h2>Sensors</h2>\n<table class=\"sensors\">\n<thead>\n<tr>";
    for (const ConfigurationKey* column : columns) {
        const ConfigurationKey& key = *column;
        const std::string unit = std::string(key.name) == "rotation"
                                     ? std::string(key.unit) + ", degrees"
                                     : std::string(key.unit);
        html +=
            "<th>" + escape(key.label) + (unit.empty() ? "" : " (" + escape(unit) + ")") + "</th>";
    }
    html += "</tr>\n</thead>\n<tbody>\n";
    const Json sensors = c.is_object() && c.contains("sensors") && c["sensors"].is_array()
                             ? c["sensors"]
                             : Json::array();
    for (const Json& s : sensors) {
        html += "<tr>";
        for (const ConfigurationKey* column : columns) {
            const ConfigurationKey& key = *column;
            std::string cell = shown(s, key.name);
            if (std::string(key.name) == "rotation" && !cell.empty()) {
                // A full turn is 1024 steps, so a rotation of 256 is shown as 256 (90.0).
                cell += " (" + number(numberOf(s, "rotation") * 360 / 1024) + ")";
            }
            html += "<td>" + escape(cell) + "</td>";
        }
        html += "</tr>\n";
    }
    return html + "</tbody>\n</table>\n";
}

// 19.55: square millimetres as square metres.
std::string squareMetres(double mm2) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", mm2 / 1e6);
    return text;
}

// 61.1 %: part of whole.
std::string percent(double part, double whole) {
    // A whole of zero gives 0.0 % instead of a division by zero. Callers that must tell an empty
    // field from one lying wholly outside test noField first.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", whole > 0 ? 100 * part / whole : 0.0);
    return text;
}

std::string siteSection(const ReportContext& context) {
    // A name not given leaves its cell empty, to be filled in by hand.
    return "<h2>Site</h2>\n<table>\n<tr><th>Site</th><td id=\"site\" class=\"fill\">" +
           escape(context.site) +
           "</td></tr>\n<tr><th>Installer</th><td id=\"installer\" class=\"fill\">" +
           escape(context.installer) + "</td></tr>\n</table>\n";
}

// The sensors named in the coverage line and on the page: a field mostly outside the area, or
// none at all.
std::vector<const SensorCoverage*> misplaced(const BarrierCoverage& coverage) {
    // The pointers refer to entries of the coverage passed in, so it must outlive the returned
    // list. The order is that of coverage.sensors.
    std::vector<const SensorCoverage*> named;
    for (const SensorCoverage& s : coverage.sensors) {
        if (s.noField() || s.mostlyOutside()) {
            named.push_back(&s);
        }
    }
    return named;
}

std::string coverageSection(const BarrierCoverage& coverage) {
    std::string html = "<h2>Coverage</h2>\n";
    // Without an area the figures mean nothing, so the section ends here with one sentence.
    if (!coverage.measured) {
        return html + "<p>Not measured: the configuration gives no area.</p>\n";
    }
    html +=
        "<p>Measured in the drawing's model, a plan view: the area is the rectangle from (0, "
        "0) to (" +
        whole(coverage.width) + ", " + whole(coverage.height) + ") mm, " +
        squareMetres(coverage.areaMm2) +
        " m²; each sensor's alarm (pre-alarm) field is the sector of its field of view about "
        "its direction, out to its alarm (pre-alarm) distance. The sensors' mounting height "
        "and tilt are not modelled, nor anything that stands in a field's way: a field is "
        "what a sensor is set to watch, not a proof that it detects there (the walk test, "
        "<code>-walktest</code>, is). The figures are within 0.5 % of the area.";
    if (coverage.fovAssumed) {
        html +=
            " A sensor whose field of view is not known (a controller below parameters "
            "version 3) is drawn and measured with " +
            whole(kAssumedFovDegrees) + " degrees.";
    }
    html +=
        "</p>\n<table>\n<tr><th>Fields</th><th>Area no field reaches (m²)</th><th>Share of "
        "the area</th></tr>\n";
    html += "<tr id=\"coverage-alarm\"><td>Alarm fields</td><td>" +
            squareMetres(coverage.alarmUncoveredMm2) + "</td><td>" +
            percent(coverage.alarmUncoveredMm2, coverage.areaMm2) + "</td></tr>\n";
    html += "<tr id=\"coverage-pre-alarm\"><td>Pre-alarm fields</td><td>" +
            squareMetres(coverage.preAlarmUncoveredMm2) + "</td><td>" +
            percent(coverage.preAlarmUncoveredMm2, coverage.areaMm2) + "</td></tr>\n</table>\n";
    html += "<p>Hatched in the drawing: the part of the area that no alarm field reaches.</p>\n";
    // Without sensors the section stops after the area figures; going on would print an empty
    // table and state that every sensor's field lies inside the area.
    if (coverage.sensors.empty()) {
        return html;
    }
    html +=
        "<table>\n<tr><th>Sensor</th><th>Alarm field (m²)</th><th>Of it in the area</th></tr>\n";
    for (const SensorCoverage& s : coverage.sensors) {
        html += "<tr><td>" + escape(s.id) + "</td><td>" + squareMetres(s.fieldMm2) + "</td><td>" +
                (s.noField() ? std::string("no field") : percent(s.insideMm2, s.fieldMm2)) +
                "</td></tr>\n";
    }
    html += "</table>\n";
    const std::vector<const SensorCoverage*> named = misplaced(coverage);
    if (named.empty()) {
        return html + "<p>Every sensor's alarm field lies mostly inside the area.</p>\n";
    }
    html +=
        "<p class=\"warning\">Sensors whose alarm field lies mostly outside the area, or "
        "that have none:</p>\n<ul id=\"mostly-outside\">\n";
    // A sensor without a field is worded separately, because its share would come out as 0.0 % and
    // read like a field lying entirely outside.
    for (const SensorCoverage* s : named) {
        html += "<li data-sensor=\"" + escape(s->id) + "\">Sensor " + escape(s->id) +
                (s->noField() ? std::string(" has no alarm field (alarm distance 0)")
                              : ": " + percent(s->insideMm2, s->fieldMm2) +
                                    " of its alarm field lies in the area") +
                "</li>\n";
    }
    return html + "</ul>\n";
}

std::string contradictionsSection(const std::vector<Contradiction>& found) {
    std::string html =
        "<h2>Contradictions</h2>\n<p>What the configuration says against itself. Each is a "
        "warning: the controller holds the configuration as it is. Correct it, or note here why "
        "it stands.</p>\n";
    if (found.empty()) {
        html += "<p id=\"contradictions\">None found.</p>\n";
    } else {
        html += "<ul id=\"contradictions\">\n";
        for (const Contradiction& c : found) {
            // The full stop is added here, so a contradiction's text has to come without one.
            html += "<li class=\"warning\">" + escape(c.text) + ".</li>\n";
        }
        html += "</ul>\n";
    }
    // The rules are printed whether or not anything was found. The two distances are taken from
    // the constants, so the wording follows a change of their values; the rest of the text has to
    // be kept in step by hand.
    return html +
           "<p>The rules: a sensor stands outside the area when its position lies beyond 0 to "
           "<code>area_size_x</code> along x or 0 to <code>area_size_y</code> along y. Two "
           "sensors stand at one position when they are less than " +
           whole(kOnePositionMm) +
           " mm apart along both axes (the controller keeps positions in steps of 10 mm). The "
           "barrier is taken as the barrier-geometry search (<code>-x</code>) takes it: a row of "
           "sensors along x (along y when they stand further apart along y), each guarding one "
           "spacing of <code>sensor_intra_distance</code>, so that neighbours stand that far "
           "apart and the barrier is as long as the row from its first sensor to its last plus "
           "one spacing. A difference above " +
           whole(kRowToleranceMm) +
           " mm, the search's tolerance, is stated. A row needs two sensors; a key the "
           "configuration lacks is not judged.</p>\n";
}

std::string signatures(const ReportContext& context) {
    // The party's name goes into the markup as given, so the caller has to pass it already
    // escaped, as is done for the installer below.
    const auto party = [](const std::string& who) {
        return "<div class=\"party\"><p>" + who +
               "</p><div class=\"line\">Name and date</div><div "
               "class=\"line\">Signature</div></div>";
    };
    return "<div class=\"signatures\">\n<h2>Signatures</h2>\n<div class=\"sign\">" +
           party(context.installer.empty() ? std::string("Installer")
                                           : "Installer: " + escape(context.installer)) +
           party("Customer") + "</div>\n</div>\n";
}

}  // namespace

// Gives one coverage line and then one warning line for each contradiction. These lines are plain
// text: ids and messages are not escaped, so a caller that puts them into a page has to do that
// itself.
std::vector<std::string> reportSummaryLines(const Json& configuration) {
    std::vector<std::string> lines;
    const BarrierCoverage coverage = barrierCoverage(configuration);
    if (!coverage.measured) {
        lines.push_back("Coverage: not measured, the configuration gives no area");
    } else {
        std::string line = "Coverage: no alarm field reaches " +
                           squareMetres(coverage.alarmUncoveredMm2) + " m² of the area's " +
                           squareMetres(coverage.areaMm2) + " m² (" +
                           percent(coverage.alarmUncoveredMm2, coverage.areaMm2) +
                           "), no pre-alarm field " + squareMetres(coverage.preAlarmUncoveredMm2) +
                           " m² (" + percent(coverage.preAlarmUncoveredMm2, coverage.areaMm2) + ")";
        // Uses the same selection as the page's coverage section, so the summary and the report
        // name the same sensors.
        for (const SensorCoverage* s : misplaced(coverage)) {
            line += s->noField()
                        ? "; sensor " + s->id + " has no alarm field"
                        : "; the alarm field of sensor " + s->id + " lies mostly outside the area";
        }
        lines.push_back(line);
    }
    for (const Contradiction& c : configurationContradictions(configuration)) {
        lines.push_back("Warning: " + c.text);
    }
    return lines;
}

std::string configurationReportHtml(const Json& c, const ReportContext& context,
                                    const KeyTable& keys) {
    // Kept as raw text and escaped where it enters the title. The title grows only by what is
    // known: with controller 7 and site North it reads "Commissioning report of controller 7,
    // North". The class names in the style sheet below are the ones the section builders write, so
    // a renamed class has to change in both places.
    const std::string id = shown(c, "controller_id");
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
        "Commissioning report" +
        (id.empty() ? std::string() : " of controller " + escape(id)) +
        (context.site.empty() ? std::string() : ", " + escape(context.site)) +
        "</title>\n<style>\nbody { font-family: sans-serif; margin: 2em; }\n"
        "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
        "th, td { border: 1px solid #999999; padding: 0.2em 0.6em; text-align: left; }\n"
        "th { background: #eeeeee; }\ntd.fill { min-width: 24em; }\n"
        ".warning { font-weight: bold; }\n.sign { margin-top: 1em; }\n"
        ".sign .party { display: inline-block; width: 18em; margin-right: 3em; "
        "vertical-align: top; }\n"
        ".sign .line { border-top: 1px solid #000000; margin-top: 3em; padding-top: 0.3em; }\n"
        // On paper a heading stays with what follows it, and the drawing with its heading and
        // caption: a page never ends under a heading. The drawing takes the width it is given
        // and no more height than leaves room for its heading on a page.
        "h1, h2 { break-after: avoid; page-break-after: avoid; }\n"
        ".figure, .signatures { break-inside: avoid; page-break-inside: avoid; }\n"
        "thead, tr { break-inside: avoid; page-break-inside: avoid; }\n"
        "thead { display: table-header-group; break-after: avoid; page-break-after: avoid; }\n"
        "tbody tr:first-child { break-before: avoid; page-break-before: avoid; }\n"
        ".figure svg { display: block; width: 100%; max-width: 900px; height: auto; }\n"
        "@media print {\nbody { margin: 0; }\n"
        ".figure svg { max-width: 100%; max-height: 6.5in; }\n}\n"
        "</style>\n</head>\n<body>\n";
    html += "<h1>Commissioning report</h1>\n";
    // The time, the program and the source come from the context; nothing here reads a clock or
    // the environment.
    html += "<p>Generated " + escape(context.generatedAt) + " by " + escape(context.program) +
            " from " + escape(context.source) + ".</p>\n";
    html += siteSection(context);
    // The cautions stand ahead of the settings, and the heading is left out along with the list
    // when there are none.
    if (!context.cautions.empty()) {
        html += "<h2>Before signing</h2>\n<ul class=\"warning\">\n";
        for (const std::string& caution : context.cautions) {
            html += "<li>" + escape(caution) + "</li>\n";
        }
        html += "</ul>\n";
    }

    html += "<h2>Controller</h2>\n" + table(c, ReportTable::Controller, keys);
    if (!context.newestCommit.empty()) {
        html += "<p>Newest commit of the configuration log: " + escape(context.newestCommit) +
                ".</p>\n";
    }
    html += "<h2>Barrier</h2>\n" + table(c, ReportTable::Barrier, keys);
    html += "<h2>Inputs, outputs and regional settings</h2>\n" +
            table(c, ReportTable::InputsAndRegional, keys);
    html += sensorTable(c, keys);
    html +=
        "<p>Masking, country and working mode are shown as the codes the controller holds: what "
        "each code means is the controller's and is not given here. Tilt is shown as the "
        "controller keeps it, from -180 to 843, without a unit: none is given for it.</p>\n";

    html += coverageSection(barrierCoverage(c));
    html += contradictionsSection(configurationContradictions(c));

    html +=
        "<div class=\"figure\" id=\"drawing\">\n<h2>The barrier seen from above</h2>\n<p>To scale, "
        "in millimetres. Blue: the area. "
        "Green: each sensor, labelled with its id and group (a label set apart from its "
        "sensor, where sensors crowd, is joined to it by a line); shaded: its field of view "
        "about its direction (its rotation, in 1024ths of a turn clockwise from the y axis); "
        "red: its alarm distance; orange, dashed: its pre-alarm distance; hatched in purple: "
        "the part of the area that no alarm field reaches. What reaches beyond the area is cut "
        "at the grey frame.</p>\n";
    // The drawing is placed inline, so the ids of its clip path, pattern and mask belong to the
    // whole page. A second drawing on the same page would repeat them, and its references could
    // then resolve to the first one's definitions.
    html += barrierDrawingSvg(c) + "\n</div>\n";
    html += signatures(context) + "</body>\n</html>\n";
    return html;
}

}  // namespace srx
