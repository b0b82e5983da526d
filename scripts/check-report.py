#!/usr/bin/env python3
"""Checks a commissioning report (srx-cmd-line -cfg-report) against the configuration it shows.

Usage: check-report.py REPORT.html CONFIGURATION.json

- The page is valid HTML (html5lib's strict parser), self-contained: no script, nothing loaded
  from elsewhere.
- Its drawing, rendered by a real SVG renderer (rsvg-convert), shows what it must where it must:
  each sensor's marker at its position, the edge of each alarm arc at the sensor's alarm distance
  along its direction, and the area's four corners. Positions come from the configuration in
  millimetres and the drawing's own mapping (data-origin-x, data-origin-y, data-scale).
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


for sensor in configuration.get("sensors", []):
    x, y = sensor["x"], sensor["y"]
    near(SENSOR, x, y, f"sensor {sensor['id']}")
    # Its direction: 1024ths of a turn clockwise from the y axis.
    turn = sensor.get("rotation", 0) * 2 * math.pi / 1024
    reach = sensor["alarm_distance"]
    near(ALARM, x + reach * math.sin(turn), y + reach * math.cos(turn),
         f"sensor {sensor['id']}'s alarm arc")
if "area_size_x" in configuration:
    ax, ay = configuration["area_size_x"], configuration["area_size_y"]
    for cx, cy in ((0, 0), (ax, 0), (0, ay), (ax, ay)):
        near(AREA, cx, cy, f"the area's corner ({cx}, {cy})")

print("\n".join(problems) if problems else
      f"report: valid HTML, drawing {width}x{height} px, "
      f"{len(configuration.get('sensors', []))} sensors, area and arcs where they belong")
sys.exit(1 if problems else 0)
