#!/usr/bin/env bash
# Runs every libFuzzer target (or those named as arguments) to SRX_FUZZ_RUNS executions
# (10 million unless set), each from its seed corpus, and prints one summary line per target:
# executions, libFuzzer's coverage (cov:), and the result. Crashes are kept in build-fuzz/crashes.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${SRX_FUZZ_RUNS:-10000000}"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(request reply configuration command_line firmware_image apply simulator_state replay)

"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSRX_FUZZ=ON -DSRX_BUILD_TESTS=OFF -DSRX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" >/dev/null
mkdir -p "$root/build-fuzz/crashes"

status=0
for target in "${targets[@]}"; do
    corpus="$(mktemp -d)"
    cp "$root/fuzz/corpus/$target/"* "$corpus/"
    log="$root/build-fuzz/fuzz_$target.log"
    start=$(date +%s)
    "$root/build-fuzz/fuzz/fuzz_$target" -runs="$runs" -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/crashes/${target}-" "$corpus" >"$log" 2>&1
    result=$?
    seconds=$(( $(date +%s) - start ))
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*')
    if [ $result -eq 0 ]; then verdict="no crash"; else verdict="FAILED (see $log)"; status=1; fi
    echo "fuzz_$target: ${execs:-?} executions in ${seconds} s, cov ${cov:-?}, $verdict"
    rm -rf "$corpus"
done
exit $status
