#!/usr/bin/env bash
# Runs a Windows program under Wine: `scripts/wine-run.sh PROGRAM.exe ARGS...`. CTest uses it as the
# emulator of the MinGW build. Outside a session of with-wine-display.sh it makes one for this run alone.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ -z "${NORV_WINE_SESSION:-}" ]; then
    exec "$here/with-wine-display.sh" "$here/wine-run.sh" "$@"
fi

# shellcheck source-path=SCRIPTDIR source=wine-env.sh
source "$here/wine-env.sh"
exec wine "$@"
