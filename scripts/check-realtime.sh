#!/usr/bin/env bash
# Checks that `dmbt capture --realtime -o -` hands a reader its multiplex at
# the multiplex's own bit rate: it reads the pipe for a few wall-clock
# seconds and compares what arrived with the rate the capture reports.
# A speed check, so a script and never a timed test. Exits 1 when the rate
# is off by more than the tolerance.
#
#   scripts/check-realtime.sh [FREQ] [SECONDS] [TOLERANCE_PERCENT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dmbt=${DMBT:-$root/build/dmbt}
freq=${1:-474MHz}
seconds=${2:-5}
tolerance=${3:-3}
report=$(mktemp)
trap 'rm -f "$report"' EXIT

# The reader times the bytes itself: from the first byte to the last.
python3 - "$dmbt" "$freq" "$seconds" "$tolerance" "$report" <<'PY'
import json, subprocess, sys, time
dmbt, freq, seconds, tolerance, report = sys.argv[1:6]
seconds, tolerance = int(seconds), float(tolerance)
with open(report, "w") as err:
    capture = subprocess.Popen([dmbt, "capture", freq, "-o", "-", "--realtime",
                                "--seconds", str(seconds + 1), "--json"],
                               stdout=subprocess.PIPE, stderr=err)
    first = None
    got = 0
    while True:
        chunk = capture.stdout.read1(1 << 16)
        if not chunk:
            break
        now = time.monotonic()
        if first is None:
            first = now
            start_bytes = len(chunk)
            continue
        got += len(chunk)
        last = now
    capture.wait()
with open(report) as err:
    result = json.load(err)
expected = result["stream"]["bit_rate"]
measured = got * 8 / (last - first)
off = abs(measured - expected) / expected * 100
print(f"{freq}: the pipe carried {measured / 1e6:.3f} Mbit/s over {last - first:.2f} s of wall "
      f"time; the multiplex is {expected / 1e6:.3f} Mbit/s ({off:.1f}% off, at most {tolerance}%)")
sys.exit(0 if off <= tolerance else 1)
PY
