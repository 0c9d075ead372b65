#!/usr/bin/env bash
# Builds all three builds and runs every test: the Linux build on the simulated desktop, the same under ASan
# and UBSan, and the Windows cross build with its tests under Wine; then builds the README's Windows build.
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

# ThreadSanitizer: the suites whose tests run threads (the renderer, its draw worker, the input thread of the
# simulated desktop, the channels and spawned threads, the quick-access controller and run, which post to the
# UI thread), built and run on their own to keep the run short.
echo "=== linux-tsan: build"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs"
echo "=== linux-tsan: test (thread and scene suites)"
ctest --preset linux-tsan -j "$jobs" --timeout 300

echo "=== fuzzing the configuration reader"
scripts/fuzz-config.sh 20

# Fails unless the given file is a 64-bit Windows console program.
check_console_exe() {
  local kind
  kind=$(file -b "$1")
  echo "$1: $kind"
  [[ $kind == 'PE32+ executable (console) x86-64'* ]] ||
    { echo "$1 is not a PE32+ x86-64 console program" >&2; exit 1; }
}

echo "=== mingw: build"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
check_console_exe build/mingw/src/norv.exe

# The README's Windows build (Release, no tests), cross-built with the toolchain file. Warnings are errors
# here as in the presets, so that the build a user runs stays clean too.
echo "=== windows-release: the README's Windows build"
cmake -S . -B build/windows-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORV_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DNORV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/windows-release -j "$jobs"
check_console_exe build/windows-release/src/norv.exe
echo "=== mingw: test under Wine"
scripts/with-wine-display.sh ctest --preset mingw --timeout 300

echo "=== all builds and tests passed"
