#!/usr/bin/env bash
# Makes every generated file of the source tree again, after a change to the key table
# (config/ConfigurationKeys.cpp) or to what the program sends: docs/variables.md, the
# configuration part of docs/schema/{configuration,reply,request}.schema.json, and the recorded
# sessions in tests/recordings (recorded against the simulator, with their output and files).
# A file that is still current is left as it is. The build folder is build/, or SRX_BUILD_DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SRX_BUILD_DIR:-$root/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target srx_regenerate -j"${SRX_JOBS:-4}" >/dev/null
"$build/tests/srx_regenerate" "$root"
