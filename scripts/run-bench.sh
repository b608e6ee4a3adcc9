#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks optimised in build-bench/
# (or $BUILD_DIR) and runs them: the stream path against memcpy, the
# simulated streaming speed at DMB-T/H's top rate, and a whole-band scan.
# Arguments go to the benchmark program, e.g. --benchmark_filter=Scan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" libbenchmark-dev
build=${BUILD_DIR:-$root/build-bench}
BUILD_DIR=$build BUILD_TYPE=Release CMAKE_ARGS="-DDMBT_BENCH=ON ${CMAKE_ARGS:-}" \
    "$root/scripts/build.sh" dmbt_bench >&2
exec "$build/dmbt_bench" "$@"
