#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures build/PRESET from a preset of CMakePresets.json and builds it.
#
#   scripts/build.sh PRESET [CMAKE_OPTIONS...]
#
# The preset sets every option it relies on at each configure, so whatever an earlier configure left
# in the build directory's cache does not count. The configure output goes to build/PRESET/configure.log;
# its summary (parts, servo SDK, libraries, sanitizers, tests, benchmarks) is printed, and all of it
# when the configure fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
[[ $# -ge 1 ]] || { echo "usage: $0 PRESET [CMAKE_OPTIONS...]" >&2; exit 2; }
preset="$1"
shift
jobs="${CAMARM_JOBS:-$(nproc)}"

mkdir -p "build/$preset"
log="build/$preset/configure.log"
if ! cmake --preset "$preset" "$@" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
echo "== build/$preset"
sed -n '/^-- camarm .* configuration:$/,/^--   install prefix:/p' "$log"
grep -A3 '^CMake Warning' "$log" >&2 || true
cmake --build --preset "$preset" -j "$jobs"
