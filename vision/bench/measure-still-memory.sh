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

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xsession.sh"
make_clip=$(find_binary make_demo_clip)
hue_trail=$(find_binary HueTrail)

work=$(mktemp -d)
cleanup() {
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

"$make_clip" --frames 1 "$work/demo" >/dev/null
start_xvfb

status=0
XDG_RUNTIME_DIR="$work" timeout -s INT "$seconds" /usr/bin/time -v -o "$work/time.txt" \
  "$hue_trail" -d "$image" -c "$work/demo/data/color_params.xml" "$@" >"$work/out.txt" 2>"$work/err.txt" ||
  status=$?
rss=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
printf 'HueTrail %s on %s: peak resident memory %.1f MB (status %s)\n' "$*" "$(basename "$image")" \
  "$(awk -v kb="$rss" 'BEGIN { print kb / 1024 }')" "$status"
sed 's/^/  | /' "$work/out.txt" | grep -v 'Reason' | head -n 4
