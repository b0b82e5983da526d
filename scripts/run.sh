#!/usr/bin/env bash
# Builds srx-cmd-line (installing what is missing) and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" >&2
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target srx-cmd-line -j"$(nproc)" >/dev/null
exec "$root/build/srx-cmd-line" "$@"
