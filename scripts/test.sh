#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds a normal and an AddressSanitizer +
# UndefinedBehaviorSanitizer build under build/, and runs every test in both; a small third build of
# the vision tools without the mask pipeline's vector code runs the vision tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
jobs="${CAMARM_JOBS:-$(nproc)}"

scripts/build.sh build/release
scripts/build.sh build/sanitize -DCAMARM_SANITIZE=ON -DCAMARM_BUILD_BENCHMARKS=OFF
scripts/build.sh build/scalar -DCAMARM_SCALAR_PIPELINE=ON -DCAMARM_BUILD_BENCHMARKS=OFF -DCAMARM_BUILD_SERVO=OFF

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
echo "== sanitizer build (ASan + UBSan)"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" || status=1
echo "== normal build"
ctest --test-dir build/release --output-on-failure -j "$jobs" || status=1
echo "== scalar mask pipeline (vision tests)"
ctest --test-dir build/scalar --output-on-failure -j "$jobs" -L vision || status=1
exit "$status"
