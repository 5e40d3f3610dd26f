#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs Follow on the simulated arm: ServoSim with motion and its joint state, the camera the arm
# carries as the frame source arm:STATE, --learn, then following for a few seconds.
#
#   run-follow-demo.sh [--xvfb|--headless] BUILD_DIR
#
# With a working $DISPLAY Follow opens its windows there and runs until you press ESC. With --xvfb (or
# without a display) it runs on a private Xvfb display for a few seconds and a screenshot of "Original"
# is saved to BUILD_DIR/demo/Follow-Original.png; --headless runs it without windows. Every run leaves
# its CSV in BUILD_DIR/demo/follow.csv and prints the centre's RMS distance from the set point.
set -euo pipefail

usage() { echo "usage: $0 [--xvfb|--headless] BUILD_DIR" >&2; exit 2; }

mode=auto
if [[ ${1:-} == --xvfb || ${1:-} == --headless ]]; then mode=${1#--}; shift; fi
[[ $# -eq 1 ]] || usage
build_dir=$(cd "$1" && pwd) || usage
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xsession.sh"

make_clip=$(find_binary make_demo_clip)
servo_sim=$(find_binary ServoSim)
follow=$(find_binary Follow)
demo_dir="$build_dir/demo"
"$make_clip" "$demo_dir" >/dev/null  # the ball's colour thresholds in data/

state="$demo_dir/arm.state"
sim_out=$(mktemp)
sim_pid="" tool_pid=""
cleanup() {
  for pid in "$tool_pid" "$sim_pid"; do
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -f "$sim_out"
  stop_xvfb
}
trap cleanup EXIT

"$servo_sim" -m -l -j "$state" >"$sim_out" &
sim_pid=$!
for _ in $(seq 100); do [[ -s $sim_out ]] && break; sleep 0.1; done
device=$(head -n 1 "$sim_out")
[[ -n $device ]] || { echo "ServoSim did not start" >&2; exit 1; }
echo "Simulated arm on $device, joint state in $state"

common=(-r 320x240 -a 100 -c data/color_params.xml -i data/camera_calibration_params.xml -D "$device"
  -p data/follow_params.xml)
(cd "$demo_dir" && "$follow" -n -d "arm:$state" "${common[@]}" --learn)

rms() {
  awk -F, 'NR > 1 && $1 >= 60 && $3 == 1 { s += $6 * $6 + $7 * $7; n++ }
    END { if (n) printf "RMS distance from the set point after 2 s: %.2f px over %d frames\n", sqrt(s / n), n }' \
    "$demo_dir/follow.csv"
}

display_works() {
  [[ -n ${DISPLAY:-} ]] && xdotool getdisplaygeometry >/dev/null 2>&1
}

if [[ $mode == headless ]]; then
  (cd "$demo_dir" && "$follow" -n -d "arm:$state,frames=240" "${common[@]}" -o follow.csv)
elif [[ $mode == auto ]] && display_works; then
  echo "Running Follow on $DISPLAY: the arm keeps the ball at the cross; ESC stops it where it is."
  (cd "$demo_dir" && "$follow" -d "arm:$state" "${common[@]}" -o follow.csv)
else
  start_xvfb
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
  (cd "$demo_dir" && exec "$follow" -d "arm:$state" "${common[@]}" -o follow.csv) &
  tool_pid=$!
  window=$(wait_for_window Original)
  xdotool windowraise "$window"
  sleep 6
  import -window "$window" "$demo_dir/Follow-Original.png" 2>/dev/null ||
    xwd -silent -id "$window" -out "$demo_dir/Follow-Original.xwd"
  echo "Screenshot of \"Original\" in $demo_dir"
  xdotool windowfocus --sync "$window" key Escape
  status=0
  wait "$tool_pid" || status=$?
  tool_pid=""
  [[ $status -eq 0 ]] || exit "$status"
fi
rms
echo "The CSV: $demo_dir/follow.csv"
