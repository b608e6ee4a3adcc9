#!/usr/bin/env bash
# Installs what is missing, builds the dmbt tool and runs the main job: a cold
# receiver is plugged, gets its firmware and comes back warm, is tuned to the
# built-in plan's first channel (474 MHz) and ten seconds of its transport
# stream are captured into capture.ts in the current folder. Arguments replace
# the default command line, e.g. scripts/run-dmbt.sh plug --variant 3 --json
#
# Only the tool writes to stdout, so that its --json output stays readable by
# a program; the installation's and the build's progress and the compiler's
# errors go to stderr. A failed installation or build exits with status 3,
# apart from the tool's own 1 (a failure) and 2 (bad arguments or files), and
# under --json says so as the tool would, with one JSON object on stdout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

# fail MESSAGE ARGS...: ARGS are the tool's arguments, for --json.
fail() {
    local message=$1
    shift
    echo "run-dmbt: $message" >&2
    for arg in "$@"; do
        [ "$arg" = "--" ] && break
        if [ "$arg" = "--json" ]; then
            printf '{\n  "error": "run-dmbt: %s",\n  "exit_status": 3\n}\n' "$message"
            break
        fi
    done
    exit 3
}

"$root/scripts/install-deps.sh" >&2 || fail "installing the build's packages failed" "$@"
if [ ! -x "$build/dmbt" ]; then
    echo "run-dmbt: building dmbt for the first time; this takes a few minutes" >&2
fi
"$root/scripts/build.sh" dmbt >&2 || fail "building dmbt failed; the errors are above" "$@"
if [ $# -eq 0 ]; then
    set -- capture 474MHz -o capture.ts --seconds 10
fi
exec "$build/dmbt" "$@"
