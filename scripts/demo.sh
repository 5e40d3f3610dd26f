#!/usr/bin/env bash
# The main job: installs what is missing, builds the tools, and runs the demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh build/release -DCAMARM_BUILD_TESTS=OFF -DCAMARM_BUILD_BENCHMARKS=OFF

if [ -x vision/demo/run-demo.sh ]; then
  exec vision/demo/run-demo.sh build/release
fi
mkdir -p build/demo
exec build/release/params/paramstore_example build/demo
