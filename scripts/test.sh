#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite: installs what is missing, builds every configuration of CMakePresets.json under
# build/, and runs its tests; a configuration that runs no test fails. The configurations:
#   release    normal build, built-in servo SDK layer
#   sanitize   AddressSanitizer + UndefinedBehaviorSanitizer
#   shared     the installed libraries as shared libraries
#   maker-headers, maker-package
#              the servo part on the stand-in for the servo maker's SDK, installed first the way the
#              maker's SDK installs (headers + libdxl_x64_cpp; CMake package dynamixel_sdk); without the
#              vision tools, which do not use the SDK
#   scalar     the vision tests on the mask pipeline without its vector code
#   package    the Debian packages, installed and built against (tests/package_test.sh)
# Last, scripts/check-style.sh: the tree's formatting and its static checks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh demo test
jobs="${CAMARM_JOBS:-$(nproc)}"

scripts/build.sh release
scripts/build.sh sanitize
scripts/build.sh shared
for style in headers package; do
  sdk_build="build/sdk-standin-$style"
  cmake -S servo/tests/sdk_standin -B "$sdk_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDXL_STANDIN_STYLE="${style^^}" >/dev/null
  cmake --build "$sdk_build" -j "$jobs"
  cmake --install "$sdk_build" --prefix "$root/$sdk_build/prefix" >/dev/null
  scripts/build.sh "maker-$style"
done
scripts/build.sh scalar
scripts/build.sh package

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
run_tests() {
  echo "== tests: $1"
  ctest --preset "$1" -j "$jobs" || status=1
}
run_tests sanitize
run_tests release
run_tests shared
run_tests maker-headers
run_tests maker-package
run_tests scalar
echo "== Debian packages"
tests/package_test.sh build/package || status=1
echo "== style: clang-format on every file, clang-tidy on the release build's sources"
scripts/check-style.sh build/release || status=1
exit "$status"
