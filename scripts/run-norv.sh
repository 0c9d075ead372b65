#!/usr/bin/env bash
# Builds the Linux norv and runs it on the default simulated desktop. With arguments they go to norv. Without,
# it lists the displays, maps the display left of the primary for three seconds (saving what the mirror window
# showed as a PNG) and lists the displays again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target norv >/dev/null
norv=build/linux/src/norv
if (($# > 0)); then exec "$norv" "$@"; fi

echo "\$ norv list"
listed=$("$norv" list)
echo "$listed"
# The first display that is neither primary nor virtual.
target=$(echo "$listed" | awk -F'\t' '!/\tprimary/ && !/\tvirtual/ { sub(/^id=/, "", $1); print $1; exit }')
picture=${NORV_SIM_MIRROR_PNG:-$PWD/build/linux/mirror.png}
echo "\$ norv map --target '$target' --hold-ms 3000"
NORV_SIM_MIRROR_PNG=$picture "$norv" map --target "$target" --hold-ms 3000
echo "\$ norv list"
"$norv" list
echo "what the mirror window showed: $picture"
