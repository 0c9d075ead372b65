#!/usr/bin/env bash
# Builds the Linux norv and runs it on the default simulated desktop. Arguments go to norv (default: list).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target norv >/dev/null
if (($# == 0)); then set -- list; fi
exec build/linux/src/norv "$@"
