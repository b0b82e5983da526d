#!/usr/bin/env python3
"""The guest of the real-USB tests: Debian's own kernel under QEMU (software emulation), with
dummy_hcd as the host controller and its device side, gadgetfs, busybox, the program and the
simulated bridge as a USB gadget.

  guest.py boot     fetches the kernel and busybox into the cache (once), builds the initramfs
                    from the cases, boots the guest once and splits what each case reported
  guest.py verdict  judges one case from what the guest reported
  guest.py coverage the lines of a source file the guest's runs executed, against a minimum
  guest.py shell    boots the guest with a script of one's own (for trying things by hand)
"""

import argparse
import base64
import io
import lzma
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

# The modules to load, in this order, with what each needs: the host and device sides of
# dummy_hcd, gadgetfs for the first bridge, and FunctionFS (through configfs) for a second one,
# since gadgetfs gives one device per kernel.
MODULES = ["usb-common", "usbcore", "udc-core", "dummy_hcd", "gadgetfs", "configfs",
           "libcomposite", "usb_f_fs"]
XZ_MAGIC = b"\xfd7zXZ\x00"
BEGIN = "@@srx-case "


def fail(message):
    print("real-usb: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


# ---- the kernel and busybox, fetched from the Debian archive into the cache ----

def kernel_package():
    """The kernel package linux-image-amd64 depends on now (its ABI number moves with updates)."""
    try:
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                             text=True).stdout
    except FileNotFoundError:
        return None
    match = re.search(r"Depends: (linux-image-[0-9]\S*)", out)
    return match.group(1) if match else None


def download(package, debs):
    os.makedirs(debs, exist_ok=True)
    found = [f for f in os.listdir(debs) if f.startswith(package + "_") and f.endswith(".deb")]
    if found:
        return os.path.join(debs, sorted(found)[-1])
    print("real-usb: downloading %s" % package, flush=True)
    result = subprocess.run(["apt-get", "download", package], cwd=debs, capture_output=True,
                            text=True)
    found = [f for f in os.listdir(debs) if f.startswith(package + "_") and f.endswith(".deb")]
    if result.returncode != 0 or not found:
        fail("apt-get download %s failed (%s); run apt-get update, or scripts/setup.sh" %
             (package, result.stderr.strip().splitlines()[-1:] or "no output"))
    return os.path.join(debs, found[0])


def members(deb, wanted):
    """The files of a package whose paths wanted() accepts, as {path: bytes}, without unpacking
    the rest (the kernel package is 400 MB unpacked, of which a few are needed)."""
    tar_stream = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    files = {}
    with tarfile.open(fileobj=tar_stream.stdout, mode="r|") as archive:
        for member in archive:
            path = member.name.lstrip("./")
            if member.isfile() and wanted(path):
                files[path] = archive.extractfile(member).read()
    if tar_stream.wait() != 0:
        fail("dpkg-deb could not read %s" % deb)
    return files


def vmlinux_from(vmlinuz):
    """The uncompressed ELF kernel inside a bzImage, for QEMU's direct (PVH) boot."""
    pos = vmlinuz.find(XZ_MAGIC)
    while pos >= 0:
        try:
            elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(vmlinuz[pos:])
            if elf[:4] == b"\x7fELF":
                return elf
        except lzma.LZMAError:
            pass
        pos = vmlinuz.find(XZ_MAGIC, pos + 1)
    fail("no xz-compressed ELF kernel inside vmlinuz")


def module_name(path):
    return os.path.basename(path).split(".ko")[0].replace("-", "_")


def fetch(cache):
    """Returns the cached kernel folder (vmlinux, modules/, load-order) and busybox's path."""
    debs = os.path.join(cache, "debs")
    package = kernel_package()
    if package is None:
        cached = sorted(d for d in os.listdir(cache) if d.startswith("linux-image-")) \
            if os.path.isdir(cache) else []
        if not cached:
            fail("apt-cache names no kernel for linux-image-amd64 and none is cached in %s; "
                 "run apt-get update (scripts/setup.sh does)" % cache)
        package = cached[-1]
    kernel = os.path.join(cache, package)
    wanted = os.path.join(kernel, "wanted")
    if not os.path.exists(wanted) or open(wanted).read().split() != MODULES:
        deb = download(package, debs)
        # The package has no modules.dep (depmod makes it when installing): each module's
        # "depends=" in its .modinfo names what it needs.
        files = members(deb, lambda p: p.startswith("boot/vmlinuz-") or
                        re.match(r"lib/modules/[^/]+/kernel/(drivers/usb|fs/configfs)/.*\.ko", p))
        vmlinuz = [p for p in files if p.startswith("boot/vmlinuz-")]
        if not vmlinuz:
            fail("%s holds no vmlinuz" % deb)
        paths = {module_name(p): p for p in files if ".ko" in p}
        order = []

        def add(name):
            if name not in paths:
                fail("the kernel has no module %s under drivers/usb or fs/configfs" % name)
            data = files[paths[name]]
            if paths[name].endswith(".xz"):
                data = files[paths[name]] = lzma.decompress(data)
            match = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
            for need in (match.group(1).decode().split(",") if match else []):
                if need and need not in order:
                    add(need.replace("-", "_"))
            if name not in order:
                order.append(name)

        for name in MODULES:
            add(name.replace("-", "_"))
        tmp = kernel + ".tmp"
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(os.path.join(tmp, "modules"))
        for name in order:
            with open(os.path.join(tmp, "modules", name + ".ko"), "wb") as f:
                f.write(files[paths[name]])
        with open(os.path.join(tmp, "vmlinux"), "wb") as f:
            f.write(vmlinux_from(files[vmlinuz[0]]))
        with open(os.path.join(tmp, "load-order"), "w") as f:
            f.write("\n".join(order) + "\n")
        with open(os.path.join(tmp, "wanted"), "w") as f:
            f.write("\n".join(MODULES) + "\n")
        shutil.rmtree(kernel, ignore_errors=True)
        os.rename(tmp, kernel)
        os.remove(deb)  # what is needed is kept above; the package is 69 MB
    busybox = os.path.join(cache, "busybox")
    if not os.path.exists(busybox):
        deb = download("busybox-static", debs)
        files = members(deb, lambda p: p == "bin/busybox")
        if "bin/busybox" not in files:
            fail("%s holds no bin/busybox" % deb)
        with open(busybox + ".tmp", "wb") as f:
            f.write(files["bin/busybox"])
        os.chmod(busybox + ".tmp", 0o755)
        os.rename(busybox + ".tmp", busybox)
    return kernel, busybox


# ---- the initramfs: a newc cpio written here, so no cpio tool is needed ----

class Cpio:
    def __init__(self):
        self.out = io.BytesIO()
        self.inode = 1
        self.dirs = set()

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        encoded = name.encode() + b"\0"
        fields = (self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(encoded), 0)
        self.inode += 1
        self.out.write(("070701" + "%08X" * 13 % fields).encode() + encoded)
        self.out.write(b"\0" * (-(110 + len(encoded)) % 4))
        self.out.write(data)
        self.out.write(b"\0" * (-len(data) % 4))

    def directory(self, path):
        path = path.strip("/")
        if not path or path in self.dirs:
            return
        self.directory(os.path.dirname(path))
        self.dirs.add(path)
        self._entry(path, 0o040755)

    def file(self, path, data, mode=0o644):
        path = path.strip("/")
        self.directory(os.path.dirname(path))
        self._entry(path, 0o100000 | mode, data)

    def symlink(self, path, target):
        path = path.strip("/")
        self.directory(os.path.dirname(path))
        self._entry(path, 0o120777, target.encode())

    def node(self, path, mode, major, minor):
        path = path.strip("/")
        self.directory(os.path.dirname(path))
        self._entry(path, 0o020000 | mode, rdev=(major, minor))

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


def shared_libraries(program):
    """The libraries and the loader the program needs on this machine, as ldd names them."""
    out = run(["ldd", program], capture_output=True, text=True).stdout
    paths = []
    for line in out.splitlines():
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            paths.append(match.group(1))
    return paths


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stripped(path):
    """The program without its debug sections: the guest's memory holds the initramfs twice."""
    with tempfile.NamedTemporaryFile() as copy:
        out = subprocess.run(["objcopy", "--strip-debug", path, copy.name], capture_output=True)
        if out.returncode != 0:
            fail("objcopy --strip-debug %s failed: %s" % (path, out.stderr.decode().strip()))
        return read(copy.name)


def initramfs(kernel, busybox, programs, script, data_files):
    cpio = Cpio()
    for d in ("bin", "usr/bin", "proc", "sys", "dev", "tmp", "etc", "root", "data"):
        cpio.directory(d)
    cpio.node("dev/console", 0o600, 5, 1)
    cpio.file("bin/busybox", read(busybox), 0o755)
    cpio.symlink("bin/sh", "busybox")
    libraries = set()
    for name, path in programs.items():
        cpio.file("usr/bin/" + name, stripped(path), 0o755)
        libraries.update(shared_libraries(path))
    for lib in sorted(libraries):
        cpio.file(lib, read(os.path.realpath(lib)), 0o755)
    for name in open(os.path.join(kernel, "load-order")).read().split():
        cpio.file("modules/%s.ko" % name, read(os.path.join(kernel, "modules", name + ".ko")))
    cpio.file("modules/load-order", read(os.path.join(kernel, "load-order")))
    cpio.file("etc/passwd", b"root:x:0:0:root:/root:/bin/sh\n"
              b"tech:x:1000:1000:technician:/tmp:/bin/sh\n")
    cpio.file("etc/group", b"root:x:0:\nplugdev:x:46:tech\ntech:x:1000:\n")
    for path, data in data_files.items():
        cpio.file(path, data)
    cpio.file("init", read(os.path.join(HERE, "init.sh")), 0o755)
    cpio.file("cases.sh", script.encode(), 0o755)
    return cpio.bytes()


# ---- the boot ----

def find_qemu():
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        fail("qemu-system-x86_64 is not installed: the real-USB tests need the Debian package "
             "qemu-system-x86 (scripts/setup.sh installs it)")
    return qemu


def qemu_command(kernel, initrd, memory):
    qemu = find_qemu()
    # /dev/kvm may exist without hardware support behind it, where it is slower than TCG.
    return [qemu, "-accel", "tcg", "-cpu", "max", "-m", str(memory), "-smp", "1",
            "-kernel", os.path.join(kernel, "vmlinux"), "-initrd", initrd,
            "-append", "console=ttyS0 panic=-1 quiet loglevel=1 rdinit=/init",
            "-nographic", "-no-reboot", "-nodefaults", "-serial", "stdio"]


def boot(kernel, busybox, programs, script, data_files, workdir, timeout):
    os.makedirs(workdir, exist_ok=True)
    initrd = os.path.join(workdir, "initramfs.cpio")
    with open(initrd, "wb") as f:
        f.write(initramfs(kernel, busybox, programs, script, data_files))
    console = os.path.join(workdir, "console.log")
    started = time.monotonic()
    with open(console, "wb") as log:
        try:
            process = subprocess.run(qemu_command(kernel, initrd, 160), stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=subprocess.STDOUT, timeout=timeout)
            code = process.returncode
        except subprocess.TimeoutExpired:
            code = None
    elapsed = time.monotonic() - started
    text = open(console, "rb").read().decode("utf-8", "replace")
    return code, elapsed, text


def split_reports(text, results):
    """Writes each case's report (a tar the guest sent in base64) to results/NAME.tar."""
    os.makedirs(results, exist_ok=True)
    names = []
    current, lines = None, []
    for line in text.replace("\r", "").splitlines():
        if line.startswith(BEGIN):
            words = line[len(BEGIN):].split()
            if words[1:] == ["begin"]:
                current, lines = words[0], []
            elif words[1:] == ["end"] and current == words[0]:
                try:
                    data = base64.b64decode("".join(lines), validate=True)
                except ValueError:
                    data = b""
                with open(os.path.join(results, current + ".tar"), "wb") as f:
                    f.write(data)
                names.append(current)
                current = None
        elif current is not None:
            lines.append(line.strip())
    return names


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("boot", "shell"):
        p = sub.add_parser(name)
        p.add_argument("--cache", required=True)
        p.add_argument("--program", required=True)
        p.add_argument("--gadget")
        p.add_argument("--work", required=True)
        # Most of a run is the protocol's own pauses; the rest is emulated and slows down on a
        # busy machine.
        p.add_argument("--timeout", type=float, default=480)
        if name == "shell":
            p.add_argument("--script", required=True)
    p = sub.add_parser("verdict")
    p.add_argument("--work", required=True)
    p.add_argument("--program", help="the program, for cases compared with its simulator")
    p.add_argument("case")
    p = sub.add_parser("coverage")
    p.add_argument("--work", required=True)
    p.add_argument("--object", required=True, help="the object file of the source, with .gcno")
    p.add_argument("--source", required=True)
    p.add_argument("--minimum", type=float, required=True)
    args = parser.parse_args()

    import cases
    if args.command in ("boot", "shell"):
        find_qemu()
        kernel, busybox = fetch(args.cache)
        programs = {"srx-cmd-line": args.program}
        if args.gadget:
            programs["srx-sim-gadget"] = args.gadget
        if args.command == "boot":
            script, data_files = cases.guest_script()
        else:
            script, data_files = read(args.script).decode(), cases.data_files()
        results = os.path.join(args.work, "results")
        shutil.rmtree(results, ignore_errors=True)
        code, elapsed, text = boot(kernel, busybox, programs, script, data_files, args.work,
                                   args.timeout)
        names = split_reports(text, results)
        print("real-usb: guest ran %.1f s, reported %d cases (console: %s)" %
              (elapsed, len(names), os.path.join(args.work, "console.log")))
        if args.command == "shell":
            sys.stdout.write(text)
        elif code is None or "@@srx-guest done" not in text:
            # Where CI keeps no build folder, the console's end is all there is to go on.
            said = [l for l in text.replace("\r", "").splitlines()
                    if not re.fullmatch(r"[A-Za-z0-9+/=]{20,}", l)]
            print("real-usb: the console's last lines:\n" + "\n".join(said[-40:]))
        if code is None:
            fail("the guest did not end within %.0f s; its console: %s" %
                 (args.timeout, os.path.join(args.work, "console.log")))
        if "@@srx-guest done" not in text:
            fail("the guest stopped before its last case (QEMU exit %s); its console: %s" %
                 (code, os.path.join(args.work, "console.log")))
        return
    if args.command == "verdict":
        sys.exit(cases.verdict(args.work, args.case, args.program))
    if args.command == "coverage":
        sys.exit(cases.coverage(args.work, args.object, args.source, args.minimum))


if __name__ == "__main__":
    main()
