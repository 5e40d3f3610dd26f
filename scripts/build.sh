#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures build/PRESET from a preset of CMakePresets.json and builds it.
#
#   scripts/build.sh PRESET [CMAKE_OPTIONS...]
#   scripts/build.sh -h
#
# The preset sets every option it relies on at each configure, so whatever an earlier configure left
# in the build directory's cache does not count. The configure output goes to build/PRESET/configure.log;
# its summary (parts, servo SDK, libraries, sanitizers, tests, benchmarks) is printed, and all of it
# when the configure fails. The maker-* presets' configure builds and installs the stand-in for the
# servo maker's SDK first (CAMARM_SERVO_SDK_STANDIN), so every preset works on a fresh clone.
#
# Environment:
#   CAMARM_JOBS   parallel compile jobs; default min(cores, available memory / 1700 MiB), at least 1,
#                 which leaves the machine usable (scripts/jobs.sh says how that was measured)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
usage() { sed -n '3,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'; }
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  usage
  exit 0
fi
[[ $# -ge 1 ]] || { echo "usage: $0 PRESET [CMAKE_OPTIONS...]" >&2; exit 2; }
preset="$1"
shift
source scripts/jobs.sh

mkdir -p "build/$preset"
log="build/$preset/configure.log"
if ! CAMARM_JOBS="$jobs" cmake --preset "$preset" "$@" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
echo "== build/$preset"
sed -n '/^-- camarm .* configuration:$/,/^--   install prefix:/p' "$log"
grep -A3 '^CMake Warning' "$log" >&2 || true
cmake --build --preset "$preset" -j "$jobs"
