#!/usr/bin/env bash
# Prepares the Wine prefix once and starts one persistent wineserver (and a virtual display
# when there is none) for the whole test run. Environment from CTest: WINEPREFIX, WINE64,
# WINESERVER, WINE_STATE.
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=zh_CN.UTF-8
mkdir -p "$WINE_STATE"

if [ -z "${DISPLAY:-}" ]; then
    exec 3>"$WINE_STATE/displayfd"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    echo $! >"$WINE_STATE/xvfb.pid"
    for _ in $(seq 100); do [ -s "$WINE_STATE/displayfd" ] && break; sleep 0.1; done
    exec 3>&-
    echo ":$(head -n1 "$WINE_STATE/displayfd")" >"$WINE_STATE/display"
else
    echo "$DISPLAY" >"$WINE_STATE/display"
    rm -f "$WINE_STATE/xvfb.pid"
fi
export DISPLAY="$(cat "$WINE_STATE/display")"

if [ ! -f "$WINEPREFIX/.lanyx-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    timeout 150 "$WINE64" wineboot -i >/dev/null 2>&1
    # Without a window manager every DestroyWindow of a managed window stalls; plain font
    # rendering keeps text pixels in their exact colours for the pixel checks.
    cat >"$WINE_STATE/settings.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"

[HKEY_CURRENT_USER\Control Panel\Desktop]
"FontSmoothing"="0"
REG
    timeout 60 "$WINE64" regedit /S "$(echo "Z:$WINE_STATE/settings.reg" | tr / '\\')" >/dev/null 2>&1
    "$WINESERVER" -w
    touch "$WINEPREFIX/.lanyx-ready"
fi
# Daemons must not keep the test's output pipe open, or the test never ends.
"$WINESERVER" -p >/dev/null 2>&1 </dev/null
echo "wine prefix ready; display $DISPLAY"
