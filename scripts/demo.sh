#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: installs what the programs need, builds them in build/demo, and runs the demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh demo
scripts/build.sh demo
exec vision/demo/run-demo.sh build/demo
