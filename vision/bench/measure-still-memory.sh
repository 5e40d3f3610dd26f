#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Peak memory (maximum resident set, from /usr/bin/time -v) of HueTrail on one still image under a
# private Xvfb display: it runs for SECONDS (or until it ends by itself), then gets SIGINT.
#
#   measure-still-memory.sh BUILD_DIR IMAGE [SECONDS] [HueTrail options...]   (default: 30 seconds)
#
# The demo's colour file is used (generated into a scratch directory); add -i FILE for intrinsics.
# Needs Xvfb and GNU time (package time).
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 BUILD_DIR IMAGE [SECONDS] [HueTrail options...]" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
image=$(realpath "$2")
seconds=${3:-30}
shift $(( $# >= 3 ? 3 : 2 ))

source "$(dirname "${BASH_SOURCE[0]}")/find-binary.sh"
make_clip=$(find_binary make_demo_clip)
hue_trail=$(find_binary HueTrail)

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$make_clip" --frames 1 "$work/demo" >/dev/null
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 number <"$work/displayfd" || { echo "$0: Xvfb did not start" >&2; exit 1; }

status=0
DISPLAY=":$number" XDG_RUNTIME_DIR="$work" timeout -s INT "$seconds" /usr/bin/time -v -o "$work/time.txt" \
  "$hue_trail" -d "$image" -c "$work/demo/data/color_params.xml" "$@" >"$work/out.txt" 2>"$work/err.txt" ||
  status=$?
rss=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
printf 'HueTrail %s on %s: peak resident memory %.1f MB (status %s)\n' "$*" "$(basename "$image")" \
  "$(awk -v kb="$rss" 'BEGIN { print kb / 1024 }')" "$status"
sed 's/^/  | /' "$work/out.txt" | grep -v 'Reason' | head -n 4
