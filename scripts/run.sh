#!/usr/bin/env bash
# Runs the program's main job on this machine: installs what is missing, builds, starts the
# reference marketplace on loopback (buyers opening cases and writing, the demo web application,
# the IM platform stand-in where it is built) and the desktop client lanyx against it, signed in
# as the demo agent 12345(3) by the login page's own auto-login.
#
#   bash scripts/run.sh                 lanyx on this display; without one, under a virtual
#                                       display, saving a screenshot every few seconds into the
#                                       folder that the first line names (newest: latest.png)
#   bash scripts/run.sh --agent [ARGS]  the console client lanyx-agent instead; lines typed as
#                                       "CASEID TEXT" are sent as chat messages; ARGS go to its
#                                       session command (--close-all, --server 2)
#   --no-build                          run what BUILD_DIR holds; install and build nothing
#   --no-auto-login                     leave the sign-in to the person at the login window
#   --build-only                        install what is missing, build, and stop there
#
# Once the marketplace sees the agent online, one line says so and names a screenshot showing it.
# Ctrl-C (or SIGTERM) stops the client, then everything else the run started, and says in which
# state the agent was left at the marketplace: each program runs in a process group of its own,
# and the exit trap stops every group, newest first; the client is asked alone first, so that
# it signs out and ends its own web processes.
# Environment: BUILD_DIR (build), BUILD_TYPE (RelWithDebInfo), LANYX_SCENARIO_MS (4000, the pause
# between scenario rounds), LANYX_SHOT_SECONDS (5), LANYX_RUN_DIR (where each run keeps its
# screenshots, logs, settings and crash dumps; default BUILD_DIR/run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/processes.sh

# Bash lets a SIGINT pass when it arrives while the script waits for a command that outlives
# it, so the run goes on in a child that this parent stops with SIGTERM, which always counts.
if [ -z "${LANYX_RUN_INNER:-}" ]; then
    exec 3<&0  # the agent reads its input from here; a background job would get /dev/null
    LANYX_RUN_INNER=1 bash "${BASH_SOURCE[0]}" "$@" <&3 &
    inner=$!
    signal=""
    trap 'signal=130; kill -TERM "$inner" 2>/dev/null || true' INT
    trap 'signal=143; kill -TERM "$inner" 2>/dev/null || true' TERM HUP
    while kill -0 "$inner" 2>/dev/null; do wait "$inner" || true; done
    status=0
    wait "$inner" || status=$?
    exit "${signal:-$status}"
fi

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'; }
say() { echo "run: $*"; }
die() { echo "run: $*" >&2; exit 1; }

mode=desktop
build_it=1
auto_login=1
build_only=0
agent_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --agent) mode=agent; shift; agent_args=("$@"); break ;;
        --no-build) build_it=0; shift ;;
        --no-auto-login) auto_login=0; shift ;;
        --build-only) build_only=1; shift ;;
        -h | --help) usage; exit 0 ;;
        *) echo "run: unknown argument $1" >&2; usage >&2; exit 2 ;;
    esac
done

readonly BOSS=12345 WORKER=3 GROUP=1 PASSWORD=demo DEFAULT_HTTP_PORT=18080
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
shot_seconds="${LANYX_SHOT_SECONDS:-5}"
[[ "$shot_seconds" =~ ^[1-9][0-9]*$ ]] || die "LANYX_SHOT_SECONDS must be a whole number of seconds"

# A Wayland session without an X server (no DISPLAY) is a display too: lanyx runs on it natively.
headless=0
[ "$mode" = desktop ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=1

# One run at a time per user: a second one would fight over the build and the marketplace's port.
runtime="${XDG_RUNTIME_DIR:-}"
if [ -z "$runtime" ] || [ ! -d "$runtime" ] || [ ! -w "$runtime" ]; then
    runtime="${TMPDIR:-/tmp}/lanyx-run-$(id -u)"
    mkdir -p -m 0700 "$runtime"
    [ -O "$runtime" ] && [ ! -L "$runtime" ] || die "$runtime belongs to someone else"
fi
lock="$runtime/lanyx-run.lock"
exec 9>>"$lock"
if ! flock -n 9; then
    die "another run is going on (pid $(head -c 20 "$lock" 2>/dev/null || echo ?), lock $lock); stop it first"
fi
echo "$$" >"$lock"

run_dir="${LANYX_RUN_DIR:-$build/run}/$(date +%Y%m%d-%H%M%S)"
[ -e "$run_dir" ] && run_dir="$run_dir-$$"
shots="$run_dir/screens"
logs="$run_dir/logs"
mkdir -p "$logs"
[ "$headless" = 1 ] && mkdir -p "$shots"
work="$(mktemp -d "${TMPDIR:-/tmp}/lanyx-run.XXXXXX")"

# The first line: where to look.
if [ "$headless" = 1 ]; then
    say "screenshots every ${shot_seconds} s in $shots (the newest is latest.png); logs in $logs"
else
    say "logs, settings and crash dumps of this run in $run_dir"
fi

# A private pipe that never carries data: `read -t` on it is a pause that signals cut short.
mkfifo "$work/tick"
exec 5<>"$work/tick"
pause() { read -r -t "$1" -u 5 _ 2>/dev/null || true; }

groups=()  # leaders of the process groups this run started, oldest first
started() { groups+=("$1"); }
# Stops the group only while its leader still runs: once the leader has ended and been reaped,
# its number is free and may already name someone else's group. The client is asked alone
# first: it signs out and ends its web processes itself, which a signal to its whole group
# would kill under it (the client would log their deaths and reload its pages on the way out).
stop_started() {
    local running
    running=" $(jobs -rp | tr '\n' ' ') "
    [[ "$running" == *" $1 "* ]] || return 0
    if [ "$1" = "${client_pid:-}" ]; then
        stop_leader_first "$1" 15
    else
        stop_group "$1"
    fi
}

# Starts a program in a session (and so a process group) of its own, without the lock and the
# script's own pipes; the pid (also the group id) goes to $!. Only spawn_reading's program gets
# the caller's standard input: a background job of a script reads /dev/null unless its own
# command line redirects its input, as `0<&0` does.
spawn() { setsid "$@" </dev/null 4<&- 5<&- 9>&- & }
spawn_reading() { setsid "$@" 0<&0 4<&- 5<&- 9>&- & }

market_http="" token="" client_pid=""
cleanup() {
    local status=$?
    trap '' INT TERM HUP
    local i
    # Newest first: the client logs out while the marketplace still listens.
    for ((i = ${#groups[@]} - 1; i >= 0; i--)); do
        stop_started "${groups[i]}"
        [ "${groups[i]}" = "${client_pid:-}" ] && report_agent
    done
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
# Once the client runs, a signal only asks the watch loop to end: the cleanup then runs outside
# the signal's trap (bash 5.2 has been seen to crash running it from inside one while waiting
# for a client that takes a moment to sign out).
watching=0 stop_status=""
trap 'say "stopping"; if [ "$watching" = 1 ]; then stop_status=143; else exit 143; fi' INT TERM HUP

# --- install and build ------------------------------------------------------------------------
if [ "$build_it" = 1 ]; then
    bash scripts/install-deps.sh >&2
    say "building into $build (log: $logs/build.log)"
    spawn cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        >>"$logs/build.log" 2>&1
    started $!
    wait $! || die "configuring failed; see $logs/build.log"
    known="$(ninja -C "$build" -t targets all 2>/dev/null || true)"
    targets=()
    for t in lanyx lanyx-marketplace lanyx-agent lanyx-config lanyx-yomi lanyx-reg LanyxAPI; do
        grep -q "^$t:" <<<"$known" && targets+=("$t")
    done
    spawn cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >>"$logs/build.log" 2>&1
    started $!
    wait $! || { tail -n 30 "$logs/build.log" >&2; die "the build failed; see $logs/build.log"; }
    say "built"
fi
[ "$build_only" = 1 ] && exit 0
bin="$build/bin"
for p in lanyx-marketplace lanyx-config lanyx-agent; do
    [ -x "$bin/$p" ] || die "$bin/$p is missing; run without --no-build"
done
[ "$mode" = agent ] || [ -x "$bin/lanyx" ] || die "$bin/lanyx is missing; run without --no-build"

# --- the marketplace --------------------------------------------------------------------------
mkfifo "$work/ready"
exec 4<>"$work/ready"
start_market() {
    spawn "$bin/lanyx-marketplace" --http-port "$1" --scenario \
        --scenario-ms "${LANYX_SCENARIO_MS:-4000}" >"$work/ready" 2>>"$logs/marketplace.log"
    market_pid=$!
    started "$market_pid"
    local i
    for ((i = 0; i < 300; i++)); do
        if read -r -t 0.1 -u 4 ready; then return 0; fi
        kill -0 "$market_pid" 2>/dev/null || return 1
    done
    return 1
}
moved=0
if ! start_market "$DEFAULT_HTTP_PORT"; then
    stop_started "$market_pid"
    start_market 0 || die "the marketplace did not start; see $logs/marketplace.log"
    moved=1
fi
market_http="$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")"
token="$(sed -n 's/.*token=\([0-9A-Za-z]*\).*/\1/p' <<<"$ready")"
[ -n "$market_http" ] || die "the marketplace's ready line has no port: $ready"
[ "$moved" = 0 ] || say "port $DEFAULT_HTTP_PORT is taken; the marketplace listens on $market_http instead"
echo "$ready" >>"$logs/marketplace.log"
host="127.0.0.1:$market_http"
say "marketplace on http://$host (buyers write every ${LANYX_SCENARIO_MS:-4000} ms)"

control() {  # GET a control call; empty on any failure
    local auth=()
    [ -n "$token" ] && auth=(-H "Authorization: Bearer $token")
    curl -s -m 3 "${auth[@]}" "http://$host/control/$1" 2>/dev/null || true
}
# The demo agent's state at the marketplace's service center (online once its session is up),
# empty when the marketplace does not know it or does not answer.
agent_state() {
    control agents | python3 -c '
import json, sys
try:
    agents = json.load(sys.stdin)
except ValueError:
    sys.exit()
for a in agents:
    if a.get("boss") == int(sys.argv[1]) and a.get("worker") == int(sys.argv[2]):
        print(a.get("state", "")); break' "$BOSS" "$WORKER"
}
report_agent() {
    [ -n "$market_http" ] || return 0
    local state
    state="$(agent_state)"
    [ -n "$state" ] && say "agent $BOSS($WORKER) at the marketplace: $state"
    return 0
}

# --- the console client -----------------------------------------------------------------------
if [ "$mode" = agent ]; then
    say "agent $BOSS($WORKER) signing in; pushed events show after the first heartbeat (20 s)"
    say "type \"CASEID TEXT\" to answer a case; Ctrl-C logs out and stops"
    spawn_reading "$bin/lanyx-agent" --cgi-host "$host" session --key "${LANYX_SESSION_KEY:-demo-session-key}" \
        --boss "$BOSS" --worker "$WORKER" --group "$GROUP" "${agent_args[@]}" <&3
    client_pid=$!
    started "$client_pid"
    set +e
    wait "$client_pid"
    exit $?
fi

# --- display and session bus ------------------------------------------------------------------
if [ "$headless" = 1 ]; then
    command -v Xvfb >/dev/null || die "no display and no Xvfb; install the package xvfb"
    export XAUTHORITY="$work/Xauthority"
    cookie="$(mcookie)"
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
    mkfifo "$work/displayfd"
    exec 6<>"$work/displayfd"
    spawn Xvfb -displayfd 6 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x900x24 >>"$logs/xvfb.log" 2>&1
    started $!
    read -r -t 20 -u 6 number || die "Xvfb did not start; see $logs/xvfb.log"
    exec 6<&-
    export DISPLAY=":$number"
    xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
    export GDK_BACKEND=x11
    # No screen reader reads the virtual display the run made for itself; on a real display the
    # accessibility bridge stays as the desktop set it.
    export NO_AT_BRIDGE=1
fi
if [ "$headless" = 1 ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    # A bus of the run's own: the tray and the IM platform stand-in talk over it, and nothing
    # starts a bus behind our back that would outlive the run.
    mkfifo "$work/bus"
    exec 6<>"$work/bus"
    spawn dbus-daemon --session --nofork --print-address=6 >>"$logs/dbus.log" 2>&1
    started $!
    read -r -t 20 -u 6 address || die "dbus-daemon did not start; see $logs/dbus.log"
    exec 6<&-
    export DBUS_SESSION_BUS_ADDRESS="$address"
fi

if [ -x "$bin/Yomi/Bin/lanyx-yomi" ]; then
    spawn "$bin/Yomi/Bin/lanyx-yomi" serve >>"$logs/yomi.log" 2>&1
    started $!
    # Owned before the client asks: else the client's module starts a platform of its own,
    # outside the run's process groups.
    yomi_up() {
        gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner com.corvane.Yomi 2>/dev/null | grep -q true
    }
    wait_for 10 yomi_up || say "the IM platform stand-in did not come up; see $logs/yomi.log"
fi

# --- the client's settings for this run -------------------------------------------------------
# Settings, profile and temporary folder of its own, so that the run neither reads nor changes
# the user's: the login address asks for the auto-login, and the profile holds the demo agent's
# auto-login record as a sign-in with "remember password" leaves it.
export LANYX_WEB_HOST="$host" LANYX_CGI_HOST="$host"
export XDG_CONFIG_HOME="$run_dir/config"
export LANYX_CONFIG_FILE="$run_dir/Lanyx.dat"
export LANYX_LOG_DIR="$logs"
export LANYX_TEMP_DIR="$work/tmp"
mkdir -p -m 0700 "$LANYX_TEMP_DIR"
login_url="$("$bin/lanyx-config" --get url login)"
if [ "$auto_login" = 1 ]; then
    case "$login_url" in *\?*) login_url="$login_url&autologin=1" ;; *) login_url="$login_url?autologin=1" ;; esac
    python3 scripts/seed-autologin.py "$XDG_CONFIG_HOME/lanyx" "$BOSS" "$WORKER" "$PASSWORD"
fi
"$bin/lanyx-config" --set url login "$login_url" >/dev/null

# --- the client -------------------------------------------------------------------------------
cd "$run_dir"  # crash dumps land in the current folder
spawn "$bin/lanyx" >>"$logs/lanyx.out" 2>&1
client_pid=$!
started "$client_pid"
cd "$root"
if [ "$auto_login" = 1 ]; then
    say "lanyx started (pid $client_pid) on display ${DISPLAY:-$WAYLAND_DISPLAY}, signing in as $BOSS($WORKER); Ctrl-C signs out and stops"
else
    say "lanyx started (pid $client_pid) on display ${DISPLAY:-$WAYLAND_DISPLAY}; sign in as $BOSS, worker 1-5, any password; Ctrl-C signs out and stops"
fi

shoot() {
    local n=$1 name
    name="$(printf 'screen-%05d.png' "$n")"
    if timeout 10 import -display "$DISPLAY" -window root "png:$shots/$name.part" 2>>"$logs/screenshots.log"; then
        mv -f "$shots/$name.part" "$shots/$name"
        cp -f "$shots/$name" "$shots/latest.png.part" && mv -f "$shots/latest.png.part" "$shots/latest.png"
        # Keep the last hundred; a long run would otherwise fill the disk.
        rm -f "$shots/$(printf 'screen-%05d.png' $((n - 100)))"
    else
        rm -f "$shots/$name.part"
    fi
}

# One line once the marketplace sees the agent online, so that a headless user knows the run
# works without opening a picture. The state is asked before the screenshot, so that the
# screenshot named shows the workbench of a signed-in agent.
signed_in=0
online_now() { [ "$signed_in" = 0 ] && [ "$(agent_state)" = online ]; }
announce_sign_in() {
    signed_in=1
    local shot="$shots/$(printf 'screen-%05d.png' "$n")"
    if [ "$headless" = 1 ] && [ -f "$shot" ]; then
        say "agent $BOSS($WORKER) is signed in (online at the marketplace); $shot shows it"
    else
        say "agent $BOSS($WORKER) is signed in (online at the marketplace)"
    fi
}

set +e
n=0
watching=1
while [ -z "$stop_status" ] && kill -0 "$client_pid" 2>/dev/null; do
    if [ "$headless" = 1 ]; then
        pause "$shot_seconds"
        [ -z "$stop_status" ] || break
        kill -0 "$client_pid" 2>/dev/null || break
        online=0
        online_now && online=1
        n=$((n + 1))
        shoot "$n"
        [ "$online" = 0 ] || announce_sign_in
    else
        pause 1
        online_now && announce_sign_in
    fi
done
watching=0
[ -z "$stop_status" ] || exit "$stop_status"
wait "$client_pid"
status=$?
case "$status" in
    0) say "lanyx ended" ;;
    52) say "lanyx crashed (exit status 52); the dump is in $run_dir (see docs/user-guide.md)" ;;
    *) say "lanyx ended with status $status; see $logs" ;;
esac
exit "$status"
