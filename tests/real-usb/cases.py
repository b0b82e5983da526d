"""The cases of the real-USB tests: what each runs in the guest, and how its report is judged.

Each case is a shell fragment run by the guest's init (tests/real-usb/init.sh gives it step,
wait_for_device and the others) in a folder of its own, which comes back whole as its report.
The checks here read that report: exit statuses, the lines each step printed, the gadget's state
file afterwards.
"""

import hashlib
import json
import os
import re
import statistics
import struct
import signal
import subprocess
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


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
        # Long enough to be stopped, pulled or shared in the middle of its programming.
        "data/controller-16k.bin": firmware_image(16384, 23),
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
        # The log ends its lines with a carriage return after the line feed.
        return self.files.get(name, b"").decode("utf-8", "replace").replace("\r", "")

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
        """A line the step printed, as it is or behind the log's time stamp."""
        return self.expect(line in self.lines(step, stream),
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


IDENTITY = [
    "Controller: serial AB123, firmware 2.5, hardware 1.0, parameters version 5",
    "Password: not set; session: not open",
    "Sensors: 6",
] + ["Sensor %d: serial AB12%d, firmware 1.%d, hardware 3.4" % (n, 3 + n, n) for n in range(1, 7)]
SUCCESS = "Operation succedeed!"
FAILURE = "Operation failed!"


def flash_digest(image, flash_bytes):
    """What the simulated device's flash holds after image: the image, erased flash after it."""
    return hashlib.sha256(image + b"\xff" * (flash_bytes - len(image))).hexdigest()


def recording(r, step):
    """The calls of a step's recording (SRX_RECORD), without its header."""
    return [json.loads(l) for l in r.text(step + ".jsonl").splitlines()[1:] if l.strip()]


@case("""
step bridges -- srx-cmd-line -bridges
step identify -- srx-cmd-line -identify
""")
def no_bridge(r):
    r.status("bridges", 0)
    r.line("bridges", "No CP2130 bridge is attached")
    r.status("identify", 3)
    r.expect("Reason: bridge-missing" in r.lines("identify"), "identify: no bridge-missing")


@case("""
gadget_start state.json
# With no descriptor left for its event loop, libusb cannot start: that is no empty bus.
step bridges -- sh -c 'ulimit -n 4; exec srx-cmd-line -bridges'
step identify -- sh -c 'ulimit -n 4; exec srx-cmd-line -identify'
gadget_stop
""")
def no_usb_context(r):
    r.status("bridges", 3)
    r.line("bridges", "The USB devices could not be listed")
    r.line("bridges", "CP2130 device enumeration failed: LIBUSB_ERROR_OTHER")
    r.status("identify", 3)
    r.line("identify", "Reason: bridge-failed")
    r.no_line("identify", r"Sending command")


@case("""
gadget_start state.json
cat /sys/bus/usb/devices/1-1/serial >sysfs-serial
step bridges -- srx-cmd-line -bridges
step bridge_serial -- srx-cmd-line -bridge EMU0001 -gprev
step bridge_path -- srx-cmd-line -bridge 1-1 -gprev
step bridge_other -- srx-cmd-line -bridge 1-2 -gprev
step identify -- srx-cmd-line -identify
step save -- srx-cmd-line -cfg-save saved.json
step diff_same -- srx-cmd-line -cfg-diff saved.json
sed 's/"restart_timeout": 5,/"restart_timeout": 8,/' saved.json >edited.json
step load -- srx-cmd-line -cfg-load edited.json -cfg-name real-usb
step diff_changed -- srx-cmd-line -cfg-diff saved.json
step update_controller -t 120 -- srx-cmd-line -bs 0 /data/controller.bin
step update_sensor -t 120 -- srx-cmd-line -bs 2 /data/sensor.bin
echo '{"cmd":"controller_cfg_get","id":7,"progress":true}' >cfg_get.json
step cfg_get -i cfg_get.json -- srx-cmd-line -json-mode
gadget_stop
""")
def commissioning(r):
    serial = r.text("sysfs-serial").strip()
    r.expect(serial == "EMU0001", "sysfs names the serial %r, not the state's EMU0001" % serial)
    r.status("bridges", 0)
    r.expect(r.out("bridges").splitlines() == ["1-1 EMU0001 ready"],
             "bridges: %r" % r.out("bridges").splitlines())
    for step in ("bridge_serial", "bridge_path"):
        r.status(step, 0)
        r.line(step, "Controller parameters revision is 5")
    r.status("bridge_other", 3)
    r.line("bridge_other", 'The CP2130 bridge "1-2" is not attached; attached: 1-1 (serial '
           'EMU0001); choose one with -bridge SERIAL|PATH or SRX_BRIDGE')
    r.line("bridge_other", "Reason: bridge-missing")
    r.status("identify", 0)
    shown = [l for l in r.out("identify").splitlines() if l and not l.startswith("[Time")]
    r.expect(shown[:len(IDENTITY)] == IDENTITY, "identify: %r" % shown)
    r.line("identify", SUCCESS)
    r.status("save", 0)
    saved = json.loads(r.text("saved.json") or "{}")
    r.expect(saved.get("restart_timeout") == 5,
             "saved.json: restart_timeout %r" % saved.get("restart_timeout"))
    r.status("diff_same", 0)
    r.expect('"restart_timeout": 8,' in r.text("edited.json"),
             "the edited file is not edited")
    r.status("load", 0)
    r.line("load", SUCCESS)
    r.status("diff_changed", 4)
    r.expect(any("restart_timeout" in l for l in r.lines("diff_changed")),
             "diff_changed: restart_timeout not named")
    r.status("update_controller", 0)
    r.line("update_controller", SUCCESS)
    r.status("update_sensor", 0)
    r.line("update_sensor", SUCCESS)
    r.status("cfg_get", 0)
    replies = [json.loads(l) for l in r.out("cfg_get").splitlines() if l.startswith("{")]
    progress = [m for m in replies if m.get("cmd") == "progress"]
    r.expect(progress and all(m.get("id") == 7 for m in progress), "cfg_get: no progress lines")
    r.expect(replies and replies[-1].get("success") is True and
             replies[-1].get("params", {}).get("restart_timeout") == 8,
             "cfg_get: last line %r" % (replies[-1:] or None))
    # The gadget's state afterwards holds what each run said it did.
    r.status("gadget", 0) if "gadget.rc" in r.files else r.expect(False, "the gadget never ended")
    state = r.state()
    variables = state["controller"]["variables"]
    r.expect(variables.get("18") == 8000,
             "state: variable 18 is %r, not 8000" % variables.get("18"))
    r.expect(any(e.get("pc_name") == "real-usb" or "real-usb" in json.dumps(e)
                 for e in state["controller"].get("configuration_log", [])),
             "state: the commit of real-usb is not in the configuration log")
    images = data_files()
    controller = state["controller"]["bootloader"]
    r.expect(controller["flash"] is not None and not controller["in_bootloader"] and
             controller["flash"]["sha256"] == flash_digest(images["data/controller.bin"],
                                                           controller["flash"]["bytes"]),
             "state: the controller's flash is not the image: %r" % controller)
    sensor = [s for s in state["sensors"] if s["node"] == 2][0]["bootloader"]
    r.expect(sensor["flash"] is not None and not sensor["in_bootloader"] and
             sensor["flash"]["sha256"] == flash_digest(images["data/sensor.bin"],
                                                       sensor["flash"]["bytes"]),
             "state: sensor 2's flash is not the image: %r" % sensor)


@case("""
echo '{"bridge":{"serial":"EMU0002"}}' >second.json
gadget_start state.json
# The second bridge through FunctionFS, whose endpoints the kernel numbers: OUT 0x02, IN 0x81,
# as the chip's other priority setting has them.
srx-sim-gadget second.json --functionfs >>second.out 2>>second.err &
second=$!
wait_for_device 2-1 >/dev/null || echo "no device on port 2-1 after 10 s" >>second.err
cat /sys/bus/usb/devices/1-1/serial /sys/bus/usb/devices/2-1/serial >sysfs-serials
step bridges -- srx-cmd-line -bridges
step by_serial -- env SRX_RECORD=by_serial.jsonl srx-cmd-line -bridge EMU0002 -g 18
step by_path -- env SRX_RECORD=by_path.jsonl srx-cmd-line -bridge 1-1 -g 18
step by_other_path -- env SRX_RECORD=by_other_path.jsonl srx-cmd-line -bridge 2-1 -g 18
step by_environment -- env SRX_BRIDGE=EMU0001 SRX_RECORD=by_environment.jsonl srx-cmd-line -g 18
step unchosen -- srx-cmd-line -g 18
kill -INT $second
wait $second
echo $? >second.rc
gadget_stop
""")
def two_bridges(r):
    r.expect(r.text("sysfs-serials").split() == ["EMU0001", "EMU0002"],
             "sysfs names the serials %r" % r.text("sysfs-serials"))
    r.status("bridges", 0)
    r.expect(sorted(r.out("bridges").splitlines()) == ["1-1 EMU0001 ready", "2-1 EMU0002 ready"],
             "bridges: %r" % r.out("bridges").splitlines())
    for step, path, serial in (("by_serial", "2-1", "EMU0002"), ("by_path", "1-1", "EMU0001"),
                               ("by_other_path", "2-1", "EMU0002"),
                               ("by_environment", "1-1", "EMU0001")):
        r.status(step, 0)
        r.line(step, "Variable 18 is 5000")
        header = json.loads((r.text(step + ".jsonl").splitlines() or ["{}"])[0])
        r.expect(header.get("bridge") == {"path": path, "serial": serial},
                 "%s: opened %r, not %s %s" % (step, header.get("bridge"), path, serial))
    # Without a choice, neither is guessed: nothing is claimed or sent.
    r.status("unchosen", 3)
    r.line("unchosen", "Reason: bridge-ambiguous")
    r.no_line("unchosen", r"Sending command")
    r.expect(r.rc("second") == 0 if "second.rc" in r.files else False,
             "the second gadget did not end cleanly: %r" % r.text("second.err"))


# A configuration read, a -cfg-load and a firmware update, each cut by the bridge leaving the
# bus after so many transfers (the gadget's count since it started); the bridge comes back after
# 1.5 s, and the next runs must say where things stand and recover.
UNPLUG = '{"usb_faults":[{"kind":"disconnect","after_transfers":%d,"back_after_ms":1500}]}'


def lost_run(r, step):
    """The checks every run cut by an unplug must pass: the documented lines, nothing more."""
    r.status(step, 3)
    lines = r.lines(step)
    r.expect("Reason: bridge-lost" in lines, "%s: no Reason: bridge-lost" % step)
    r.expect(any(l.startswith("The bridge at USB port 1-1 (serial EMU0001) was disconnected "
                              "during the run") for l in lines),
             "%s: no line says the bridge was disconnected" % step)
    r.expect(SUCCESS not in lines, "%s: says success" % step)
    calls = recording(r, step)
    lost = [i for i, c in enumerate(calls) if c.get("lost")]
    if r.expect(lost, "%s: the recording marks no call as lost" % step):
        # Nothing is tried again against a device that left the bus.
        r.expect(len(calls) - lost[0] <= 2, "%s: %d calls after the lost one" %
                 (step, len(calls) - lost[0] - 1))
        # The run ends at once, not after the three attempts of a missing reply: the count
        # above says so; the time it took is a figure, printed, since a busy host stretches an
        # emulated guest.
        start, end = r.times(step)
        print("real-usb: %s ended %d ms after the lost call" %
              (step, (end - start) - calls[lost[0]]["ms"]))


@case("""
echo '%s' >state.json
gadget_start state.json
step save -- env SRX_RECORD=save.jsonl srx-cmd-line -cfg-save saved.json
[ -e saved.json ] && echo present >saved-after-lost
wait_for_device >/dev/null
step save_again -- srx-cmd-line -cfg-save saved.json
gadget_stop
""" % (UNPLUG % 120))
def unplugged_reading(r):
    lost_run(r, "save")
    r.expect("saved-after-lost" not in r.files, "save: a file was written by the cut read")
    r.status("save_again", 0)
    r.expect(json.loads(r.text("saved.json") or "{}").get("restart_timeout") == 5,
             "save_again: saved.json is not the configuration")


@case("""
gadget_start clean.json
step save -- srx-cmd-line -cfg-save saved.json
gadget_stop
sed -e 's/"restart_timeout": 5,/"restart_timeout": 8,/' \
    -e 's/"rotation": \\([0-9]*\\)/"rotation": 1\\1/' saved.json >edited.json
echo '%s' >state.json
gadget_start state.json
step load -- env SRX_RECORD=load.jsonl srx-cmd-line -cfg-load edited.json
wait_for_device >/dev/null
step diff -- srx-cmd-line -cfg-diff edited.json
step load_again -- srx-cmd-line -cfg-load edited.json
gadget_stop
""" % (UNPLUG % 175))
def unplugged_loading(r):
    r.status("save", 0)
    lost_run(r, "load")
    # Cut among the writes (after the load's read of the variables the file writes, 52 requests;
    # the load writes only the seven variables the edit changes), before the commit: no commit
    # may be said as done.
    commands = [c.get("command") for c in recording(r, "load") if c.get("dir") == "write"]
    r.expect("SetVariable" in commands and "Commit" not in commands,
             "load: not cut among the writes: %d requests, the last %r" %
             (len(commands), commands[-1:] or None))
    r.no_line("load", r"commit ok|Commit result")
    # Where the cut load left the controller is read, not assumed: the file differs or not.
    r.expect(r.rc("diff") in (0, 4), "diff: exit status %s" % r.rc("diff"))
    # The load verifies what it wrote: its success is the controller holding the file.
    r.status("load_again", 0)
    r.line("load_again", SUCCESS)
    r.expect(r.state()["controller"]["variables"].get("18") == 8000,
             "state: restart time-out not 8000 after the second load")


@case("""
echo '%s' >state.json
gadget_start state.json
step update -t 120 -- env SRX_RECORD=update.jsonl srx-cmd-line -bs 0 /data/controller-16k.bin
wait_for_device >/dev/null
step identify -- srx-cmd-line -identify
step update_again -t 120 -- srx-cmd-line -bs 0 /data/controller-16k.bin
gadget_stop
""" % (UNPLUG % 300))
def unplugged_updating(r):
    lost_run(r, "update")
    r.expect(not any(l.startswith("Firmware update") and "success" in l for l in r.lines("update")),
             "update: an update said as done")
    # The next run finds the controller in its bootloader and says so.
    r.expect(any("bootloader" in l for l in r.lines("identify")),
             "identify: does not say the controller is in its bootloader")
    r.status("update_again", 0)
    controller = r.state()["controller"]["bootloader"]
    image = data_files()["data/controller-16k.bin"]
    r.expect(not controller["in_bootloader"] and controller["flash"] is not None and
             controller["flash"]["sha256"] == flash_digest(image, controller["flash"]["bytes"]),
             "state: the controller was not recovered: %r" % controller)


@case("""
echo '%s' >state.json
gadget_start state.json
mkfifo requests
( echo '{"cmd":"controller_cfg_get","id":1}'; wait_for_unplug; wait_for_device >/dev/null
  echo '{"cmd":"status_get","id":2}'; sleep 0.5 ) >requests &
feeder=$!
step sess -i requests -t 60 -- srx-cmd-line -json-session
wait $feeder
gadget_stop
""" % (UNPLUG % 120))
def unplugged_session(r):
    # The session goes on after the bridge is lost: the request cut fails "bridge-lost", and the
    # next one, sent once the bridge is back, opens it again (no udevd in the guest: a USB
    # context kept from the first open would never see it come back).
    r.status("sess", 0)
    replies = {}
    for line in r.out("sess").splitlines():
        reply = json.loads(line)
        if "cmd" not in reply:
            replies[reply.get("id")] = reply
    r.expect(replies.get(1, {}).get("reason") == "bridge-lost",
             "sess: request 1 did not fail bridge-lost: %r" % replies.get(1))
    r.expect(replies.get(2, {}).get("success") is True,
             "sess: request 2 after the bridge came back: %r" % replies.get(2))


@case("""
echo '{"usb_faults":[{"kind":"stall_bulk_in","transfer":2},{"kind":"short_bulk_in","transfer":5,"bytes":20},{"kind":"stall_bulk_out","transfer":8},{"kind":"stall_control","transfer":1}]}' >state.json
gadget_start state.json
step get1 -- env SRX_RECORD=get1.jsonl srx-cmd-line -g 18
step get2 -- env SRX_RECORD=get2.jsonl srx-cmd-line -g 18
step get3 -- env SRX_RECORD=get3.jsonl srx-cmd-line -g 18
step get4 -- srx-cmd-line -g 18
gadget_stop
""")
def stall_and_short(r):
    for step in ("get1", "get2", "get3", "get4"):
        lines = r.lines(step)
        if r.rc(step) == 0:
            r.line(step, "Variable 18 is 5000")
        else:
            # A clear failure: the reason, and never a value from a part of a frame.
            r.status(step, 3)
            r.expect(any(l.startswith("Reason: ") for l in lines), "%s: no reason" % step)
            r.no_line(step, r"Variable 18 is")
        # Only whole frames with a valid CRC are taken as answers.
        for call in recording(r, step) if r.files.get(step + ".jsonl") else []:
            if call.get("dir") == "read" and call.get("frame"):
                r.expect(call.get("moved") == 56, "%s: a frame of %s bytes taken" %
                         (step, call.get("moved")))
    r.status("get4", 0)


@case("""
gadget_start state.json
node=$(wait_for_device)
ls -l "$node" >mode-before
step bridges_denied -u tech -- srx-cmd-line -bridges
step identify_denied -u tech -- srx-cmd-line -identify
# The serial number comes from sysfs, which anyone may read; where sysfs has none, from the
# device itself, which needs the right to open it.
: >/tmp/no-serial
mount --bind /tmp/no-serial /sys/bus/usb/devices/1-1/serial
step bridges_no_sysfs_denied -u tech -- srx-cmd-line -bridges
step bridges_no_sysfs -- srx-cmd-line -bridges
umount /sys/bus/usb/devices/1-1/serial
# What udev/60-srx-cp2130.rules gives the node (no udevd runs here): group plugdev, mode 0660.
chgrp plugdev "$node"
chmod 0660 "$node"
ls -l "$node" >mode-rule
step identify_rule -u tech -- srx-cmd-line -identify
gadget_stop
""")
def no_permission(r):
    r.expect(r.text("mode-before").startswith("crw-------"),
             "the node is not 0600: %r" % r.text("mode-before"))
    r.status("bridges_denied", 0)
    r.expect(r.out("bridges_denied").splitlines() ==
             ["1-1 EMU0001 no permission (install the udev rule 60-srx-cp2130.rules)"],
             "bridges_denied: %r" % r.out("bridges_denied"))
    r.status("identify_denied", 3)
    lines = r.lines("identify_denied")
    r.expect("Reason: bridge-no-permission" in lines, "identify_denied: no bridge-no-permission")
    r.expect(any("60-srx-cp2130.rules" in l for l in lines),
             "identify_denied: no line names the udev rule")
    r.no_line("identify_denied", r"Sending command")
    r.status("bridges_no_sysfs_denied", 0)
    r.expect(r.out("bridges_no_sysfs_denied").splitlines() ==
             ["1-1 - no permission (install the udev rule 60-srx-cp2130.rules)"],
             "bridges_no_sysfs_denied: %r" % r.out("bridges_no_sysfs_denied"))
    r.status("bridges_no_sysfs", 0)
    r.expect(r.out("bridges_no_sysfs").splitlines() == ["1-1 EMU0001 ready"],
             "bridges_no_sysfs: %r" % r.out("bridges_no_sysfs"))
    r.expect(r.text("mode-rule").startswith("crw-rw----") and " plugdev " in r.text("mode-rule"),
             "the node does not have the rule's mode and group: %r" % r.text("mode-rule"))
    r.status("identify_rule", 0)
    shown = [l for l in r.out("identify_rule").splitlines() if l and not l.startswith("[Time")]
    r.expect(shown[:len(IDENTITY)] == IDENTITY, "identify_rule: %r" % shown)


def timing_table():
    """The command timing table, from the program's source."""
    source = os.path.join(os.path.dirname(os.path.dirname(HERE)), "link", "CommandTiming.cpp")
    table = {}
    for m in re.finditer(r"\{C::(\w+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)\}",
                         open(source).read()):
        table[m.group(1)] = [int(v) for v in m.groups()[1:]]
    return table


@case("""
echo '{"usb_faults":[{"kind":"late_bulk_in","transfer":1,"late_by_ms":700}]}' >state.json
gadget_start state.json
step late -- env SRX_RECORD=late.jsonl srx-cmd-line -g 18
step read -- env SRX_RECORD=read.jsonl srx-cmd-line -cfg-save saved.json
gadget_stop
""")
def late_answer(r):
    table = timing_table()
    r.status("late", 0)
    r.line("late", "Variable 18 is 5000")
    calls = recording(r, "late")
    writes = [c for c in calls if c.get("dir") == "write"]
    reads = [c for c in calls if c.get("dir") == "read"]
    pre, post, deadline = table["GetVariable"][:3]
    if r.expect(len(writes) >= 2, "late: the request was not sent again"):
        # The first read waits out the deadline, then the request goes out again after its
        # pause; the late bytes of the first answer are never taken for the second.
        first = reads[0]
        print("real-usb: the read of the late answer took %.2f ms for its %d ms deadline" %
              (first["took"], deadline))
        r.expect(not first.get("frame") and first["took"] >= deadline - 0.002,
                 "late: the first read took %.1f ms, less than the deadline %d ms, or took a "
                 "frame" % (first["took"], deadline))
        gap = writes[1]["ms"] - (first["ms"] + first["took"])
        r.expect(gap >= pre - 0.002, "late: the request went out again %.2f ms after the "
                 "missed answer, before its %d ms pause" % (gap, pre))
    framed = [c for c in reads if c.get("frame")]
    r.expect(framed and framed[-1].get("seq") == writes[-1].get("seq"),
             "late: the answer taken is not the last request's")

    # The pauses of a whole configuration read, from the recording's microsecond times: after
    # each request (its end to the read of the answer), the pause the table sets; before each
    # request (the previous answer's end to the request), the pause and what the program does
    # with that answer, which this emulated CPU makes slow.
    r.status("read", 0)
    calls = recording(r, "read")
    pauses = {}
    for i, call in enumerate(calls):
        if call.get("dir") != "write" or call.get("command") not in table:
            continue
        pre, post = table[call["command"]][:2]
        after = calls[i + 1] if i + 1 < len(calls) else None
        if after is not None and after.get("dir") == "read":
            pauses.setdefault((call["command"], "after", post), []).append(
                after["ms"] - (call["ms"] + call["took"]))
        before = calls[i - 1] if i > 0 else None
        if before is not None and before.get("dir") == "read":
            pauses.setdefault((call["command"], "before", pre), []).append(
                call["ms"] - (before["ms"] + before["took"]))
    r.expect(sum(len(v) for v in pauses.values()) > 50, "read: too few pauses recorded")
    total, mandatedTotal = 0.0, 0
    for (command, where, mandated), measured in sorted(pauses.items()):
        measured.sort()
        median = statistics.median(measured)
        print("real-usb: pause %s %s: %d measured, shortest %.2f, median %.2f, longest %.2f ms "
              "for %d ms" % (where, command, len(measured), measured[0], median, measured[-1],
                             mandated))
        # Never shorter than the controller needs (the recording's times are rounded to 1 us).
        r.expect(measured[0] >= mandated - 0.002, "read: a pause %s %s of %.3f ms, less than %d" %
                 (where, command, measured[0], mandated))
        if where == "after":
            total += sum(measured)
            mandatedTotal += mandated * len(measured)
    # How close the pauses come to the mandated ones is a measurement, printed (and reported in
    # the README), not a pass or fail: a busy host stretches an emulated guest's sleeps.
    off = (total - mandatedTotal) * 100.0 / max(mandatedTotal, 1)
    print("real-usb: the pauses after the requests: %.1f ms in all for %d ms (%.2f %% off, "
          "%s 5 %%)" % (total, mandatedTotal, off, "within" if abs(off) <= 5 else "beyond"))


@case("""
echo '{"usb_faults":[{"kind":"late_bulk_in","transfer":2,"late_by_ms":3000}]}' >state.json
gadget_start state.json
step before -- srx-cmd-line -gprev
step hit -t 60 -- srx-cmd-line -gprev
sleep 4
step after -- env SRX_RECORD=after.jsonl srx-cmd-line -gprev
step next -- srx-cmd-line -gprev
gadget_stop
""")
def late_backlog(r):
    # An answer so late that it comes after its run gave up waits in the bridge, with every later
    # request's answer queued behind it: the next run reads a whole frame of another request.
    # It drops what is queued and asks again, so no later run stays one answer behind.
    r.status("before", 0)
    for step in ("after", "next"):
        r.status(step, 0)
        r.no_line(step, r"did not match the request")
    calls = recording(r, "after")
    stale = [c for c in calls if c.get("dir") == "read" and c.get("frame")]
    r.expect(len(stale) >= 2, "after: the late answer was not read before the run's own: %d frames"
             % len(stale))


@case("""
gadget_start state.json
srx-cmd-line -bs 0 /data/controller-16k.bin >update.out 2>update.err </dev/null &
update=$!
tries=0
while ! grep -q "Program Flash Address" update.out && [ $tries -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
# Claimed by the update meanwhile: listed as busy, and no second run may use it.
step bridges_busy -- srx-cmd-line -bridges
step identify_busy -- srx-cmd-line -identify
kill -INT $update
sleep 0.3
kill -INT $update
wait $update
echo $? >update.rc
gadget_stop
""")
def ctrl_c(r):
    r.status("bridges_busy", 0)
    r.expect(r.out("bridges_busy").splitlines() == ["1-1 EMU0001 busy (claimed by another process)"],
             "bridges_busy: %r" % r.out("bridges_busy"))
    r.status("identify_busy", 3)
    r.expect("Reason: bridge-busy" in r.lines("identify_busy"), "identify_busy: no bridge-busy")
    # The same outcome as with the in-process simulator: a warning, then a stop between two
    # requests, the device left in its bootloader, and the run failed.
    r.status("update", 3)
    lines = r.lines("update")
    r.expect("A firmware update is running: stopping now leaves the device in its bootloader. "
             "Press Ctrl-C again to stop anyway" in lines, "update: no warning")
    r.expect("Stop requested again: the firmware update stops before its next request" in lines,
             "update: the second Ctrl-C is not said")
    r.expect(any(re.match(r"Firmware update stopped by the user at block \d+ of \d+: the device "
                          r"stays in its bootloader; run the same update again to recover it$", l)
                 for l in lines), "update: no stop line")
    r.expect(FAILURE in lines and SUCCESS not in lines, "update: not a failed run")
    # Left in its bootloader, as the stop line says (unplugged_updating shows the recovery).
    controller = r.state()["controller"]["bootloader"]
    r.expect(controller["in_bootloader"] and controller["programmed_blocks"] > 0,
             "state: the controller is not in its bootloader, part programmed: %r" % controller)
    if r.expect(r.program, "ctrl_c: no program to run the simulator with"):
        status, simulated, inBootloader = simulated_ctrl_c(r.program,
                                                           data_files()["data/controller-16k.bin"])
        r.expect(status == r.rc("update"), "the simulator's run ended with %s, the guest's with %s"
                 % (status, r.rc("update")))
        r.expect(stop_lines(lines) == simulated, "the simulator said %r, the guest %r" %
                 (simulated, stop_lines(lines)))
        r.expect(inBootloader == controller["in_bootloader"], "the simulator's controller is %s "
                 "its bootloader" % ("in" if inBootloader else "not in"))


def stop_lines(lines):
    """What a stopped update says about the stop, its block numbers left out."""
    said = ("A firmware update is", "Stop requested", "Firmware update stopped", "Reason:", FAILURE)
    return [re.sub(r"\d+", "N", l) for l in lines if l.startswith(said)]


def simulated_ctrl_c(program, image):
    """The Ctrl-C of the case on the in-process simulator (SRX_SIMULATOR), on this machine: the
    exit status, the lines about the stop and whether the controller is left in its bootloader."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "controller.bin")
        with open(path, "wb") as f:
            f.write(image)
        out = os.path.join(folder, "update.out")
        env = dict(os.environ, SRX_SIMULATOR=os.path.join(folder, "state.json"))
        with open(out, "wb") as sink:
            run = subprocess.Popen([os.path.abspath(program), "-bs", "0", path], stdin=subprocess.DEVNULL,
                                   stdout=sink, stderr=subprocess.STDOUT, env=env, cwd=folder)
            deadline = time.monotonic() + 60
            while run.poll() is None and time.monotonic() < deadline:
                with open(out, "rb") as f:
                    if b"Program Flash Address" in f.read():
                        break
                time.sleep(0.05)
            run.send_signal(signal.SIGINT)
            time.sleep(0.3)
            run.send_signal(signal.SIGINT)
            try:
                status = run.wait(60)
            except subprocess.TimeoutExpired:
                run.kill()
                status = run.wait()
        with open(out, "rb") as f:
            text = f.read().decode("utf-8", "replace").replace("\r", "")
        lines = [re.sub(r"^\[Time \d+\] - ", "", l) for l in text.splitlines()]
        with open(os.path.join(folder, "state.json")) as f:
            inBootloader = json.load(f)["controller"]["bootloader"]["in_bootloader"]
    return status, stop_lines(lines), inBootloader


# The guest runs the cases in this order; the first before the USB drivers are loaded.
BEFORE_USB = []


def guest_script():
    parts = []
    loaded = False
    for name, script, _ in CASES:
        if name not in BEFORE_USB and not loaded:
            # Two device controllers, each with its own host port: 1-1 and 2-1.
            parts.append("load_usb 2\n")
            loaded = True
        parts.append("begin_case %s\n%s\nend_case\n" % (name, script.strip("\n")))
    parts.append("CASE=coverage; CASE_DIR=/coverage; end_case\n")
    return "".join(parts), data_files()


def names():
    return [name for name, _, _ in CASES]


def verdict(work, name, program=None):
    checks = {n: c for n, _, c in CASES}
    if name not in checks:
        print("real-usb: no case %s" % name)
        return 1
    report = Report(work, name)
    report.program = program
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
    # The first entry of each line is its count over all the functions it belongs to.
    seen, missed = set(), []
    with open(annotated) as f:
        for entry in f:
            fields = entry.split(":", 2)
            if len(fields) == 3 and fields[1].strip().isdigit() and fields[1] not in seen:
                seen.add(fields[1])
                if fields[0].strip() == "#####":
                    missed.append(entry.rstrip())
    print("lines never run:\n" + "\n".join(missed))
    return 1 if percent < minimum else 0
