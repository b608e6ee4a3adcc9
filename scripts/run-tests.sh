#!/usr/bin/env bash
# Installs what is missing, compiles the driver for the real platform's target,
# builds everything and runs every test: once as the driver ships
# (optimised), once under the address and undefined-behaviour
# sanitizers, which catch what the verifier's pool checks cannot see (reads
# past a buffer, uninitialised use, overflow); then the concurrent tests
# (tests/concurrent: completions on a second thread while client threads call
# in) three times under ThreadSanitizer; then each fuzz target runs for
# FUZZ_SECONDS (default 20) from its seeds (scripts/run-fuzz.sh).
# A suite whose tests fail does not stop the run: the later suites still run,
# so that one run shows every failure, and the command fails at its end. A
# failed build stops it.
#
# The trees keep line tables only as debug information (DMBT_LINE_TABLES):
# reports still name file and line, and the builds take minutes less.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each stage says how long it took, so that a slow run shows where its time went.
stage() {
    local name=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    echo "== $name took $((SECONDS - start)) s"
    return $status
}
failed=()

stage "installing what is missing" "$root/scripts/install-deps.sh"

stage "include layers" "$root/scripts/check-layers.sh" || failed+=("include layers")

echo "== the driver built for the real platform's target"
stage "the target build" "$root/scripts/check-driver-target.sh"

run_suite() {
    local name=$1 build=$2
    shift 2
    stage "$name: build" env BUILD_DIR="$build" "$@" "$root/scripts/build.sh"
    # The tests keep both cores busy; a third job only makes them wait longer.
    stage "$name: tests" bash -c "cd '$build' && ctest --output-on-failure -j$(nproc)" ||
        failed+=("$name tests")
}

run_suite "optimised" "${BUILD_DIR:-$root/build}" CMAKE_ARGS=-DDMBT_LINE_TABLES=ON
echo "== the same tests under the sanitizers"
run_suite "sanitizers" "$root/build-sanitize" "CMAKE_ARGS=-DDMBT_SANITIZE=ON -DDMBT_LINE_TABLES=ON"
echo "== the concurrent tests under the thread sanitizer"
tsan_build=$root/build-tsan
stage "thread sanitizer: build" env BUILD_DIR="$tsan_build" \
    CMAKE_ARGS="-DDMBT_TSAN=ON -DDMBT_LINE_TABLES=ON" "$root/scripts/build.sh" concurrent_tests
# A race stops the program at once with its report; three rounds see more interleavings.
stage "thread sanitizer: tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan_build/concurrent_tests" --gtest_repeat=3 --gtest_brief=1 ||
    failed+=("thread sanitizer tests")
echo "== each fuzz target for a short while, from its seeds"
stage "fuzzing" env CMAKE_ARGS=-DDMBT_LINE_TABLES=ON "$root/scripts/run-fuzz.sh" "${FUZZ_SECONDS:-20}" ||
    failed+=("fuzzing")

if [ ${#failed[@]} -gt 0 ]; then
    echo "== failed: ${failed[*]}" >&2
    exit 1
fi
