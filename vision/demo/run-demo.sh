#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Generates the demo clip into BUILD_DIR/demo and runs HueTrail on it; then makes one file of every
# parameter file kind with the tools (make-demo-files.sh, into BUILD_DIR/demo/files).
#
#   run-demo.sh [--xvfb] BUILD_DIR
#
# With a working $DISPLAY the tool opens on it and runs until you press ESC in one of its windows.
# Without one (or with --xvfb) it runs on a private Xvfb display for a few seconds, a screenshot of
# "Original" is saved to BUILD_DIR/demo/HueTrail-Original.png, and ESC is sent through xdotool.
set -euo pipefail

usage() { echo "usage: $0 [--xvfb] BUILD_DIR" >&2; exit 2; }

force_xvfb=0
if [[ ${1:-} == --xvfb ]]; then force_xvfb=1; shift; fi
[[ $# -eq 1 ]] || usage
build_dir=$(cd "$1" && pwd) || usage
script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$script_dir/../e2e/xsession.sh"

make_clip=$(find_binary make_demo_clip)
hue_trail=$(find_binary HueTrail)
hsv_tune=$(find_binary HsvTune)
demo_dir="$build_dir/demo"

"$make_clip" "$demo_dir"
trail_args=(-d ball.avi -c data/color_params.xml -i data/camera_calibration_params.xml)

display_works() {
  [[ -n ${DISPLAY:-} ]] && xdotool getdisplaygeometry >/dev/null 2>&1
}

tool_pid=""
cleanup() {
  if [[ -n $tool_pid ]] && kill -0 "$tool_pid" 2>/dev/null; then kill "$tool_pid" 2>/dev/null || true; fi
  stop_xvfb
}
trap cleanup EXIT

save_screenshot() {
  local window=$1 target=$2
  if command -v import >/dev/null; then
    import -window "$window" "$target"
  else
    target="${target%.png}.xwd"
    xwd -silent -id "$window" -out "$target"
  fi
  echo "$target"
}

if [[ $force_xvfb -eq 0 ]] && display_works; then
  echo "Running HueTrail on $DISPLAY: the ball leaves a red trail; 'u' toggles undistortion, ESC ends."
  (cd "$demo_dir" && "$hue_trail" "${trail_args[@]}")
else
  start_xvfb
  echo "No usable display: running HueTrail on a private Xvfb ($DISPLAY) for a few seconds."
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
  (cd "$demo_dir" && exec "$hue_trail" "${trail_args[@]}") &
  tool_pid=$!
  window=$(wait_for_window Original)
  xdotool windowraise "$window"
  sleep 5  # one round of the ball (4 s) and a little more
  shot=$(save_screenshot "$window" "$demo_dir/HueTrail-Original.png")
  echo "Screenshot of \"Original\": $shot"
  xdotool windowfocus --sync "$window" key Escape
  status=0
  wait "$tool_pid" || status=$?
  tool_pid=""
  echo "HueTrail ended with status $status"
  [[ $status -eq 0 ]] || exit "$status"
fi

echo
echo "Making one file of every parameter file kind with the tools, in $demo_dir/files"
"$script_dir/make-demo-files.sh" "$build_dir"

cat <<EOF

Next steps
  Tune the thresholds on the clip (move the six bars until only the ball is white, press 's'):
    cd $demo_dir && $hsv_tune -d ball.avi -c data/color_params.xml -o data/my_color_params.xml
  Track with your own thresholds:
    cd $demo_dir && $hue_trail -d ball.avi -c data/my_color_params.xml
  On a real camera (index 0 through V4L2 unless -d names another, e.g. -d 2 or -d /dev/video2), from a
  working directory whose data/ holds camera_calibration_params.xml:
    $hsv_tune -r 640            # tune, 's' saves ./data/color_params.xml
    $hue_trail -r 640           # track with ./data/color_params.xml
EOF
