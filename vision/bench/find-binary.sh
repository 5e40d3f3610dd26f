# SPDX-License-Identifier: Apache-2.0
# Sourced by the measurement scripts: find_binary NAME prints the executable NAME built below
# $build_dir, or ends the script with status 1 when there is none.
find_binary() {
  local found
  found=$(find "$build_dir" -maxdepth 4 -type f -name "$1" -perm -u+x -print -quit)
  [[ -n $found ]] || { echo "$0: $1 not found below $build_dir" >&2; exit 1; }
  echo "$found"
}
