#!/usr/bin/env bash
# Stops the persistent wineserver and the virtual display the setup started.
set -uo pipefail
"$WINESERVER" -k 2>/dev/null || true
if [ -f "$WINE_STATE/xvfb.pid" ]; then
    kill "$(cat "$WINE_STATE/xvfb.pid")" 2>/dev/null || true
    rm -f "$WINE_STATE/xvfb.pid"
fi
echo "wine stopped"
