# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2034  # sourced; `jobs` is for the script that sources it
# Sourced by the scripts that build and test: sets `jobs`, how many compile (and test) jobs run at once.
#
#   CAMARM_JOBS   that number, when set (a positive integer)
#   default       as many as the machine has cores and memory for: min(cores, MemAvailable / 1700 MiB),
#                 at least 1, so that the machine stays usable
#
# 1700 MiB is the heaviest compile job of the tree rounded up: servo/tests/servo_bus_joint_test.cpp in the
# sanitize build peaks at 1657 MiB resident (GoogleTest's mocks under ASan; the median job takes 243 MiB),
# measured with `/usr/bin/time -v` on each command of build/sanitize/compile_commands.json.
camarm_default_jobs() {
  local cores available_kib by_memory
  cores=$(nproc)
  available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || true)
  if [[ -z $available_kib ]]; then
    echo "$cores"
    return
  fi
  by_memory=$((available_kib / (1700 * 1024)))
  ((by_memory >= 1)) || by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}

if [[ -n ${CAMARM_JOBS:-} ]]; then
  if ! [[ $CAMARM_JOBS =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: CAMARM_JOBS must be a positive integer, not '$CAMARM_JOBS'" >&2
    exit 2
  fi
  jobs=$CAMARM_JOBS
else
  jobs=$(camarm_default_jobs)
fi
