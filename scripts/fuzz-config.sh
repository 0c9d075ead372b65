#!/usr/bin/env bash
# Builds the configuration reader's libFuzzer target (fuzz/, with clang and ASan and UBSan) and runs it for
# the given number of seconds (default 20) on the seed corpus in fuzz/corpus. New inputs go to
# build/fuzz/corpus; a crashing input is kept as build/fuzz/crash-*. Exits non-zero on any finding.
#
# libstdc++ 12's <expected> needs clang 16 or later (clang 14, Debian's default clang, cannot compile it),
# so the script uses clang++-16 and installs clang-16 and libclang-rt-16-dev when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: scripts/fuzz-config.sh [seconds]" >&2
  exit 2
fi

scripts/install-deps.sh clang-16 libclang-rt-16-dev cmake ninja-build

compiler=$(command -v clang++-16 || true)
if [[ -z "$compiler" ]]; then
  echo "fuzz-config: clang++-16 not found after installing clang-16" >&2
  exit 1
fi

build=build/fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

mkdir -p "$build/corpus"
echo "=== fuzzing the configuration reader for ${seconds} s"
"$build/norv_config_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
  -dict=fuzz/config.dict -artifact_prefix="$build/" "$build/corpus" fuzz/corpus
echo "=== fuzzing found nothing"
