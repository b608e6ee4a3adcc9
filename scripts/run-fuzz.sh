#!/usr/bin/env bash
# Runs every fuzz target (fuzz/) for SECONDS each (default 600), starting from
# its seeds (fuzz/corpus/<family>/) and what earlier runs kept, and prints for
# each target the executions, the rate and the findings. A finding is an
# input that made the target abort (a sanitizer report, a verifier violation,
# a leak, a held lock); it is kept as <build>/fuzz/findings/<family>/crash-*,
# and the target's program run on that file alone shows it again
# (DMBT_FUZZ_TRACE=1 also lists the requests it sends). Exits non-zero when
# there is a finding.
#
# The targets and the libraries they need are built with clang, the
# sanitizers and coverage in build-fuzz (FUZZ_BUILD_DIR; DMBT_SANITIZE, DMBT_FUZZ).
# A target runs in slices of at most
# FUZZ_SLICE seconds (default 120), each under `flock $FUZZ_LOCK` when
# FUZZ_LOCK names a lock file: on a shared machine a long run never holds
# the lock for long. FUZZ_TARGETS picks targets (default: all five).
#   scripts/run-fuzz.sh            # 10 minutes each
#   scripts/run-fuzz.sh 20         # a short run, as the test command does
#   scripts/run-fuzz.sh --seeds    # writes fuzz/corpus/ again (make_seeds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(${FUZZ_TARGETS:-gpnv vendor events nodes pages})
slice=${FUZZ_SLICE:-120}

locked() {
    if [ -n "${FUZZ_LOCK:-}" ]; then flock "$FUZZ_LOCK" "$@"; else "$@"; fi
}

configure_and_build() {
    # A build folder configured by another compiler is made afresh.
    if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER_ID:.*Clang' "$build/CMakeCache.txt" 2>/dev/null &&
        ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt"; then
        rm -rf "$build"
    fi
    locked env CXX=clang++ BUILD_DIR="$build" CMAKE_ARGS="-DDMBT_SANITIZE=ON -DDMBT_FUZZ=ON ${CMAKE_ARGS:-}" \
        "$root/scripts/build.sh" "$@"
}

if [ "${1:-}" = "--seeds" ]; then
    configure_and_build make_seeds
    rm -rf "$root/fuzz/corpus"
    "$build/fuzz/make_seeds" "$root/fuzz/corpus"
    echo "seeds written to fuzz/corpus/"
    exit 0
fi

seconds=${1:-600}
configure_and_build $(printf '%s_fuzzer ' "${targets[@]}")

failed=0
printf '%-8s %10s %8s %8s  %s\n' target executions exec/s seconds findings
for family in "${targets[@]}"; do
    work="$build/fuzz/work/$family"
    findings="$build/fuzz/findings/$family"
    rm -rf "$findings"  # this run's findings only; earlier runs printed theirs
    mkdir -p "$work" "$findings"
    executions=0
    left=$seconds
    log="$build/fuzz/$family.log"
    : >"$log"
    while [ "$left" -gt 0 ]; do
        run=$((left < slice ? left : slice))
        # LeakSanitizer's whole-process scan would run after nearly every input,
        # since the simulated machine lives across inputs; the verifier's checks
        # after each input cover what the driver allocates.
        status=0
        locked "$build/fuzz/${family}_fuzzer" -detect_leaks=0 -max_total_time="$run" -timeout=60 \
            -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$family" \
            >"$log.slice" 2>&1 || status=$?
        cat "$log.slice" >>"$log"
        units=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log.slice" | grep -o '[0-9]*$' || true)
        rm -f "$log.slice"
        executions=$((executions + ${units:-0}))
        left=$((left - run))
        if [ "$status" -ne 0 ]; then
            echo "  $family: the run stopped on a finding (exit $status); see $log" >&2
        fi
    done
    count=$(find "$findings" -type f | wc -l)
    where=""
    if [ "$count" -gt 0 ]; then
        failed=1
        where=" in $findings"
    fi
    printf '%-8s %10d %8d %8d  %s\n' "$family" "$executions" $((executions / (seconds > 0 ? seconds : 1))) \
        "$seconds" "$count$where"
done
exit $failed
