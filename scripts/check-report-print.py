#!/usr/bin/env python3
"""Prints commissioning reports as a browser does and checks the paper.

Usage: check-report-print.py PROGRAM CONFIGURATION.json...

For each configuration, PROGRAM (srx-cmd-line) writes the report (-cfg-report, -from); headless
Chromium prints it to PDF on Letter and on A4; poppler's pdfinfo and pdftotext read the PDF back:
- the page count: at most MOST_PAGES, and at most one more than the same page without its
  drawing has (keeping the drawing whole may move it to the next page, nothing more); no page
  is empty;
- the drawing's heading, its caption and the whole drawing (the axes' titles and every sensor's
  label) are on one page, and so are the signatures' heading and its lines;
- every sensor's label is printed, and no two labels' words overlap on the paper;
- the Sensors table's heading, its header row and its first row are on one page.
Chromium and poppler-utils are Debian packages that scripts/setup.sh installs: when either is
missing this fails, it does not skip. Each browser run has a time limit; nothing waits for ever.
Prints one line per problem and exits 1 when there is any.
"""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

BROWSER_SECONDS = 90
PAPERS = {"Letter": "letter", "A4": "A4"}
# The report of up to six sensors: the tables, coverage and contradictions, the drawing and the
# signatures. More pages than this mean a page left (nearly) empty.
MOST_PAGES = 4

program, configurations = sys.argv[1], sys.argv[2:]
problems = []


def tool(name):
    found = shutil.which(name)
    if found is None:
        print(f"{name} is not installed: run scripts/setup.sh as root")
        sys.exit(1)
    return found


chromium = tool("chromium")
pdfinfo = tool("pdfinfo")
pdftotext = tool("pdftotext")


def words_by_page(pdf):
    """Each page's words with their boxes, from pdftotext's XHTML of boxes."""
    out = subprocess.run([pdftotext, "-bbox", pdf, "-"], capture_output=True, text=True,
                         timeout=60, check=True).stdout
    root = ElementTree.fromstring(re.sub(r'\sxmlns="[^"]+"', "", out, count=1))
    pages = []
    for page in root.iter("page"):
        pages.append([(w.text or "", float(w.get("xMin")), float(w.get("yMin")),
                       float(w.get("xMax")), float(w.get("yMax"))) for w in page.iter("word")])
    return pages


def page_of(pages, phrase):
    """The pages (numbered from 1) on which the words of phrase follow one another."""
    wanted = phrase.split()
    found = []
    for number, words in enumerate(pages, 1):
        texts = [w[0] for w in words]
        if any(texts[i:i + len(wanted)] == wanted for i in range(len(texts))):
            found.append(number)
    return found


def pages_of_line(pages, phrase):
    """The pages on which one printed line, read from left to right, holds the words of phrase
    one after another (a table's row: the PDF need not hold its cells in that order)."""
    wanted = phrase.split()
    found = []
    for number, words in enumerate(pages, 1):
        lines = {}
        for w in words:
            lines.setdefault(round((w[2] + w[4]) / 2), []).append(w)
        for centre in list(lines):
            # A word of the line set a point higher or lower is still on it.
            lines[centre] = lines[centre] + lines.get(centre - 1, []) + lines.get(centre + 1, [])
        for line in lines.values():
            texts = [w[0] for w in sorted(set(line), key=lambda w: w[1])]
            if any(texts[i:i + len(wanted)] == wanted for i in range(len(texts))):
                found.append(number)
                break
    return found


def print_pdf(page, paper, folder, tag, what, spent):
    """The page printed on paper by headless Chromium: the PDF's path and its page count."""
    # The paper, as a print dialog would choose it.
    printed = os.path.join(folder, f"{tag}-{PAPERS[paper]}.html")
    with open(printed, "w", encoding="utf-8") as f:
        f.write(page.replace("</style>", f"@page {{ size: {PAPERS[paper]}; }}\n</style>", 1))
    pdf = os.path.join(folder, f"{tag}-{PAPERS[paper]}.pdf")
    if os.path.exists(pdf):
        os.remove(pdf)
    profile = tempfile.mkdtemp(dir=folder)
    environment = dict(os.environ, HOME=profile, XDG_CONFIG_HOME=profile, XDG_CACHE_HOME=profile)
    started = time.monotonic()
    try:
        browser = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + profile, "--no-pdf-header-footer", "--print-to-pdf=" + pdf,
             "file://" + printed],
            capture_output=True, text=True, timeout=BROWSER_SECONDS, env=environment)
    except subprocess.TimeoutExpired:
        problems.append(f"{what}: chromium printed nothing within {BROWSER_SECONDS} s")
        return None
    spent.append(time.monotonic() - started)
    if browser.returncode != 0 or not os.path.exists(pdf):
        problems.append(f"{what}: chromium failed ({browser.returncode}): {browser.stderr[-2000:]}")
        return None
    info = subprocess.run([pdfinfo, pdf], capture_output=True, text=True, timeout=60,
                          check=True).stdout
    size = re.search(r"^Page size:\s+([0-9.]+) x ([0-9.]+) pts", info, re.MULTILINE)
    expected = (612, 792) if paper == "Letter" else (595, 842)
    if size is None or abs(float(size.group(1)) - expected[0]) > 2 or \
            abs(float(size.group(2)) - expected[1]) > 2:
        problems.append(f"{what}: printed on {size.group(0) if size else 'no page size'}")
    return pdf, int(re.search(r"^Pages:\s+(\d+)", info, re.MULTILINE).group(1))


def check(configuration_path, paper, folder, spent, counts):
    name = os.path.basename(configuration_path)
    what = f"{name} on {paper}"
    with open(configuration_path, encoding="utf-8") as f:
        configuration = json.load(f)
    report = os.path.join(folder, "report.html")
    if os.path.exists(report):
        os.remove(report)
    run = subprocess.run([program, "-cfg-report", report, "-from", configuration_path],
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        problems.append(f"{what}: the program exited with {run.returncode}: {run.stdout}")
        return
    with open(report, encoding="utf-8") as f:
        page = f.read()
    printed = print_pdf(page, paper, folder, "report", what, spent)
    if printed is None:
        return
    pdf, count = printed
    counts.append(f"{name} {paper} {count}")
    if not 1 <= count <= MOST_PAGES:
        problems.append(f"{what}: {count} pages, at most {MOST_PAGES} expected")
    # Kept whole, the drawing may move to the next page, but cost no more than that one page.
    without = re.sub(r'<div class="figure" id="drawing">.*?</svg>\n</div>\n', "", page,
                     flags=re.DOTALL)
    if without == page:
        problems.append(f"{what}: the drawing is not in its figure")
        return
    bare = print_pdf(without, paper, folder, "bare", what + " without its drawing", spent)
    if bare is not None and count > bare[1] + 1:
        problems.append(f"{what}: {count} pages, {bare[1]} without the drawing")
    pages = words_by_page(pdf)
    for number, words in enumerate(pages, 1):
        if not words:
            problems.append(f"{what}: page {number} of {count} is empty")

    # The Sensors table: its heading (the word in the headings' larger type) on the page of its
    # first row (the words of its first cells, as the report writes them).
    sensors_table = re.search(r'<h2>Sensors</h2>\n<table class="sensors">\n<thead>.*?</thead>\n'
                              r'<tbody>\n<tr>(.*?)</tr>', page, flags=re.DOTALL)
    if sensors_table is None:
        problems.append(f"{what}: no Sensors table with a head and a first row")
    else:
        cells = [html.unescape(re.sub(r"<[^>]+>", "", c))
                 for c in re.findall(r"<td>(.*?)</td>", sensors_table.group(1))]
        first_row = " ".join(" ".join(c.split()) for c in cells if c.strip())
        all_words = [w for words in pages for w in words]
        body = sorted(w[4] - w[2] for w in all_words)[len(all_words) // 2] if all_words else 0
        headings = [number for number, words in enumerate(pages, 1)
                    for w in words if w[0] == "Sensors" and w[4] - w[2] > 1.15 * body]
        rows = pages_of_line(pages, " ".join(first_row.split()[:5]))
        if len(headings) != 1 or headings[0] not in rows:
            problems.append(f"{what}: the Sensors heading is on pages {headings}, "
                            f"its first row ('{first_row[:40]}') on {rows}")

    # The drawing: its heading, caption, axes and labels on one page.
    heading = page_of(pages, "The barrier seen from above")
    if len(heading) != 1:
        problems.append(f"{what}: the drawing's heading is on pages {heading}")
        return
    sensors = configuration.get("sensors", [])
    parts = ["To scale, in millimetres.", "x mm", "y mm", "Signatures"]
    for sensor in sensors:
        label = f"S{sensor['id']}" + (f" g{sensor['group']}" if "group" in sensor else "")
        parts.append(label)
    for part in parts:
        where = page_of(pages, part)
        if part == "Signatures":
            lines = page_of(pages, "Name and date")
            if where[-1:] != lines[-1:]:
                problems.append(f"{what}: the signatures' heading is on pages {where}, "
                                f"their lines on {lines}")
        elif where != heading:
            problems.append(f"{what}: the heading is on page {heading[0]}, "
                            f"'{part}' on pages {where}")

    # The labels' words as printed: each apart from every other.
    label_words = [w for w in pages[heading[0] - 1]
                   if re.fullmatch(r"[Sg]\d+", w[0])]
    if len(label_words) < len(sensors):
        problems.append(f"{what}: {len(label_words)} label words printed for "
                        f"{len(sensors)} sensors")
    for i, a in enumerate(label_words):
        for b in label_words[i + 1:]:
            if a[1] < b[3] and b[1] < a[3] and a[2] < b[4] and b[2] < a[4]:
                problems.append(f"{what}: the labels '{a[0]}' and '{b[0]}' overlap on paper")


spent = []
counts = []
with tempfile.TemporaryDirectory() as folder:
    for configuration in configurations:
        for paper in PAPERS:
            check(configuration, paper, folder, spent, counts)

print("\n".join(problems) if problems else
      f"printed {len(counts)} reports ({', '.join(counts)} pages), {max(spent):.1f} s at most a "
      "print: each drawing on one page with its heading, no labels overlapping")
sys.exit(1 if problems else 0)
