#!/usr/bin/env bash
# Makes the user guide's pictures (docs/images/) from the real program on a virtual display, so
# that they can be made again whenever the windows change:
#   error-page.png    the login window when the marketplace cannot be reached
#   caption-hover-1x.png, caption-hover-2x.png
#                     its close button under the pointer, with its tooltip, at window scales 1 and 2
#   login-window.png  the login window of the reference marketplace
#   workbench.png     the main frame after signing in, with the scenario's cases
#   popup.png         a notification popup (a trade-tips notice pushed by the marketplace)
#   close-prompt.png  the prompt that exiting from the tray menu with open cases brings up
# The tray menu needs a desktop panel, which a virtual display has none of: it is not pictured.
#
#   bash scripts/screenshots.sh [--no-build]
# Says which pictures it could not make and then exits 1. Environment: BUILD_DIR (build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
source scripts/lib/processes.sh

if [ -z "${LANYX_SHOTS_INNER:-}" ]; then
    if [ "${1:-}" != --no-build ]; then
        bash scripts/run.sh --build-only
    fi
    # A display and a session bus of our own.
    exec env -u WAYLAND_DISPLAY LANYX_SHOTS_INNER=1 xvfb-run -a -s "-screen 0 1280x900x24 -br -nolisten tcp" \
        dbus-run-session -- bash "${BASH_SOURCE[0]}"
fi

export NO_AT_BRIDGE=1  # no accessibility bus: nothing here reads it
out="$root/docs/images"
mkdir -p "$out"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/lanyx-shots.XXXXXX")"
bin="$build/bin"
missing=()
run_pid="" lanyx_pid=""

finish() {
    local status=$?
    [ -n "$lanyx_pid" ] && stop_group "$lanyx_pid"
    # run.sh stops its own programs, each within ten seconds.
    [ -n "$run_pid" ] && stop_group "$run_pid" 90
    rm -rf "$tmp"
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The visible windows of a process, one id a line, largest first.
windows_of() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        echo "$((WIDTH * HEIGHT)) $w"
    done | sort -rn | awk '{ print $2 }'
}
has_window() { [ -n "$(windows_of "$1")" ]; }

# shot NAME WINDOW: the window as docs/images/NAME.png
shot() {
    if import -display "$DISPLAY" -window "$2" "png:$tmp/shot.png" 2>>"$tmp/import.log"; then
        mv -f "$tmp/shot.png" "$out/$1.png"
        echo "screenshots: $out/$1.png"
    else
        missing+=("$1 (the window could not be captured)")
    fi
}
skip() { missing+=("$1 ($2)"); echo "screenshots: no $1: $2" >&2; }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# --- the error page: a marketplace address where nothing listens -------------------------------
# At window scale 1 the error page itself; at scales 1 and 2 the caption's close button under the
# pointer with its tooltip (a region of the screen: the tooltip is a window of its own).
dead="127.0.0.1:$(free_port)"
error_shown() { grep -qs 'navigate complete: data:\|navigate complete: res:' "$tmp/error/lanyx.log"; }
for scale in 1 2; do
    rm -rf "$tmp/error" && mkdir -p "$tmp/error/tmp" && chmod 700 "$tmp/error/tmp"
    (cd "$tmp/error" && exec env GDK_SCALE="$scale" XDG_CONFIG_HOME="$tmp/error/config" \
        LANYX_CONFIG_FILE="$tmp/error/Lanyx.dat" LANYX_LOG_DIR="$tmp/error" LANYX_TEMP_DIR="$tmp/error/tmp" \
        LANYX_WEB_HOST="$dead" LANYX_CGI_HOST="$dead" setsid "$bin/lanyx" >"$tmp/error/out" 2>&1) &
    lanyx_pid=$!
    if wait_for 30 error_shown && wait_for 10 has_window "$lanyx_pid"; then
        sleep 1  # the page is loaded; give WebKit a frame to paint it
        window="$(windows_of "$lanyx_pid" | head -n 1)"
        [ "$scale" = 1 ] && shot error-page "$window"
        eval "$(xdotool getwindowgeometry --shell "$window")"
        # The close button's middle, 16 pixels from the right edge and the top (screen pixels
        # are the scale's multiple).
        xdotool mousemove --window "$window" $((WIDTH - 16 * scale)) $((16 * scale))
        sleep 2  # the tooltip comes after the pointer rests
        if import -display "$DISPLAY" -window root -crop "$((320 * scale))x$((90 * scale))+$((X + WIDTH - 160 * scale))+$Y" \
            "png:$out/caption-hover-${scale}x.png" 2>>"$tmp/import.log"; then
            echo "screenshots: $out/caption-hover-${scale}x.png"
        else
            missing+=("caption-hover-${scale}x (the screen could not be captured)")
        fi
        xdotool mousemove 0 0
    else
        skip "caption-hover-${scale}x" "no error page within 40 s"
    fi
    stop_group "$lanyx_pid"
    lanyx_pid=""
done

# --- the reference marketplace and lanyx, signed in by hand -------------------------------------
setsid env LANYX_RUN_DIR="$tmp/runs" LANYX_SCENARIO_MS=3000 \
    bash scripts/run.sh --no-build --no-auto-login >"$tmp/run.out" 2>&1 &
run_pid=$!
client() { sed -n 's/^run: lanyx started (pid \([0-9]*\)).*/\1/p' "$tmp/run.out"; }
wait_for 60 grep -q '^run: lanyx started' "$tmp/run.out" || { cat "$tmp/run.out" >&2; exit 1; }
pid="$(client)"
logs="$(ls -d "$tmp"/runs/*/logs)"
host="$(sed -n 's/^run: marketplace on http:\/\/\([0-9.:]*\).*/\1/p' "$tmp/run.out")"
token="$(sed -n 's/.*ready .*token=\([0-9A-Za-z]*\).*/\1/p' "$logs/marketplace.log")"
control() {  # control PATH [JSON]: a control call of the marketplace
    local auth=()
    [ -n "$token" ] && auth=(-H "Authorization: Bearer $token")
    if [ $# -gt 1 ]; then
        curl -sf -m 5 "${auth[@]}" -H 'Content-Type: application/json' -d "$2" "http://$host/control/$1"
    else
        curl -sf -m 5 "${auth[@]}" "http://$host/control/$1"
    fi
}

login_page() { grep -qs 'navigate complete: http://[0-9.:]*/mcs_login.htm' "$logs/lanyx.log"; }
if ! wait_for 30 login_page || ! wait_for 10 has_window "$pid"; then
    skip login-window "no login page within 40 s"
    exit 1
fi
sleep 1  # a frame to paint the page
login="$(windows_of "$pid" | head -n 1)"
shot login-window "$login"

# Sign in as a person would: the form has the seller account field focused.
xdotool windowfocus --sync "$login" 2>/dev/null || true
xdotool type --window "$login" --delay 40 12345
xdotool key --window "$login" Tab
xdotool type --window "$login" --delay 40 3
xdotool key --window "$login" Tab
xdotool type --window "$login" --delay 40 demo
xdotool key --window "$login" Return

online() { control agents | grep -q '"state" *: *"online"'; }
# New cases (pushes 0x103) the client has acknowledged.
cases() {
    [ "$(control pushes | python3 -c 'import json, sys
print(sum(p.get("command") == "0x103" and p.get("state") == "acked" for p in json.load(sys.stdin)))' 2>/dev/null ||
         echo 0)" -ge "$1" ]
}
if wait_for 60 online && { wait_for 90 cases 3 || cases 1; }; then
    sleep 1
    frame="$(windows_of "$pid" | head -n 1)"
    shot workbench "$frame"
else
    skip workbench "the agent was not online with cases within two minutes"
    frame=""
fi

# --- a notification popup ------------------------------------------------------------------------
if [ -n "$frame" ]; then
    before="$(windows_of "$pid" | sort)"
    control push '{"boss":12345,"worker":3,"kind":"tips","title":"交易提醒","content":"买家 <b>小林</b> 已付款，请尽快发货。","url":"http://'"$host"'/shop.htm"}' >/dev/null || true
    new_window() { [ -n "$(comm -13 <(echo "$before") <(windows_of "$pid" | sort))" ]; }
    if wait_for 20 new_window; then
        sleep 1
        shot popup "$(comm -13 <(echo "$before") <(windows_of "$pid" | sort) | head -n 1)"
    else
        skip popup "no popup within 20 s of a trade-tips push"
    fi
else
    skip popup "there is no workbench"
fi

# --- the close prompt: the tray menu's exit with cases open ---------------------------------------
# A virtual display has no panel to click, so the row is clicked through the menu's D-Bus
# interface, the same call a panel makes.
tray_exit() {
    local name owner
    for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                      --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
        owner="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                     --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
                 grep -o '[0-9][0-9]*' | tail -n 1)"
        [ "$owner" = "$pid" ] || continue
        local menu id
        for menu in $(gdbus introspect --session --dest "$name" --object-path /org/lanyx/StatusNotifierItem \
                          --recurse --only-properties 2>/dev/null | sed -n 's/^ *node \(.*\/Menu\) {.*/\1/p'); do
            id="$(gdbus call --session --dest "$name" --object-path "$menu" \
                      --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '[]' | python3 -c '
import re, sys
text = sys.stdin.read()
for m in re.finditer(r"\((\d+), \{([^}]*)\}", text):
    if "退出" in m.group(2) or "\\u9000\\u51fa" in m.group(2):
        print(m.group(1)); break')"
            [ -n "$id" ] || continue
            gdbus call --session --dest "$name" --object-path "$menu" --method com.canonical.dbusmenu.Event \
                "$id" "'clicked'" '<int32 0>' 0 >/dev/null && return 0
        done
    done
    return 1
}
if [ -n "$frame" ]; then
    before="$(windows_of "$pid" | sort)"
    new_window() { [ -n "$(comm -13 <(echo "$before") <(windows_of "$pid" | sort))" ]; }
    if ! tray_exit; then
        skip close-prompt "the tray menu's exit row was not found on the session bus"
    elif wait_for 20 new_window; then
        sleep 1
        shot close-prompt "$(comm -13 <(echo "$before") <(windows_of "$pid" | sort) | head -n 1)"
    else
        skip close-prompt "no prompt within 20 s of the tray menu's exit"
    fi
else
    skip close-prompt "there is no workbench"
fi

if [ "${#missing[@]}" -gt 0 ]; then
    echo "screenshots: not made: ${missing[*]}" >&2
    exit 1
fi
echo "screenshots: all made in $out"
