#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes one file of every parameter file kind with the tree's own tools, from the demo's recordings,
# into BUILD_DIR/demo/files/data (the recordings beside it):
#
#   make-demo-files.sh BUILD_DIR
#
# DisparityTune saves only from its window, so it runs on a private Xvfb (s, then ESC through xdotool),
# whether or not a display is at hand. Ends with the status of the first step that fails.
set -euo pipefail

usage() { echo "usage: $0 BUILD_DIR" >&2; exit 2; }

[[ $# -eq 1 ]] || usage
build_dir=$(cd "$1" && pwd) || usage
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xsession.sh"

make_clip=$(find_binary make_demo_clip)
cam_calib=$(find_binary CamCalib)
stereo_calib=$(find_binary StereoCalib)
disparity_tune=$(find_binary DisparityTune)
files_dir="$build_dir/demo/files"

tool_pid=""
cleanup() {
  if [[ -n $tool_pid ]] && kill -0 "$tool_pid" 2>/dev/null; then kill "$tool_pid" 2>/dev/null || true; fi
  stop_xvfb
}
trap cleanup EXIT

mkdir -p "$files_dir/data"
cd "$files_dir"
rm -f data/*.xml

# The recordings, and the two files the generator writes itself: the ball's thresholds and the board's
# pose in the robot's frame.
"$make_clip" . >/dev/null
"$make_clip" --chessboard .
"$make_clip" --robot-board .
"$make_clip" --stereo-chessboard .
"$make_clip" --stereo-depth .  # its data/stereo_params.xml is the true rig; StereoCalib replaces it
rm data/camera_calibration_params.xml  # the true lens; CamCalib writes the calibrated one

echo "CamCalib: the intrinsics, the camera/chessboard calibration and the robot/camera transform"
"$cam_calib" -n -d chessboard.avi -q 0.025 -o data/camera_calibration_params.xml \
  -t data/camera_chessboard_calibration.xml -T data/robot_cam_transform.xml -b data/robot_board_transform.xml |
  grep -E '^\[INFO\] (RMS|Robot/camera transform \(|.* saved to file)|^\[ERROR\]'

echo "StereoCalib: the stereo rig"
"$stereo_calib" -n -S -d stereo_side_by_side.avi -o data/stereo_params.xml |
  grep -E '^\[INFO\] (Baseline|.* saved to file)|^\[ERROR\]'

echo "DisparityTune (on a private Xvfb): the disparity parameters, with the bars at their start"
start_xvfb
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
"$disparity_tune" -S -d depth_side_by_side.png -c data/stereo_params.xml -o data/disparity_params.xml &
tool_pid=$!
window=$(wait_for_window Disparity)
xdotool windowfocus --sync "$window" key s
for _ in $(seq 300); do  # the save is confirmed by the file; give a loaded machine 30 s
  [[ -s data/disparity_params.xml ]] && break
  sleep 0.1
done
xdotool windowfocus --sync "$window" key Escape
status=0
wait "$tool_pid" || status=$?
tool_pid=""
[[ $status -eq 0 && -s data/disparity_params.xml ]] || { echo "DisparityTune ended with status $status" >&2; exit 1; }

cat <<TABLE

One file of every parameter file kind, in $files_dir/data:
  color_params.xml                     colour thresholds        make_demo_clip (HsvTune's 's' on a camera)
  camera_calibration_params.xml        camera intrinsics        CamCalib -n -d chessboard.avi
  camera_chessboard_calibration.xml    camera/chessboard        CamCalib -t
  robot_board_transform.xml            robot/board transform    make_demo_clip --robot-board
  robot_cam_transform.xml              robot/camera transform   CamCalib -T ... -b robot_board_transform.xml
  stereo_params.xml                    stereo rig               StereoCalib -n -S -d stereo_side_by_side.avi
  disparity_params.xml                 disparity parameters     DisparityTune's 's'
TABLE
