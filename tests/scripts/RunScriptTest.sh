#!/usr/bin/env bash
# scripts/run.sh with no display, on the programs of a build tree:
#  - its first line names the screenshot folder, where latest.png appears as a PNG picture;
#  - with the marketplace's usual port held by someone else it says so and takes another one;
#  - the login page is opened with the auto-login flag from the run's own settings;
#  - a second run while the first is going says so and exits without starting anything;
#  - once the marketplace sees the agent online it says so in one line, naming a screenshot;
#  - the IM platform stand-in lists the signed-in client as logged in;
#  - SIGINT ends it with status 130 and leaves none of the processes it started behind, and
#    lanyx ends its web processes itself (its log shows none of them dying).
#   RunScriptTest.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/RunTestLib.sh" run-script-test "$1"
set -m  # background jobs keep SIGINT, as a run started from a terminal does

holder_pid="" watchdog_pid="" started=()
run_stop_seconds=40
# Each step is logged with the seconds since the start: ctest shows this when the test fails or
# runs out of time, so a slow step can be told from a stuck one.
t0=$SECONDS
step() { echo "[+$((SECONDS - t0)) s] $*"; }
before_stop() { kill -- -"$watchdog_pid" 2>/dev/null || true; }
after_stop() {
    # The whole job: python3 may be a wrapper whose interpreter is a child of its own.
    [ -n "$holder_pid" ] && kill -- -"$holder_pid" 2>/dev/null
    # After a failure, stop whatever the run left so that it does not outlive the test.
    local p
    for p in "${started[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
}

# ctest ends a test at its limit (240 s) without a word from it: say first what runs and where
# each process waits.
( sleep 200 </dev/null >/dev/null 2>&1
  echo "[+200 s] still running; the processes:"
  ps -eo pid,ppid,pgid,stat,wchan:24,etime,args --sort=pid | cut -c1-200 ) &
watchdog_pid=$!

# Hold the marketplace's usual port, unless something already does.
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", 18080)); s.listen(1)
except OSError:
    pass
print("ready", flush=True); time.sleep(300)' >"$tmp/holder" 2>/dev/null &
holder_pid=$!
wait_for 10 grep -q ready "$tmp/holder" || fail "could not start the port holder"

mkdir -p -m 0700 "$tmp/runtime"
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$tmp/runtime"
         BUILD_DIR="$build" LANYX_RUN_DIR="$tmp/runs" LANYX_SHOT_SECONDS=1)
"${run_env[@]}" bash "$root/scripts/run.sh" --no-build >"$tmp/out" 2>"$tmp/err" &
run_pid=$!

step "run.sh started"
wait_for 30 test -s "$tmp/out" || fail "no first line"
first="$(head -n 1 "$tmp/out")"
shots="$(sed -n 's/^run: screenshots every [0-9]* s in \(.*\) (the newest is latest\.png).*/\1/p' <<<"$first")"
[ -n "$shots" ] || fail "the first line names no screenshot folder: $first"
[ -d "$shots" ] || fail "the folder $shots does not exist"

is_png() { [ -s "$1" ] && [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }
step "first line: $first"
wait_for 90 is_png "$shots/latest.png" || fail "no latest.png in $shots"
command -v identify >/dev/null && { identify "$shots/latest.png" | grep -q 'PNG 1280x900' || fail "latest.png is not a 1280x900 picture"; }

step "latest.png is there"
grep -q '^run: port 18080 is taken; the marketplace listens on [0-9]* instead' "$tmp/out" ||
    fail "a taken port 18080 was not reported"
port="$(sed -n 's/^run: port 18080 is taken; the marketplace listens on \([0-9]*\) instead/\1/p' "$tmp/out")"
curl -sf -m 5 "http://127.0.0.1:$port/login_desk.htm" >/dev/null || fail "nothing serves the pages on $port"

logs="$(dirname "$shots")/logs"
has_autologin() { grep -qs "navigate complete: http://127.0.0.1:$port/mcs_login.htm?.*autologin=1" "$logs/lanyx.log"; }
wait_for 30 has_autologin || fail "the login page was not opened with autologin=1 on port $port"
step "the login page asked for the auto-login"

signed_in_line() { grep -m1 '^run: agent 12345(3) is signed in (online at the marketplace); .* shows it$' "$tmp/out"; }
wait_for 90 signed_in_line >/dev/null || fail "no line said that the agent is signed in"
shown="$(signed_in_line | sed -n 's/^run: agent .* is signed in (online at the marketplace); \(.*\) shows it$/\1/p')"
is_png "$shown" || fail "the sign-in line names $shown, which is no PNG picture"
step "signed in: $(signed_in_line)"

# A second run on the same runtime folder is refused before it starts anything.
set +e
timeout -k 5 60 "${run_env[@]}" bash "$root/scripts/run.sh" --no-build >"$tmp/out2" 2>"$tmp/err2"
second=$?
set -e
[ "$second" -ne 124 ] || fail "a second run did not end within 60 s"
[ "$second" -ne 0 ] || fail "a second run was not refused"
grep -q 'another run is going on' "$tmp/err2" || fail "the second run did not say why: $(cat "$tmp/err2")"

# Every process the run started, found through the process tree.
descendants() {
    local p
    for p in $(ps -o pid= --ppid "$1"); do
        echo "$p"
        descendants "$p"
    done
}
mapfile -t started < <(descendants "$run_pid")
# A short-lived one (a screenshot) may be gone by now; pipefail must not end the test silently.
names="$(for p in "${started[@]}"; do ps -o comm= -p "$p" || true; done | sort -u | tr '\n' ' ')"
for want in lanyx lanyx-marketpla Xvfb dbus-daemon; do
    grep -qw -- "$want" <<<"$names" || fail "the run did not start $want (it started: $names)"
done

# The client's API module logged in with the run's IM platform stand-in, on the run's own bus.
client=""
for p in "${started[@]}"; do
    if [ "$(ps -o comm= -p "$p" 2>/dev/null || true)" = lanyx ]; then client=$p; break; fi
done
[ -n "$client" ] || fail "no lanyx among the run's processes"
bus="$(tr '\0' '\n' <"/proc/$client/environ" | sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p')"
[ -n "$bus" ] || fail "lanyx runs without a session bus address"
yomi_logged_in() { DBUS_SESSION_BUS_ADDRESS="$bus" "$build/bin/Yomi/Bin/lanyx-yomi" list 2>&1 | grep -q " logged-in$"; }
if ! wait_for 20 yomi_logged_in; then
    fail "lanyx-yomi list shows no logged-in client: $(DBUS_SESSION_BUS_ADDRESS="$bus" "$build/bin/Yomi/Bin/lanyx-yomi" list 2>&1)"
fi

step "a second run was refused; stopping the first with SIGINT"
kill -INT "$run_pid"
run_ended 40 SIGINT
step "run.sh ended with $status"
[ "$status" -eq 130 ] || fail "run.sh ended with $status after SIGINT, not 130"

living() {
    local p s
    for p in "${started[@]}"; do
        s="$(ps -o stat= -p "$p" 2>/dev/null || true)"
        [ -n "$s" ] && [ "${s:0:1}" != Z ] && echo "$p $(ps -o args= -p "$p")"
    done
    return 0
}
none_living() { [ -z "$(living)" ]; }
wait_for 5 none_living || fail "left behind after SIGINT: $(living)"
# The client was asked to end alone: a signal to its whole process group would have ended its
# web processes under it, which it logs and answers by reloading its pages.
if grep -n "web process ended" "$logs"/lanyx.log* >&2; then
    fail "lanyx.log shows web processes ending under the client"
fi

# A process that left the run's tree (a daemon one of them started) still carries the run's
# environment, which names the run's folder.
escaped() {
    local e p
    for e in /proc/[0-9]*/environ; do
        p="${e#/proc/}"
        p="${p%/environ}"
        [ "$p" = "$$" ] && continue
        tr '\0' '\n' <"$e" 2>/dev/null | grep -q "=$tmp/runs/" && echo "$p $(ps -o args= -p "$p")"
    done
    return 0
}
[ -z "$(escaped)" ] || fail "left the run's process groups and survived it: $(escaped)"
[ -f "$tmp/runtime/lanyx-run.lock" ] || fail "no lock file in the runtime folder"
echo "run.sh: first line, latest.png, taken port, auto-login address, sign-in line, IM platform login, lock and SIGINT all as expected"
