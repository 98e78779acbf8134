#!/usr/bin/env bash
# Prepares the Wine prefix once and starts one persistent wineserver (and a virtual display
# when there is none) for the whole test run. Environment from CTest: WINEPREFIX, WINE64,
# WINESERVER, WINE_STATE.
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine runs with LC_ALL=zh_CN.UTF-8 (code page 936), set per command: this shell has no such
# locale and would warn.
mkdir -p "$WINE_STATE"

# Leftovers of an interrupted run: its display and its server for this prefix.
if [ -f "$WINE_STATE/xvfb.pid" ]; then
    kill "$(cat "$WINE_STATE/xvfb.pid")" 2>/dev/null || true
    rm -f "$WINE_STATE/xvfb.pid"
fi
if [ -d "$WINEPREFIX" ]; then
    "$WINESERVER" -k 2>/dev/null || true
fi

# A display of our own: the hover checks move the pointer, and other tests' windows on a shared
# display could sit under it. The ambient display serves only when there is no Xvfb.
if command -v Xvfb >/dev/null || [ -z "${DISPLAY:-}" ]; then
    exec 3>"$WINE_STATE/displayfd"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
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
    LC_ALL=zh_CN.UTF-8 timeout 150 "$WINE64" wineboot -i >/dev/null 2>&1
    # Without a window manager every DestroyWindow of a managed window stalls. (Text is drawn
    # without anti-aliasing through fonts.conf, which the scenario runner hands to Wine.)
    cat >"$WINE_STATE/settings.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"
REG
    LC_ALL=zh_CN.UTF-8 timeout 60 "$WINE64" regedit /S "$(echo "Z:$WINE_STATE/settings.reg" | tr / '\\')" >/dev/null 2>&1
    "$WINESERVER" -w
    touch "$WINEPREFIX/.lanyx-ready"
fi
# The persistent server must not hold the test's output pipe open, or CTest waits for it.
LC_ALL=zh_CN.UTF-8 "$WINESERVER" -p </dev/null >/dev/null 2>&1
echo "wine prefix ready; display $DISPLAY"
