#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Measures the frame rate HueTrail holds on a file source under a private Xvfb display, without
# touching the program: the source is an image sequence, and every frame HueTrail reads is one file
# opened (twice in a row: its header is checked before it is decoded), which inotify sees. The sequence
# is long enough not to end while counting, so no frame counts twice. "Original" shows the frame rate
# in its status bar all the while.
#
#   measure-frame-rate.sh BUILD_DIR [SECONDS] [RATE] [WxH]    (defaults: 10 seconds, -f 30, 640x480)
#
# Needs Xvfb, xdotool and inotifywait (inotify-tools).
set -euo pipefail

[[ $# -ge 1 && $# -le 4 ]] || { echo "usage: $0 BUILD_DIR [SECONDS] [RATE] [WxH]" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
seconds=${2:-10}
rate=${3:-30}
size=${4:-640x480}

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xsession.sh"
make_clip=$(find_binary make_demo_clip)
hue_trail=$(find_binary HueTrail)

work=$(mktemp -d)
tool_pid=""
cleanup() {
  if [[ -n $tool_pid ]] && kill -0 "$tool_pid" 2>/dev/null; then kill "$tool_pid" 2>/dev/null || true; fi
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

# JPEG frames (as a camera's Motion-JPEG delivers them), half as many again as the run needs.
frame_count=$(awk -v s="$seconds" -v r="$rate" 'BEGIN { n = int((s + 2) * r * 1.5); print (n < 30 ? 30 : n) }')
"$make_clip" --jpg --size "$size" --frames "$frame_count" "$work/clip" >/dev/null

start_xvfb
export XDG_RUNTIME_DIR="$work"

(cd "$work/clip" && exec "$hue_trail" -d 'frames/%04d.jpg' -f "$rate" -c data/color_params.xml \
   -i data/camera_calibration_params.xml >"$work/out.txt") &
tool_pid=$!
window=$(wait_for_window Original)
sleep 1  # let start-up settle before counting

# Consecutive opens of one name are one frame; a name seen again later means the sequence restarted.
timeout "$seconds" inotifywait -m -q -e open --format '%f' "$work/clip/frames" >"$work/opens.txt" || true
frames=$(awk '$0 != last { n++; last = $0 } END { print n + 0 }' "$work/opens.txt")
restarts=$(awk '$0 != last { if (seen[$0]++) r++; last = $0 } END { print r + 0 }' "$work/opens.txt")

xdotool windowfocus --sync "$window" key Escape
status=0
wait "$tool_pid" || status=$?
tool_pid=""

awk -v n="$frames" -v s="$seconds" -v r="$rate" \
  -v size="$size" 'BEGIN { printf "HueTrail -f %s on a %s image sequence under Xvfb: %d frames in %d s = %.1f frames per second\n", r, size, n, s, n / s }'
echo "HueTrail exit status: $status"
if [[ $restarts -ne 0 ]]; then
  echo "$0: the sequence restarted while counting; the figure above is not valid" >&2
  exit 1
fi
