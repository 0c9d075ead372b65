#!/usr/bin/env bash
# Runs COMMAND... on an X display of its own: an Xvfb with one 1280 x 800 screen on a free display number and,
# with --tray, a stand-alone system tray (trayer) along its bottom edge, 24 pixels high, with its notification
# area at the right end. Both are stopped when the command ends. Exits with the command's status.
#
#   scripts/with-x-tray.sh [--tray] COMMAND [ARGS...]
set -u

tray=0
if [ "${1:-}" = "--tray" ]; then
    tray=1
    shift
fi
if [ "$#" -eq 0 ]; then
    echo "usage: $0 [--tray] COMMAND [ARGS...]" >&2
    exit 2
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/norv-x.XXXXXX")" || exit 1
xvfb_pid=
tray_pid=
# shellcheck disable=SC2317  # called by the EXIT trap
finish() {
    [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$dir"
}
trap finish EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then
    echo "with-x-tray: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"

if [ "$tray" = 1 ]; then
    trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
        --SetDockType true --SetPartialStrut true --transparent false >"$dir/trayer.log" 2>&1 &
    tray_pid=$!
    # The command waits for the tray itself (the system-tray selection appears when trayer is up).
fi

"$@"
