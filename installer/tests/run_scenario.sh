#!/usr/bin/env bash
# Runs scenario files one after another, each in a fresh installer host process under Wine,
# in one work folder that also keeps the screenshots and the host's output.
#   run_scenario.sh BUILD_DIR ARTEFACT_DIR SCENARIO...
set -uo pipefail
build="$1" work="$2"
shift 2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine runs with LC_ALL=zh_CN.UTF-8 (code page 936), set per command: this shell has no such
# locale and would warn.
export DISPLAY="$(cat "$WINE_STATE/display")"
export FONTCONFIG_FILE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/fonts.conf"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fifo="$work/.host-output"

for scenario in "$@"; do
    echo "== $(basename "$scenario")"
    rm -f "$fifo"
    mkfifo "$fifo"
    # stdout goes to a pipe: on a terminal Wine would wrap every character in escape codes.
    LC_ALL=zh_CN.UTF-8 timeout 90 "$WINE64" "$build/host/InstallerHost.exe" "Z:$scenario" "Z:$build/plugins" 60 >"$fifo" 2>"$work/host.stderr" &
    pid=$!
    while IFS= read -r line; do
        line="${line%$'\r'}"
        echo "$line"
        if [[ "$line" == @shot\ * ]]; then
            read -r _ name x y w h <<<"$line"
            if [ -f "$name.bmp" ]; then
                "$IM_CONVERT" "$name.bmp" "$name.png" && rm -f "$name.bmp"
            else
                xwd -root -silent | "$IM_CONVERT" xwd:- -crop "${w}x${h}+${x}+${y}" +repage "$name.png"
            fi
            touch "$name.done"
        fi
    done <"$fifo"
    wait "$pid"
    rc=$?
    rm -f "$fifo" ./*.done
    if [ "$rc" -ne 0 ]; then
        echo "host exited with $rc"
        cat "$work/host.stderr"
        exit 1
    fi
done
