#!/usr/bin/env bash
# One command-line convention for every program: --help on standard output with status 0,
# --version as "NAME VERSION" with status 0 (lanyx adds its diagnostics on the lines after: the
# web sandbox's state), and a usage error as "NAME: PROBLEM" and a pointer
# to --help on standard error with status 2, standard output left empty.
source "$(dirname "${BASH_SOURCE[0]}")/PackageTestLib.sh"

make_scratch
bin=$LANYX_BUILD_DIR/bin
programs=(lanyx lanyx-agent lanyx-config lanyx-marketplace lanyx-yomi lanyx-reg)

# run NAME ARGS...: the program's status, standard output and standard error, in
# $status, $scratch/out and $scratch/err. No display, bus or settings of the caller's.
run() {
    local rel
    rel=$(built_path "$1") || return 1
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        XDG_CONFIG_HOME="$scratch/config" LANYX_CONFIG_FILE="$scratch/Lanyx.dat" \
        timeout 20 "$bin/$rel" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
}

for name in "${programs[@]}"; do
    if ! built "$name"; then
        fail "$name is not built here"
        continue
    fi
    note "$name"
    # case: arguments | expected status | stream that must hold text | stream that must be empty
    while IFS='|' read -r args want full empty; do
        read -ra argv <<<"$args"
        run "$name" "${argv[@]}"
        what="$name $args"
        check "$what ended with $status, not $want" test "$status" -eq "$want"
        check "$what wrote nothing on standard $full" test -s "$scratch/$full"
        check "$what wrote on standard $empty: $(head -c 300 "$scratch/$empty")" test ! -s "$scratch/$empty"
    done <<'EOF'
--help|0|out|err
--version|0|out|err
--no-such-option|2|err|out
EOF

    run "$name" --help
    check "$name --help does not start with its usage: $(head -n 2 "$scratch/out")" \
        grep -qE "^Usage:( |$)" <(head -n 1 "$scratch/out")
    check "$name --help does not name $name" grep -q "$name" "$scratch/out"
    check "$name --help does not list --version" grep -q -- "--version" "$scratch/out"

    run "$name" --version
    check "$name --version printed '$(cat "$scratch/out")', not '$name $LANYX_VERSION'" \
        test "$(head -n 1 "$scratch/out")" = "$name $LANYX_VERSION"
    if [ "$name" = lanyx ]; then
        check "lanyx --version does not tell the web sandbox's state: $(tail -n +2 "$scratch/out")" \
            grep -qE "^web sandbox: (on|off \(.+\))$" <(tail -n +2 "$scratch/out")
    else
        check "$name --version printed more than its version" test "$(wc -l < "$scratch/out")" -eq 1
    fi

    run "$name" --no-such-option
    check "$name's usage error does not start with '$name: ': $(head -n 1 "$scratch/err")" \
        grep -q "^$name: " <(head -n 1 "$scratch/err")
    check "$name's usage error does not end by pointing at --help: $(tail -n 1 "$scratch/err")" \
        test "$(tail -n 1 "$scratch/err")" = "Try '$name --help' for more information."
done

finish
