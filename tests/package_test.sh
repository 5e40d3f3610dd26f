#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages of a build configured with the `package` preset, installs them, and builds
# and runs the consumer program against what they installed: once through find_package(camarm) and
# once through pkg-config alone.
#
#   tests/package_test.sh BUILD_DIR
#
# As root in CI (CI=true) the packages are installed with dpkg for real and removed again afterwards;
# anywhere else they are unpacked into a scratch root, which the relocatable CMake and pkg-config files
# allow.
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
consumer="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/consumer"
work=$(mktemp -d)
installed=0
cleanup() {
  if [[ $installed -eq 1 ]]; then dpkg --purge python3-camarm camarm-dev camarm >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build_dir" && cpack -G DEB >/dev/null)
runtime=$(ls "$build_dir"/camarm_*.deb)
development=$(ls "$build_dir"/camarm-dev_*.deb)
# The Python module's package, when the build made the module.
python_deb=$(ls "$build_dir"/python3-camarm_*.deb 2>/dev/null || true)
for deb in "$runtime" "$development" $python_deb; do
  echo "== $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -c "$deb" | awk '{print "   " $6}'
done

# udev reads /usr/lib/udev/rules.d (merged /usr): the rule is there, and nowhere else.
rules=$(dpkg-deb -c "$runtime" | awk '$6 ~ /[.]rules$/ {print $6}')
if [[ $rules != ./usr/lib/udev/rules.d/99-camarm-servo.rules ]]; then
  echo "$0: the udev rule is not (only) at /usr/lib/udev/rules.d: ${rules:-none}" >&2
  exit 1
fi
echo "== udev rule: ${rules#.}"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
if [[ ${CI:-} == true && $(id -u) -eq 0 ]]; then
  if dpkg-query -W camarm camarm-dev >/dev/null 2>&1; then
    echo "$0: camarm packages are installed already; not touching them" >&2
    exit 1
  fi
  installed=1
  dpkg -i "$runtime" "$development" $python_deb >/dev/null
  root=""
  run_env=()
  link_extra=()
else
  root="$work/root"
  dpkg-deb -x "$runtime" "$root"
  dpkg-deb -x "$development" "$root"
  [[ -z $python_deb ]] || dpkg-deb -x "$python_deb" "$root"
  run_env=(env "LD_LIBRARY_PATH=$root/usr/lib/$multiarch")
  # The libraries' own dependencies are found through the system's search path after a real install.
  link_extra=("-Wl,-rpath-link,$root/usr/lib/$multiarch")
fi

# find_package(camarm COMPONENTS ParamStore ServoBus), with the scratch root on the prefix path.
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_BUILD_TYPE=Release ${root:+"-DCMAKE_PREFIX_PATH=$root/usr"} >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir -p "$work/run-cmake"
"${run_env[@]}" "$work/cmake-build/consumer" "$work/run-cmake" | grep -q "consumer: ok"
echo "== consumer built with find_package(camarm) against the packages: ok"

# The same program with the flags of the installed pkg-config files and nothing else.
export PKG_CONFIG_PATH="${root:+$root/usr/lib/$multiarch/pkgconfig}"
read -r -a flags <<<"$(pkg-config --cflags --libs camarm-paramstore camarm-servobus)"
c++ -DWITH_SERVO=1 "$consumer/main.cpp" -o "$work/pkg-config-consumer" "${flags[@]}" "${link_extra[@]}"
mkdir -p "$work/run-pkg-config"
"${run_env[@]}" "$work/pkg-config-consumer" "$work/run-pkg-config" | grep -q "consumer: ok"
echo "== consumer built with pkg-config against the packages: ok"

# The Python module as a fresh shell finds it after the install: Debian's interpreter, no build tree.
if [[ -n $python_deb ]]; then
  python_path=""
  [[ -z $root ]] || python_path=$(find "$root/usr/lib" -type d -name dist-packages | tr '\n' ':')
  (cd "$work" && env -i PATH=/usr/bin:/bin ${python_path:+"PYTHONPATH=$python_path"} \
    ${root:+"LD_LIBRARY_PATH=$root/usr/lib/$multiarch"} /usr/bin/python3 -c \
    "import camarm; from camarm import params, vision, servo, sim; print('camarm', camarm.__file__)") |
    grep -q "^camarm $root/usr/"
  echo "== python3 -c 'import camarm' against the package: ok"
fi
