#!/usr/bin/env bash
# Builds the Debian package from the build folder given (default: build) and checks what a user
# gets: the files in their places, dependencies found by dpkg-shlibdeps, the post-install script,
# a man page that renders without warnings, and a completion that offers the program's switches.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
fail() { echo "package check: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls -t "$build"/srx-cmd-line_*.deb | head -n 1)"
contents="$(dpkg-deb -c "$deb")"
doc=./usr/share/doc/srx-cmd-line
for path in ./usr/bin/srx-cmd-line ./usr/bin/srx-sim-gadget ./usr/lib/udev/rules.d/60-srx-cp2130.rules \
            ./usr/share/man/man1/srx-cmd-line.1.gz ./usr/share/man/man1/srx-sim-gadget.1.gz \
            ./usr/share/bash-completion/completions/srx-cmd-line \
            $doc/README.md $doc/protocol.md $doc/copyright $doc/changelog.Debian.gz \
            $doc/schema/request.schema.json $doc/schema/reply.schema.json \
            $doc/schema/progress.schema.json $doc/schema/validation.schema.json \
            $doc/schema/configuration.schema.json $doc/schema/recording.schema.json \
            $doc/examples/srx_client.py; do
    grep -q " $path\$" <<<"$contents" || fail "$path is not in $deb"
done
for field in Section Priority Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field field"
done
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for binary in srx-cmd-line srx-sim-gadget; do
    file "$unpacked/usr/bin/$binary" | grep -q ", stripped" || fail "$binary is not stripped"
done
# Debian's own checks: no error may remain (the warnings left are listed in the README).
lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1 |
    grep -v "running with root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libusb-1.0 libssl libc6 zlib1g; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
dpkg-deb -I "$deb" postinst | grep -q "udevadm control --reload-rules" || fail "no udev reload"

for page in srx-cmd-line.1 srx-sim-gadget.1; do
    warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$root/docs/$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man page warnings in $page: $warnings"
done

# Every switch of the usage text that the program accepts, and every flag, must be offered.
offered="$(bash -c 'source "$1"; COMP_WORDS=(srx-cmd-line ""); COMP_CWORD=1; _srx_cmd_line;
                    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/packaging/srx-cmd-line.bash-completion")"
usage="$("$build/srx-cmd-line" 2>&1 || true)"
switches="$(grep -oE '(^| |\|)-[a-z-]+' <<<"$usage" | tr -d ' |' | sort -u)"
for switch in $switches; do
    if ! grep -qx -- "$switch" <<<"$offered"; then
        # The usage text lists two switches the parser refuses; offering them would mislead.
        if "$build/srx-cmd-line" "$switch" -mock >/dev/null 2>&1 ||
           "$build/srx-cmd-line" "$switch" 1 2 3 -mock >/dev/null 2>&1; then
            fail "completion does not offer $switch"
        fi
    fi
done
# After -bs and its mask, the image is a file name.
files="$(cd "$root" && bash -c 'source "$1"; COMP_WORDS=(srx-cmd-line -bs 0 RE); COMP_CWORD=3;
                    _srx_cmd_line; printf "%s\n" "${COMPREPLY[@]}"' _ packaging/srx-cmd-line.bash-completion)"
grep -qx README.md <<<"$files" || fail "no file names after -bs mask: $files"
echo "package check: $(basename "$deb") carries the binaries, udev rule, man pages and completion"
