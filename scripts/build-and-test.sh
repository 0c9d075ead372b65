#!/usr/bin/env bash
# Builds all three builds and runs every test: the Linux build on the simulated desktop, the same under ASan
# and UBSan, and the Windows cross build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-sources.sh

jobs=$(nproc)

for preset in linux linux-asan; do
  echo "=== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs" --timeout 300
done

echo "=== fuzzing the configuration reader"
scripts/fuzz-config.sh 20

echo "=== mingw: build"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
kind=$(file -b build/mingw/src/norv.exe)
echo "norv.exe: $kind"
[[ $kind == 'PE32+ executable (console) x86-64'* ]] ||
  { echo "norv.exe is not a PE32+ x86-64 console program" >&2; exit 1; }
echo "=== mingw: test under Wine"
scripts/with-wine-display.sh ctest --preset mingw --timeout 300

echo "=== all builds and tests passed"
