# Shared by the package tests (sourced). The caller sets LANYX_BUILD_DIR, LANYX_SOURCE_DIR and
# LANYX_VERSION (the CTest properties do). Checks collect failures and the test ends with
# finish, so that one run reports every fault it finds.
set -uo pipefail

failures=0
started_pids=()
cleanup_steps=()

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

note() { echo "-- $*"; }

# check "what" command...: a failure is reported, the test goes on.
check() {
    local what=$1
    shift
    if ! "$@"; then
        fail "$what"
    fi
}

on_exit() {
    local pid step
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    for ((i = ${#cleanup_steps[@]} - 1; i >= 0; i--)); do
        eval "${cleanup_steps[i]}"
    done
}
trap on_exit EXIT

finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

# A private temporary folder, removed at exit.
make_scratch() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/lanyx-package.XXXXXX")
    cleanup_steps+=("rm -rf '$scratch'")
}

# install_tree ROOT: what `cmake --install` lays out under prefix /usr, staged in ROOT.
install_tree() {
    local root=$1
    if ! DESTDIR="$root" cmake --install "$LANYX_BUILD_DIR" --prefix /usr >"$root.install.log" 2>&1; then
        cat "$root.install.log" >&2
        echo "FAIL: cmake --install did not complete" >&2
        exit 1
    fi
}

# Where the build tree keeps a program this tree builds, relative to its bin/ (the Yomi
# platform's programs sit in a folder of their own there, as when installed); fails for a
# program it does not build. LANYX_PROGRAMS lists "name=folder" pairs.
built_path() {
    local pair
    for pair in ${LANYX_PROGRAMS:-}; do
        if [ "${pair%%=*}" = "$1" ]; then
            local folder=${pair#*=}
            [ "$folder" = . ] && echo "$1" || echo "$folder/$1"
            return 0
        fi
    done
    return 1
}
built() { built_path "$1" >/dev/null; }

# wait_for_line FILE REGEX SECONDS: the first line of FILE matching REGEX, waiting at most
# SECONDS for it to be written.
wait_for_line() {
    local file=$1 regex=$2 deadline=$((SECONDS + $3)) line
    while ((SECONDS < deadline)); do
        line=$(grep -m1 -E "$regex" "$file" 2>/dev/null) && { echo "$line"; return 0; }
        sleep 0.1
    done
    return 1
}

# The value of KEY in the [Desktop Entry] group of a desktop file.
desktop_value() {
    sed -n "/^\[Desktop Entry\]/,/^\[/{s/^$2=//p}" "$1" | head -n1
}

# The program a man page is about, from its NAME section as man renders it.
man_page_name() {
    LC_ALL=C MANWIDTH=200 man -l "$1" 2>/dev/null | sed -n '/^NAME/{n;s/^ *//;s/ - .*//;p;q}'
}
