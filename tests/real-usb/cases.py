"""The cases of the real-USB tests: what each runs in the guest, and how its report is judged.

Each case is a shell fragment run by the guest's init (tests/real-usb/init.sh gives it step,
wait_for_device and the others) in a folder of its own, which comes back whole as its report.
The checks here read that report: exit statuses, the lines each step printed, the gadget's state
file afterwards.
"""

import io
import json
import os
import re
import struct
import subprocess
import tarfile


# ---- small valid firmware images, made as the update expects them ----

def _image_crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else r << 1
            r &= 0xFFFFFFFF
        table.append(r)
    return table


_TABLE = _image_crc_table()


def image_crc(data, crc=0):
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ _TABLE[((crc >> 24) ^ byte) & 0xFF]
    return crc


def firmware_image(app_length, seed):
    """APP length app_length (header field app_length - 32), 8 bytes after it, CRC over 40..end."""
    image = bytearray(((i * 31 + seed) & 0xFF) for i in range(app_length + 8))
    image[36:40] = struct.pack(">I", app_length - 32)
    image[32:36] = struct.pack(">I", image_crc(image[40:]))
    return bytes(image)


def data_files():
    """Files every guest holds under /data."""
    return {
        "data/controller.bin": firmware_image(256, 11),
        "data/sensor.bin": firmware_image(224, 5),
    }


# ---- the report of one case ----

class Report:
    def __init__(self, work, case):
        self.case = case
        self.files = {}
        path = os.path.join(work, "results", case + ".tar")
        self.present = os.path.exists(path)
        if self.present:
            try:
                with tarfile.open(path) as archive:
                    for member in archive.getmembers():
                        if member.isfile():
                            self.files[os.path.normpath(member.name)] = \
                                archive.extractfile(member).read()
            except tarfile.TarError:
                self.present = False
        self.failures = []

    def text(self, name):
        return self.files.get(name, b"").decode("utf-8", "replace")

    def out(self, step):
        return self.text(step + ".out")

    def err(self, step):
        return self.text(step + ".err")

    def rc(self, step):
        value = self.text(step + ".rc").strip()
        return int(value) if value else None

    def times(self, step):
        start, end = self.text(step + ".time").split()
        return int(start), int(end)

    def state(self, name="state.json"):
        return json.loads(self.text(name))

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def status(self, step, expected):
        got = self.rc(step)
        return self.expect(got == expected, "%s: exit status %s, expected %s" %
                           (step, got, expected))

    def line(self, step, line, stream="out"):
        text = self.out(step) if stream == "out" else self.err(step)
        return self.expect(line in text.splitlines(),
                           "%s: no line %r in its %s" % (step, line, stream))

    def no_line(self, step, pattern, stream="out"):
        text = self.out(step) if stream == "out" else self.err(step)
        found = [l for l in text.splitlines() if re.search(pattern, l)]
        return self.expect(not found, "%s: unexpected %r" % (step, found[:1]))

    def lines(self, step, stream="out"):
        """The step's lines without the log's time stamps."""
        text = self.out(step) if stream == "out" else self.err(step)
        return [re.sub(r"^\[Time \d+\] - ", "", l) for l in text.splitlines()]

    def steps(self):
        return sorted({os.path.splitext(n)[0] for n in self.files if n.endswith(".rc")})

    def dump(self):
        for step in self.steps():
            print("--- %s: exit status %s" % (step, self.rc(step)))
            for stream in ("out", "err"):
                text = self.text(step + "." + stream)
                if text:
                    print("    %s:" % stream)
                    print("      " + "\n      ".join(text.splitlines()[-40:]))


# ---- the cases ----

CASES = []


def case(script):
    """Registers the decorated check under its name, with the guest script that feeds it."""
    def register(check):
        CASES.append((check.__name__, script, check))
        return check
    return register


@case("""
step bridges -- srx-cmd-line -bridges
step identify -- srx-cmd-line -identify
""")
def no_bridge(r):
    r.status("bridges", 0)
    r.line("bridges", "No CP2130 bridge is attached")
    r.status("identify", 3)
    r.expect("Reason: bridge-missing" in r.lines("identify"), "identify: no bridge-missing")


# The guest runs the cases in this order; the first before the USB drivers are loaded.
BEFORE_USB = []


def guest_script():
    parts = []
    loaded = False
    for name, script, _ in CASES:
        if name not in BEFORE_USB and not loaded:
            parts.append("load_usb\n")
            loaded = True
        parts.append("begin_case %s\n%s\nend_case\n" % (name, script.strip("\n")))
    parts.append("CASE=coverage; CASE_DIR=/coverage; end_case\n")
    return "".join(parts), data_files()


def names():
    return [name for name, _, _ in CASES]


def verdict(work, name):
    checks = {n: c for n, _, c in CASES}
    if name not in checks:
        print("real-usb: no case %s" % name)
        return 1
    report = Report(work, name)
    if not report.present:
        print("real-usb: the guest sent no report of %s; see %s" %
              (name, os.path.join(work, "console.log")))
        return 1
    checks[name](report)
    if report.failures:
        print("real-usb: %s failed:" % name)
        for failure in report.failures:
            print("  " + failure)
        report.dump()
        return 1
    print("real-usb: %s passed (%d steps)" % (name, len(report.steps())))
    return 0


def coverage(work, object_file, source, minimum):
    """Runs gcov on the counters the guest sent for object_file and compares source's lines."""
    report = Report(work, "coverage")
    gcda = [n for n in report.files if n.endswith(os.path.basename(object_file)[:-2] + ".gcda")]
    if not report.present or not gcda:
        print("real-usb: the guest sent no coverage counters for %s; see %s" %
              (object_file, os.path.join(work, "console.log")))
        return 1
    target = object_file[:-2] + ".gcda"
    with open(target, "wb") as f:
        f.write(report.files[gcda[0]])
    out_dir = os.path.join(work, "gcov")
    os.makedirs(out_dir, exist_ok=True)
    result = subprocess.run(["gcov", "-o", object_file, "-s",
                             os.path.dirname(source), source], cwd=out_dir, capture_output=True,
                            text=True)
    match = re.search(r"File '[^']*%s'\s*\nLines executed:([0-9.]+)%% of (\d+)" %
                      re.escape(os.path.basename(source)), result.stdout)
    if result.returncode != 0 or not match:
        print("real-usb: gcov failed: " + result.stdout + result.stderr)
        return 1
    percent = float(match.group(1))
    annotated = os.path.join(out_dir, os.path.basename(source) + ".gcov")
    print("real-usb: %s: %.2f %% of %s lines run on the real USB stack (at least %.0f %% "
          "needed); annotated: %s" % (os.path.basename(source), percent, match.group(2), minimum,
                                     annotated))
    if percent < minimum:
        with open(annotated) as f:
            missed = [l.rstrip() for l in f if l.strip().startswith("#####")]
        print("lines never run:\n" + "\n".join(missed))
        return 1
    return 0
