#!/usr/bin/env python3
"""Checks a commissioning report (srx-cmd-line -cfg-report) against the configuration it shows.

Usage: check-report.py REPORT.html CONFIGURATION.json

- The page is valid HTML (html5lib's strict parser), self-contained: no script, nothing loaded
  from elsewhere.
- Its drawing, rendered by a real SVG renderer (rsvg-convert), shows what it must where it must:
  each sensor's marker at its position, the edge of each alarm arc at the sensor's alarm distance
  along its direction where that lies inside the drawing's frame (and nothing of it beyond the
  frame, where it is cut), and the area's four corners. The sensors' labels overlap neither each
  other nor any marker. Positions come from the configuration in
  millimetres and the drawing's own mapping (data-origin-x, data-origin-y, data-scale).
- The hatching of what no alarm field reaches is where it must be: at points of the area that no
  field reaches (with a margin) the hatching shows, at points a field reaches it does not.
- The coverage the page states is this script's own measurement, in the same model (a plan view,
  each field a sector of the sensor's field of view out to its distance), within 0.5 % of the
  area, for the alarm and the pre-alarm fields; and the page names exactly the sensors whose
  alarm field lies mostly outside the area (or that have none).
Prints one line per problem and exits 1 when there is any.
"""
import json
import math
import re
import subprocess
import sys
import tempfile

import html5lib
import png

SENSOR = (0x00, 0xA0, 0x00)
ALARM = (0xE0, 0x00, 0x00)
AREA = (0x00, 0x00, 0xC0)
HATCH = (0x7A, 0x00, 0xCC)
FOV_NOT_GIVEN = 110  # what the report assumes for a sensor without "fov"

report_path, configuration_path = sys.argv[1], sys.argv[2]
problems = []

with open(report_path, encoding="utf-8") as f:
    page = f.read()
with open(configuration_path, encoding="utf-8") as f:
    configuration = json.load(f)

try:
    html5lib.HTMLParser(strict=True).parse(page)
except Exception as error:  # html5lib raises ParseError with where it failed
    problems.append(f"not valid HTML: {error}")
if re.search(r"<script", page, re.IGNORECASE):
    problems.append("the page holds a script")
if re.search(r"""(src|href)\s*=\s*["']?(https?:|//|file:)""", page, re.IGNORECASE):
    problems.append("the page loads something from elsewhere")

match = re.search(r"<svg\b.*?</svg>", page, re.DOTALL)
if match is None:
    problems.append("the page holds no drawing")
    print("\n".join(problems))
    sys.exit(1)
svg = match.group(0)


def attribute(name):
    found = re.search(name + r'="([^"]+)"', svg)
    return float(found.group(1))


origin_x, origin_y, scale = (attribute("data-origin-x"), attribute("data-origin-y"),
                             attribute("data-scale"))
frame = [float(v) for v in re.search(r'data-frame="([^"]+)"', svg).group(1).split()]

# The sensors' labels, each on a light ground: pairwise apart and off every marker. What lies
# under a label is not looked for in the rendering.
labels = [tuple(float(v) for v in found) for found in re.findall(
    r'<rect class="label-ground" x="([^"]+)" y="([^"]+)" width="([^"]+)" height="([^"]+)"', svg)]
markers = [(float(x), float(y), float(r)) for x, y, r in re.findall(
    r'<circle id="sensor-[^"]*" cx="([^"]+)" cy="([^"]+)" r="([^"]+)"', svg)]
if len(labels) != len(configuration.get("sensors", [])):
    problems.append(f"{len(labels)} labels for {len(configuration.get('sensors', []))} sensors")
for i, a in enumerate(labels):
    for b in labels[i + 1:]:
        if a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]:
            problems.append(f"labels at {a[:2]} and {b[:2]} overlap")
    for mx, my, r in markers:
        if a[0] - r < mx < a[0] + a[2] + r and a[1] - r < my < a[1] + a[3] + r:
            problems.append(f"the label at {a[:2]} lies on the marker at ({mx}, {my})")


def under_label(x_mm, y_mm, reach=4):
    px, py = origin_x + x_mm * scale, origin_y - y_mm * scale
    return any(x - reach <= px <= x + w + reach and y - reach <= py <= y + h + reach
               for x, y, w, h in labels)


def in_frame(x_mm, y_mm, by_px=4):
    """Whether a point lies inside the drawing's frame, by_px clear of its edge."""
    by = by_px / scale
    return frame[0] + by <= x_mm <= frame[2] - by and frame[1] + by <= y_mm <= frame[3] - by

with tempfile.TemporaryDirectory() as folder:
    with open(f"{folder}/drawing.svg", "w", encoding="utf-8") as f:
        f.write(svg)
    subprocess.run(["rsvg-convert", "-o", f"{folder}/drawing.png", f"{folder}/drawing.svg"],
                   check=True)
    width, height, rows, info = png.Reader(filename=f"{folder}/drawing.png").asRGBA8()
    pixels = [list(row) for row in rows]


def near(colour, x_mm, y_mm, what, reach=2):
    """Whether a pixel within reach of the point (in millimetres) has colour."""
    px = origin_x + x_mm * scale
    py = origin_y - y_mm * scale
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            x, y = int(round(px)) + dx, int(round(py)) + dy
            if 0 <= x < width and 0 <= y < height:
                r, g, b = pixels[y][4 * x:4 * x + 3]
                if all(abs(a - e) <= 40 for a, e in zip((r, g, b), colour)):
                    return True
    problems.append(f"{what}: no {colour} near ({px:.0f}, {py:.0f}) px")
    return False


def absent(colour, x_mm, y_mm, what, reach=2):
    """Whether no pixel within reach of the point (in millimetres) has colour."""
    px = origin_x + x_mm * scale
    py = origin_y - y_mm * scale
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            x, y = int(round(px)) + dx, int(round(py)) + dy
            if 0 <= x < width and 0 <= y < height:
                r, g, b = pixels[y][4 * x:4 * x + 3]
                if all(abs(a - e) <= 40 for a, e in zip((r, g, b), colour)):
                    problems.append(f"{what}: {colour} at ({x}, {y}) px, where it must not be")
                    return False
    return True


def fields(pre_alarm=False):
    """Each sensor's field: position, reach, direction (clockwise from +y) and half its opening."""
    for sensor in configuration.get("sensors", []):
        reach = sensor.get("pre_alarm_distance" if pre_alarm else "alarm_distance", 0)
        turn = sensor.get("rotation", 0) * 2 * math.pi / 1024
        half = math.radians(sensor.get("fov", FOV_NOT_GIVEN)) / 2
        yield sensor, (sensor["x"], sensor["y"], reach, turn, half)


def reaches(field, x, y):
    sx, sy, reach, turn, half = field
    dx, dy = x - sx, y - sy
    distance = math.hypot(dx, dy)
    if distance > reach or reach <= 0:
        return False
    if distance == 0:
        return True
    off = (math.atan2(dx, dy) - turn + math.pi) % (2 * math.pi) - math.pi
    return abs(off) <= half


def uncovered_percent(area_x, area_y, pre_alarm):
    """The share of the area no field reaches, counted on a grid of points."""
    reach = [f for _, f in fields(pre_alarm)]
    columns, rows = 320, 160
    missed = 0
    for i in range(columns):
        x = (i + 0.5) * area_x / columns
        for j in range(rows):
            y = (j + 0.5) * area_y / rows
            if not any(reaches(f, x, y) for f in reach):
                missed += 1
    return 100 * missed / (columns * rows)


def mostly_outside(field, area_x, area_y):
    """Whether less than half of a field (sampled evenly by area) lies in the area."""
    sx, sy, reach, turn, half = field
    if reach <= 0:
        return True
    inside = total = 0
    for k in range(40):
        r = reach * math.sqrt((k + 0.5) / 40)
        for t in range(40):
            a = turn - half + (t + 0.5) / 40 * 2 * half
            x, y = sx + r * math.sin(a), sy + r * math.cos(a)
            total += 1
            inside += 0 <= x <= area_x and 0 <= y <= area_y
    return inside < total / 2


for sensor in configuration.get("sensors", []):
    x, y = sensor["x"], sensor["y"]
    near(SENSOR, x, y, f"sensor {sensor['id']}")
    # Its direction: 1024ths of a turn clockwise from the y axis.
    turn = sensor.get("rotation", 0) * 2 * math.pi / 1024
    reach = sensor["alarm_distance"]
    edge = (x + reach * math.sin(turn), y + reach * math.cos(turn))
    # Inside the frame the arc shows; beyond it, it is cut.
    if under_label(*edge):
        pass
    elif in_frame(*edge):
        near(ALARM, *edge, f"sensor {sensor['id']}'s alarm arc")
    elif not in_frame(*edge, by_px=-8):
        absent(ALARM, *edge, f"sensor {sensor['id']}'s alarm arc beyond the frame")
if "area_size_x" in configuration:
    ax, ay = configuration["area_size_x"], configuration["area_size_y"]
    for cx, cy in ((0, 0), (ax, 0), (0, ay), (ax, ay)):
        near(AREA, cx, cy, f"the area's corner ({cx}, {cy})")

    # The hatching, on a grid of points away from the edges of fields, of the area and of the
    # sensors' markers and labels.
    alarm = [f for _, f in fields()]
    margin = 12 / scale
    clear_of_markers = 30 / scale
    columns, rows = 24, 12
    for i in range(columns):
        for j in range(rows):
            x, y = (i + 0.5) * ax / columns, (j + 0.5) * ay / rows
            if min(x, ax - x, y, ay - y) < margin:
                continue
            if any(math.hypot(x - f[0], y - f[1]) < clear_of_markers for f in alarm):
                continue
            if under_label(x, y, reach=margin * scale + 4):
                continue
            ring = [(x, y)] + [(x + margin * math.cos(k * math.pi / 4),
                                y + margin * math.sin(k * math.pi / 4)) for k in range(8)]
            seen = {any(reaches(f, px, py) for f in alarm) for px, py in ring}
            if seen == {True}:
                absent(HATCH, x, y, f"reached point ({x:.0f}, {y:.0f}) mm", reach=2)
            elif seen == {False}:
                near(HATCH, x, y, f"hatching at unreached point ({x:.0f}, {y:.0f}) mm", reach=4)

    # The figures the page states, against this script's own count.
    for row, pre_alarm in (("coverage-alarm", False), ("coverage-pre-alarm", True)):
        found = re.search(r'<tr id="' + row + r'"><td>[^<]*</td><td>([0-9.]+)</td>'
                          r'<td>([0-9.]+) %</td></tr>', page)
        if found is None:
            problems.append(f"the page states no {row}")
            continue
        stated = float(found.group(2))
        counted = uncovered_percent(ax, ay, pre_alarm)
        if abs(stated - counted) > 0.5:
            problems.append(f"{row}: the page states {stated} % unreached, counted {counted:.2f} %")
        if abs(float(found.group(1)) * 1e6 - stated / 100 * ax * ay) > 0.01e6 + 0.001 * ax * ay:
            problems.append(f"{row}: {found.group(1)} m² is not {stated} % of the area")
    named = set(re.findall(r'<li data-sensor="([^"]*)"', page))
    expected = {str(sensor["id"]) for sensor, f in fields() if mostly_outside(f, ax, ay)}
    if named != expected:
        problems.append(f"sensors named as mostly outside: {sorted(named)}, "
                        f"counted: {sorted(expected)}")

print("\n".join(problems) if problems else
      f"report: valid HTML, drawing {width}x{height} px, "
      f"{len(configuration.get('sensors', []))} sensors, area and arcs where they belong")
sys.exit(1 if problems else 0)
