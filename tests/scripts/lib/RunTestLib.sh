# Shared by the tests of scripts/run.sh, sourced as `source lib/RunTestLib.sh NAME BUILD_DIR`:
# a strict shell, the build tree in $build, the sources in $root, a folder of the test's own in
# $tmp (named after NAME), fail, and an end that stops the run the test started ($run_pid,
# given $run_stop_seconds to end) and removes $tmp. What else a test's end must do goes in
# before_stop and after_stop.
set -euo pipefail
build="$(cd "$2" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
# set -e ends the test without a word; name the command that ended it.
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" failed" >&2' ERR
source "$root/scripts/lib/processes.sh"

run_pid=""
run_stop_seconds=30
before_stop() { :; }
after_stop() { :; }

fail() {
    echo "FAIL: $*" >&2
    for f in "$tmp"/out "$tmp"/err "$tmp"/runs/*/logs/marketplace.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
    done
    exit 1
}
# run_ended SECONDS AFTER: waits for the run to end, failing when it still runs SECONDS after
# AFTER (what should have ended it), and sets $status to its exit status.
run_ended() {
    wait_for "$1" bash -c "! kill -0 $run_pid 2>/dev/null" || fail "run.sh still runs $1 s after $2"
    set +e
    wait "$run_pid"
    status=$?
    set -e
    run_pid=""
}
finish() {
    local status=$?
    before_stop
    if [ -n "$run_pid" ] && kill -TERM "$run_pid" 2>/dev/null; then
        wait_for "$run_stop_seconds" bash -c "! kill -0 $run_pid 2>/dev/null" || kill -KILL "$run_pid" 2>/dev/null
        wait "$run_pid" 2>/dev/null
    fi
    after_stop
    rm -rf "$tmp"
    exit "$status"
}
trap finish EXIT
