#!/usr/bin/env bash
# The one test entry point for developers and CI: installs what is missing, builds and runs the
# whole suite, fuzzes every parser of outside input briefly, then builds and runs the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/setup.sh"

echo "== build and test"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== package: the .deb, its files, the man page and the completion"
"$root/scripts/package-check.sh" "$root/build"

echo "== fuzz every parser of outside input briefly (libFuzzer, clang)"
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSRX_FUZZ=ON -DSRX_BUILD_TESTS=OFF -DSRX_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-fuzz" -j"$jobs"
for target in request reply configuration command_line firmware_image apply simulator_state replay; do
    corpus="$(mktemp -d)"
    if [ -d "$root/fuzz/corpus/$target" ]; then
        cp "$root/fuzz/corpus/$target/"* "$corpus/"
    fi
    echo "fuzz_$target:"
    # A recording is read line by line within a bound: its target must stay small too.
    rss=4096
    if [ "$target" = replay ]; then
        rss=1024
    fi
    status=0
    "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="${SRX_FUZZ_SECONDS:-15}" \
        -rss_limit_mb="$rss" "$corpus" >"$corpus.log" 2>&1 || status=$?
    # A finding needs its stack, not only the input's last line.
    if [ "$status" -ne 0 ]; then
        tail -n 80 "$corpus.log"
        rm -rf "$corpus" "$corpus.log"
        exit "$status"
    fi
    tail -n 1 "$corpus.log"
    rm -rf "$corpus" "$corpus.log"
done

echo "== build and test under address and undefined-behaviour sanitizers"
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSRX_SANITIZE=ON
cmake --build "$root/build-sanitize" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j"$jobs"
