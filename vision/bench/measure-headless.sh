#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures how fast HueTrail tracks without windows (-n -f 0: as fast as the source delivers) on three
# generated Motion-JPEG clips (the 640x480 demo, 800x800 and 1920x1080), with the demo's intrinsics
# (undistortion on) and a CSV track, and where a frame's time goes: frame_budget times the read
# (decoding) and the mask pipeline of the same clip apart; the rest (centre, trail, CSV line, loop) is
# what remains of the tool's own frame time.
#
#   measure-headless.sh BUILD_DIR [SECONDS]    (default: 10 seconds per clip)
set -euo pipefail

[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 BUILD_DIR [SECONDS]" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
seconds=${2:-10}

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xsession.sh"
make_clip=$(find_binary make_demo_clip)
hue_trail=$(find_binary HueTrail)
frame_budget=$(find_binary frame_budget)

work=$(mktemp -d)
tool_pid=""
cleanup() {
  if [[ -n $tool_pid ]] && kill -0 "$tool_pid" 2>/dev/null; then kill "$tool_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

printf '%-10s %8s %10s %9s %9s %9s\n' clip "fps" "ms/frame" decode pipeline rest
for size in 640x480 800x800 1920x1080; do
  clip="$work/$size"
  "$make_clip" --size "$size" "$clip" >/dev/null
  (cd "$clip" && exec env -u DISPLAY -u WAYLAND_DISPLAY "$hue_trail" -n -f 0 -d ball.avi -c data/color_params.xml \
     -i data/camera_calibration_params.xml -o track.csv >/dev/null) &
  tool_pid=$!
  sleep "$seconds"
  kill -INT "$tool_pid"
  wait "$tool_pid"
  tool_pid=""
  # Frames and milliseconds from the last line of the track: frame index from 0, time since frame 0.
  read -r frames ms < <(tail -n 1 "$clip/track.csv" | awk -F, '{ print $1, $2 }')
  budget=$("$frame_budget" "$clip/ball.avi" "$clip/data/color_params.xml" "$clip/data/camera_calibration_params.xml")
  read -r decode pipeline < <(echo "$budget" | sed -E 's/.*read ([0-9.]+) ms, pipeline ([0-9.]+) ms.*/\1 \2/')
  awk -v size="$size" -v n="$frames" -v ms="$ms" -v d="$decode" -v p="$pipeline" 'BEGIN {
    per = ms / n; rest = per - d - p; if (rest < 0) rest = 0
    printf "%-10s %8.1f %10.3f %8.0f%% %8.0f%% %8.0f%%\n", size, 1000 / per, per, 100 * d / per, 100 * p / per, 100 * rest / per
  }'
done
