# SPDX-License-Identifier: Apache-2.0
# Sourced by the demo and the measurement scripts, the shell's part of what xsession.py does for the
# end-to-end tests: the programs of a build, a private Xvfb display, a program's window on it.
#
#   find_binary NAME       prints the executable NAME built below $build_dir (the newest, should an
#                          older layout of the build have left one elsewhere); ends the script with
#                          status 1 when there is none
#   start_xvfb             starts Xvfb on a display number it picks itself, exports DISPLAY and keeps
#                          its process id in xvfb_pid; ends the script with status 1 when it does not
#                          start
#   stop_xvfb              ends that Xvfb, if any (for the script's exit trap)
#   wait_for_window TITLE  prints the id of the visible window TITLE, waiting up to 30 s for it; ends
#                          the script with status 1 when it does not appear

find_binary() {
  local found
  found=$(find "$build_dir" -maxdepth 4 -type f -name "$1" -perm -u+x -printf '%T@ %p\n' | sort -n | tail -n 1 |
    cut -d ' ' -f 2-)
  if [[ -z $found ]]; then
    echo "$(basename "$0"): $1 not found below $build_dir; build it first (cmake --build $build_dir)" >&2
    exit 1
  fi
  echo "$found"
}

xvfb_pid=""
start_xvfb() {
  local fifo number
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  if ! read -r -t 30 number <"$fifo"; then
    rm -f "$fifo"
    echo "$(basename "$0"): Xvfb did not start" >&2
    exit 1
  fi
  rm -f "$fifo"
  export DISPLAY=":$number"
}

stop_xvfb() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  return 0
}

wait_for_window() {
  local window
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1) || true
  if [[ -z $window ]]; then
    echo "$(basename "$0"): the \"$1\" window did not appear" >&2
    exit 1
  fi
  echo "$window"
}
