#!/usr/bin/env bash
# Installs what is missing, builds the dmbt tool and runs the main job: a cold
# receiver is plugged, gets its firmware and comes back warm. Arguments replace
# the default command line, e.g. scripts/run-dmbt.sh plug --variant 3 --json
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" dmbt >/dev/null
if [ $# -eq 0 ]; then
    set -- plug
fi
exec "${BUILD_DIR:-$root/build}/dmbt" "$@"
