#!/usr/bin/env bash
# The environment of the Windows-target tests under Wine.
#
#   source scripts/wine-env.sh      defines the norv_* functions below and exports the Wine variables
#   scripts/wine-env.sh COMMAND...  the same, then runs COMMAND with them (no display, no prefix set-up;
#                                   scripts/with-wine-display.sh does those)
#
# The Wine prefix lives in ${NORV_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/norv/wine-prefix}. It is made
# once and then reused; a lock next to it lets one test session at a time use it, so that every Wine process
# of a session talks to the same wineserver and the same X display.

norv_wine_export() {
    NORV_WINEPREFIX="${NORV_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/norv/wine-prefix}"
    export NORV_WINEPREFIX
    export WINEPREFIX="$NORV_WINEPREFIX"
    export WINEARCH=win64
    # No Mono or Gecko prompts, no debug channels.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEDEBUG=-all
}

# True when DISPLAY names an X server that answers.
norv_display_reachable() {
    [ -n "${DISPLAY:-}" ] || return 1
    if command -v xdpyinfo >/dev/null 2>&1; then
        xdpyinfo -display "$DISPLAY" >/dev/null 2>&1
    else
        # Without xdpyinfo only a local server's socket can be checked.
        local number="${DISPLAY#*:}"
        number="${number%%.*}"
        [[ "$DISPLAY" == :* ]] && [ -S "/tmp/.X11-unix/X$number" ]
    fi
}

# The two monitors of the Wine test sessions, side by side: the primary at the origin, the second to its
# right. "WxH+X+Y" each.
NORV_XVFB_MONITORS=(1920x1080+0+0 1280x1024+1920+0)

# Starts an Xvfb on a free display number with one screen that holds both monitors, and declares them as two
# RandR monitors; the server reports those as its Xinerama heads, which Wine takes its monitors from. (Two
# Xinerama screens would put every head at the origin.) Sets DISPLAY and NORV_XVFB_PID.
norv_xvfb_start() {
    local dir
    dir="$(mktemp -d "${TMPDIR:-/tmp}/norv-xvfb.XXXXXX")" || return 1
    local width=0 height=0 monitor w h x y
    for monitor in "${NORV_XVFB_MONITORS[@]}"; do
        IFS='x+' read -r w h x y <<<"$monitor"
        ((x + w > width)) && width=$((x + w))
        ((y + h > height)) && height=$((y + h))
    done
    Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset \
        3>"$dir/display" >"$dir/log" 2>&1 9>&- &
    NORV_XVFB_PID=$!
    local tries=0
    while ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
        if ! kill -0 "$NORV_XVFB_PID" 2>/dev/null || [ "$tries" -ge 100 ]; then
            echo "wine-env: Xvfb did not start:" >&2
            cat "$dir/log" >&2
            norv_xvfb_stop
            rm -rf "$dir"
            return 1
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
    DISPLAY=":$(head -n 1 "$dir/display")"
    export DISPLAY
    rm -rf "$dir"
    # RandR monitors of 96 dpi; the first takes the screen's only output, which makes it the primary.
    local index=0 output
    for monitor in "${NORV_XVFB_MONITORS[@]}"; do
        IFS='x+' read -r w h x y <<<"$monitor"
        output=none
        ((index == 0)) && output=screen
        if ! xrandr --setmonitor "NORV-$index" "$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+$x+$y" "$output" \
            >/dev/null 2>&1; then
            echo "wine-env: xrandr --setmonitor NORV-$index failed" >&2
            norv_xvfb_stop
            return 1
        fi
        index=$((index + 1))
    done
}

norv_xvfb_stop() {
    if [ -n "${NORV_XVFB_PID:-}" ]; then
        kill "$NORV_XVFB_PID" 2>/dev/null
        wait "$NORV_XVFB_PID" 2>/dev/null
        NORV_XVFB_PID=
    fi
}

# The monitors of DISPLAY as the X server reports them, "WxH+X+Y" joined by commas: the Xinerama heads, or
# the first screen when the server has no Xinerama. Tests compare what Wine reports against this.
norv_x_monitors() {
    command -v xdpyinfo >/dev/null 2>&1 || return 0
    local info heads
    info="$(xdpyinfo -display "$DISPLAY" -ext XINERAMA 2>/dev/null)" || return 0
    heads="$(sed -n 's/^ *head #[0-9]*: *\([0-9]*\)x\([0-9]*\) *@ *\(-\{0,1\}[0-9]*\), *\(-\{0,1\}[0-9]*\).*/\1x\2+\3+\4/p' \
        <<<"$info" | paste -sd, -)"
    if [ -z "$heads" ]; then
        heads="$(sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1+0+0/p' <<<"$info" | head -n 1)"
    fi
    printf '%s\n' "$heads"
}

# The settings of Wine's X11 driver that the sessions need, "NAME=VALUE" each: monitors from the X server's
# Xinerama heads (its RandR outputs would give one monitor), and windows not left to a window manager, which
# the session's Xvfb does not have (Wine would wait for one on every hide and destroy of a window it thinks
# managed, two seconds each time).
NORV_WINE_X11_SETTINGS=(UseXRandR=N Managed=N)

# Creates the prefix once (wineboot), and gives it the X11 driver settings whenever its stamp does not list
# them yet.
norv_wine_prefix_prepare() {
    local stamp="$WINEPREFIX/.norv-prefix-ready"
    local settings="${NORV_WINE_X11_SETTINGS[*]}"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$settings" ]; then
        return 0
    fi
    if [ ! -f "$stamp" ]; then
        echo "wine-env: creating the Wine prefix $WINEPREFIX" >&2
        mkdir -p "$(dirname "$WINEPREFIX")" || return 1
        wineboot -i >/dev/null 2>&1 || {
            echo "wine-env: wineboot failed" >&2
            return 1
        }
    fi
    local setting
    for setting in "${NORV_WINE_X11_SETTINGS[@]}"; do
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v "${setting%%=*}" /t REG_SZ /d "${setting#*=}" /f \
            >/dev/null 2>&1 || {
            echo "wine-env: setting ${setting%%=*} failed" >&2
            return 1
        }
    done
    # Let the server write the registry and stop, so that the next processes start with the settings.
    wineserver -w
    printf '%s\n' "$settings" >"$stamp"
}

norv_wine_export

if [ "${BASH_SOURCE[0]}" = "$0" ] && [ "$#" -gt 0 ]; then
    exec "$@"
fi
