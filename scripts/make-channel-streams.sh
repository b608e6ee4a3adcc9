#!/usr/bin/env bash
# Makes the built-in plan's channel streams with ffmpeg, one for each line of
# the list that channel_list writes (receiver/content/channel_list_main.cpp):
#   scripts/make-channel-streams.sh LIST OUTPUT_DIR
# Each is a few seconds (CHANNEL_SECONDS, default 2) of MPEG-2 video, a 320x240
# test pattern with the channel's name and a running clock, and MP2 audio, a
# tone of its own, muxed at the multiplex's bit rate (padded with null
# packets) with the service's PIDs, ids and names, so that it loops in real
# time on the air. Video GOPs are closed and have no B-frames, so that the
# loop point splices cleanly. The output is the same for the same ffmpeg.
#
# Without ffmpeg it makes nothing and says so: the built-in plan then keeps
# its synthetic content.
set -euo pipefail
list=$1
out=$2
seconds=${CHANNEL_SECONDS:-2}
provider="Simulated Air"

if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "make-channel-streams: ffmpeg is not installed; the built-in channels keep their synthetic content" >&2
    exit 0
fi

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# encode FILE TONE_HZ WITH_TEXT FFMPEG_MUX_ARGS...
encode() {
    local file=$1 tone=$2 text=$3
    shift 3
    local picture="testsrc=size=320x240:rate=25:duration=$seconds"
    if [ "$text" = yes ]; then
        local box="fontcolor=white:box=1:boxcolor=black@0.6:x=(w-tw)/2"
        picture+=",drawtext=textfile=$work/name.txt:expansion=none:fontsize=22:$box:y=12"
        picture+=",drawtext=text='%{pts\\:hms}':fontsize=28:$box:y=h-th-16"
    fi
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "$picture" \
        -f lavfi -i "sine=frequency=$tone:sample_rate=48000:duration=$seconds" \
        -map 0:v -map 1:a \
        -c:v mpeg2video -b:v 1500k -g 25 -bf 0 -sc_threshold 1000000000 -flags:v +cgop+bitexact \
        -c:a mp2 -b:a 128k -ac 1 -flags:a +bitexact -fflags +bitexact \
        "$@" -f mpegts "$work/$file"
}

made=0
index=0
while IFS=$'\t' read -r file bit_rate tsid onid service pmt video audio name; do
    [ -n "$file" ] || continue
    if [ "$video" = - ] || [ "$audio" = - ]; then
        echo "make-channel-streams: $name has no video or no audio stream; skipped" >&2
        continue
    fi
    printf '%s' "$name" >"$work/name.txt"
    tone=$((300 + 100 * index))
    index=$((index + 1))
    mux=(-streamid "0:$video" -streamid "1:$audio"
        -mpegts_pmt_start_pid "$pmt" -mpegts_service_id "$service"
        -mpegts_transport_stream_id "$tsid" -mpegts_original_network_id "$onid"
        -metadata "service_name=$name" -metadata "service_provider=$provider"
        -muxrate "$bit_rate")
    # Without a font the picture goes without its text.
    if ! encode "$file" "$tone" yes "${mux[@]}" 2>"$work/errors"; then
        encode "$file" "$tone" no "${mux[@]}"
    fi
    # Whole files only: the air refuses one cut short.
    mv "$work/$file" "$out/$file"
    made=$((made + 1))
done <"$list"
echo "make-channel-streams: $made channel streams in $out" >&2
