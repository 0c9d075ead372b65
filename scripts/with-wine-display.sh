#!/usr/bin/env bash
# Runs COMMAND... in a Wine test session: the Wine variables of wine-env.sh, an X display with two monitors
# (an Xvfb of our own when DISPLAY is unset or does not answer) and a ready Wine prefix. When the command ends,
# the session's Wine processes are stopped, then the Xvfb it started. Exits with the command's
# status.
#
#   scripts/with-wine-display.sh ctest --preset mingw
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=wine-env.sh
source "$here/wine-env.sh"

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

# One session at a time per prefix: every Wine process of a session shares its wineserver and display.
mkdir -p "$(dirname "$WINEPREFIX")" || exit 1
exec 9>"$WINEPREFIX.lock"
if ! flock -n 9; then
    echo "with-wine-display: waiting for another Wine test session to end" >&2
    flock -w "${NORV_WINE_LOCK_TIMEOUT:-900}" 9 || {
        echo "with-wine-display: gave up waiting for $WINEPREFIX.lock" >&2
        exit 1
    }
fi

# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
    # The session's Wine processes (the lock makes them all ours) end before the display they draw on.
    if [ -n "${server_started:-}" ]; then
        wineserver -k >/dev/null 2>&1
        timeout 30 wineserver -w >/dev/null 2>&1
    fi
    norv_xvfb_stop
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! norv_display_reachable; then
    norv_xvfb_start || exit 1
fi
norv_wine_prefix_prepare || exit 1
# One wineserver for the whole session: without it every Wine process would start a server, the desktop
# and the system services anew (seconds each). A server that is already up is used as it is.
wineserver -p 9>&- >/dev/null 2>&1
server_started=1
# Start the desktop and the system services now, detached from the command's output: they outlive the
# process that starts them and would otherwise hold its output pipe (CTest's) open until the session ends.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-

NORV_WINE_MONITORS="$(norv_x_monitors)"
export NORV_WINE_MONITORS
export NORV_WINE_SESSION=1

"$@" 9>&-
status=$?
exit "$status"
