#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds a normal and an AddressSanitizer +
# UndefinedBehaviorSanitizer build under build/, and runs every test in both. The servo part is built
# and tested three times: on the built-in SDK layer (both builds above), and on the stand-in for the
# servo maker's SDK in each of the maker's install styles (headers + libdxl_x64_cpp, and the CMake
# package dynamixel_sdk). The stand-in builds leave out the vision tools, which do not use the SDK.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
jobs="${CAMARM_JOBS:-$(nproc)}"

scripts/build.sh build/release -DCAMARM_SERVO_SDK=BUILTIN
scripts/build.sh build/sanitize -DCAMARM_SANITIZE=ON -DCAMARM_BUILD_BENCHMARKS=OFF -DCAMARM_SERVO_SDK=BUILTIN

# The stand-in SDK, installed the way the maker's SDK installs, then the project against it.
for style in headers package; do
  sdk_build="build/sdk-standin-$style"
  cmake -S servo/tests/sdk_standin -B "$sdk_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDXL_STANDIN_STYLE="${style^^}" >/dev/null
  cmake --build "$sdk_build" -j "$jobs"
  cmake --install "$sdk_build" --prefix "$root/$sdk_build/prefix" >/dev/null
  scripts/build.sh "build/maker-$style" -DCAMARM_SERVO_SDK=MAKER -DCAMARM_BUILD_VISION=OFF \
    -DCAMARM_BUILD_BENCHMARKS=OFF -DCMAKE_PREFIX_PATH="$root/$sdk_build/prefix"
done

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
echo "== sanitizer build (ASan + UBSan), built-in servo SDK layer"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" || status=1
echo "== normal build, built-in servo SDK layer"
ctest --test-dir build/release --output-on-failure -j "$jobs" || status=1
for style in headers package; do
  echo "== normal build, stand-in for the maker's servo SDK ($style install style)"
  ctest --test-dir "build/maker-$style" --output-on-failure -j "$jobs" || status=1
done
exit "$status"
