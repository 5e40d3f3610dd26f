#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite: installs what is missing, builds every configuration of CMakePresets.json under
# build/, and runs its tests; a configuration that runs no test fails. The configurations:
#   release    normal build, built-in servo SDK layer
#   sanitize   AddressSanitizer + UndefinedBehaviorSanitizer
#   shared     the installed libraries as shared libraries
#   maker-headers, maker-package
#              the servo part on the stand-in for the servo maker's SDK, which their configure builds and
#              installs first the way the maker's SDK installs (headers + libdxl_x64_cpp; CMake package
#              dynamixel_sdk); without the vision tools, which do not use the SDK
#   scalar     the vision tests on the mask pipeline without its vector code
#   package    the Debian packages, installed and built against (tests/package_test.sh)
# Then the Python module's pytest suite against build/release (also a ctest entry there); the sanitize
# build has no Python module, since an ASan-built extension needs the ASan runtime loaded before the
# interpreter.
# Last, scripts/check-style.sh: the tree's formatting and its static checks. Once the builds are made,
# every step runs even when one before it failed; the last lines say "== all passed", or "== FAILED:"
# and then each failed step with the tests that failed in it (exit status 1).
#
#   scripts/test.sh
#   scripts/test.sh -h
#
# Environment:
#   CAMARM_JOBS   parallel compile jobs and parallel tests; default min(cores, available memory /
#                 1700 MiB), at least 1, which leaves the machine usable (scripts/jobs.sh says how that
#                 was measured)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '3,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'
  exit 0
fi

scripts/setup.sh demo test
source scripts/jobs.sh
export CAMARM_JOBS="$jobs"

for preset in release sanitize shared maker-headers maker-package scalar package; do
  scripts/build.sh "$preset"
done

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Each step that fails is named again at the very end (with the tests that failed), since a log is often
# read from its tail and a failure in the first preset would otherwise scroll far out of sight.
failed=()
fail() { failed+=("$1"); }
run_tests() {
  echo "== tests: $1"
  if ! ctest --preset "$1" -j "$jobs"; then
    local list="build/$1/Testing/Temporary/LastTestsFailed.log"
    fail "tests $1: $(if [[ -f $list ]]; then cut -d: -f2- "$list" | paste -sd' '; else echo '(no list)'; fi)"
  fi
}
run_tests sanitize
run_tests release
run_tests shared
run_tests maker-headers
run_tests maker-package
run_tests scalar
echo "== Python module: pytest against build/release"
# pytest exits 5 when it collects no test: that counts as a failure like any other non-zero status.
PYTHONPATH="$root/build/release/python" CAMARM_PARAM_HELPER="$root/build/release/python/tests/param_helper" \
  CAMARM_MAKE_DEMO_CLIP="$root/build/release/vision/demo/make_demo_clip" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests || fail "Python module's pytest suite"
echo "== Debian packages"
tests/package_test.sh build/package || fail "Debian packages (tests/package_test.sh)"
echo "== style: clang-format on every file, clang-tidy on the release build's sources"
scripts/check-style.sh build/release || fail "style (scripts/check-style.sh)"
if ((${#failed[@]} > 0)); then
  echo "== FAILED:"
  printf '   %s\n' "${failed[@]}"
  exit 1
fi
echo "== all passed"
