#!/usr/bin/env bash
# Installs what is missing, compiles the driver for the real platform's target,
# builds everything and runs every test: once as the driver ships
# (optimised), once under the address and undefined-behaviour
# sanitizers, which catch what the verifier's pool checks cannot see (reads
# past a buffer, uninitialised use, overflow); then each fuzz target runs
# for FUZZ_SECONDS (default 20) from its seeds (scripts/run-fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

echo "== the driver built for the real platform's target"
"$root/scripts/check-driver-target.sh"

run_suite() {
    local build=$1
    shift
    BUILD_DIR=$build "$@" "$root/scripts/build.sh"
    (cd "$build" && ctest --output-on-failure -j"$(nproc)")
}

run_suite "${BUILD_DIR:-$root/build}"
echo "== the same tests under the sanitizers"
run_suite "$root/build-sanitize" env CMAKE_ARGS=-DDMBT_SANITIZE=ON
echo "== each fuzz target for a short while, from its seeds"
"$root/scripts/run-fuzz.sh" "${FUZZ_SECONDS:-20}"
