#!/usr/bin/env bash
# The installed client started as its desktop entry says: its window carries the class the
# entry promises (so docks group it under the entry's icon), and its pages run with the web
# extension from the installed program folder.
source "$(dirname "${BASH_SOURCE[0]}")/PackageTestLib.sh"

if [ -z "${DISPLAY:-}" ]; then
    echo "FAIL: no display; run under xvfb-run -a -s \"-screen 0 1280x1024x24\"" >&2
    exit 1
fi

make_scratch
root=$scratch/root
install_tree "$root"
usr=$root/usr
entry=$usr/share/applications/lanyx.desktop
[ -f "$entry" ] || { echo "FAIL: no lanyx.desktop installed" >&2; exit 1; }

"$usr/bin/lanyx-marketplace" --http-port 0 --udp-port 0 --instances 1 >"$scratch/market.out" 2>&1 &
started_pids+=($!)
ready=$(wait_for_line "$scratch/market.out" '^lanyx-marketplace ready ' 20) || {
    echo "FAIL: the installed marketplace did not start: $(cat "$scratch/market.out")" >&2
    exit 1
}
host=127.0.0.1:$(sed -n 's/.* http=\([0-9]*\) .*/\1/p' <<<"$ready")

mkdir -p "$scratch"/{config,temp,logs,home}
exec_line=$(desktop_value "$entry" Exec)
# A session bus of its own, without service activation: nothing the client or its web
# processes ask the bus for (the accessibility bus, say) is started behind the test's back.
cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
env PATH="$usr/bin:$PATH" HOME="$scratch/home" LANYX_WEB_HOST="$host" LANYX_CGI_HOST="$host" \
    LANYX_CONFIG_DIR="$scratch/config" LANYX_TEMP_DIR="$scratch/temp" LANYX_LOG_DIR="$scratch/logs" \
    LANYX_CONFIG_FILE="$scratch/config/Lanyx.dat" NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
    dbus-run-session --config-file="$scratch/session.conf" -- $exec_line >"$scratch/lanyx.out" 2>&1 &
session=$!
# dbus-run-session takes its bus down once the client ends; the bus is killed too should the
# session itself have to be.
stop_session() {
    local bus deadline=$((SECONDS + 10))
    bus=$(pgrep -P "$session" -x dbus-daemon)
    [ -n "$lanyx" ] && kill "$lanyx" 2>/dev/null
    while kill -0 "$session" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill "$session" $bus 2>/dev/null
    wait "$session" 2>/dev/null
}
cleanup_steps+=(stop_session)

lanyx=""
window=""
deadline=$((SECONDS + 30))
while ((SECONDS < deadline)) && [ -z "$window" ]; do
    kill -0 "$session" 2>/dev/null || break
    [ -n "$lanyx" ] || lanyx=$(pgrep -P "$session" -x lanyx)
    [ -n "$lanyx" ] && window=$(xdotool search --onlyvisible --pid "$lanyx" 2>/dev/null | head -n1)
    [ -n "$window" ] || sleep 0.2
done
if [ -z "$window" ]; then
    echo "FAIL: the installed lanyx showed no window: $(cat "$scratch/lanyx.out")" >&2
    exit 1
fi

note "the window's class is the one the desktop entry promises"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)".*/\1/p')
promised=$(desktop_value "$entry" StartupWMClass)
check "the window's class is '$class', lanyx.desktop promises '$promised'" test -n "$class" -a "$class" = "$promised"

descendants() {
    local kid
    for kid in $(pgrep -P "$1"); do
        echo "$kid"
        descendants "$kid"
    done
}

note "the page runs with the installed web extension"
extension=$usr/lib/lanyx/web-extension/liblanyx_platform_web_extension.so
loaded=""
deadline=$((SECONDS + 30))
while ((SECONDS < deadline)) && [ -z "$loaded" ]; do
    # Below lanyx itself or, sandboxed, below bubblewrap.
    for child in $(descendants "$lanyx"); do
        if grep -qF "$extension" "/proc/$child/maps" 2>/dev/null; then
            loaded=$child
        fi
    done
    [ -n "$loaded" ] || sleep 0.2
done
check "no web process of the installed lanyx loaded $extension" test -n "$loaded"

finish
