#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tree's style and static checks:
#   - every C/C++ file of the repository formatted as .clang-format says (clang-format, 14 or later);
#   - the checks of .clang-tidy on every project source of a build's compile_commands.json, when
#     clang-tidy is installed (BUILD_DIR, default build/release, must have been configured).
#
#   scripts/check-style.sh [BUILD_DIR]
#
# Fails, listing what is off, when either check finds something. `clang-format -i FILE` fixes the first.
# CAMARM_JOBS: parallel clang-tidy jobs, default as for scripts/build.sh (scripts/jobs.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build_dir="${1:-build/release}"
source scripts/jobs.sh
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
echo "== clang-format: ${#sources[@]} files"
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "clang-format: the files above differ from .clang-format (clang-format -i FILE fixes them)" >&2
  status=1
fi

if command -v run-clang-tidy >/dev/null && command -v clang-tidy >/dev/null; then
  [[ -f $build_dir/compile_commands.json ]] || { echo "no $build_dir/compile_commands.json: configure it first" >&2; exit 2; }
  echo "== clang-tidy on $build_dir"
  if ! run-clang-tidy -p "$build_dir" -quiet -j "$jobs" "$root/(params|servo|vision|tests|python)/" >"$build_dir/clang-tidy.log" 2>&1; then
    grep -E "(warning|error):" "$build_dir/clang-tidy.log" | sort -u >&2 || cat "$build_dir/clang-tidy.log" >&2
    status=1
  fi
else
  echo "== clang-tidy not installed: static checks skipped"
fi
exit "$status"
