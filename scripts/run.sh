#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job on this machine: until the
# desktop client exists, the reference marketplace with its scenario (buyers opening cases and
# writing) and lanyx-agent signed in as one agent. Lines typed as "CASEID TEXT" are sent as chat
# messages; Ctrl-C (or end of input) logs the agent out and stops both.
# Arguments go to lanyx-agent's session command (e.g. --close-all, --server 2).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh >/dev/null
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" --target lanyx-marketplace lanyx-agent -j"$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/lanyx-run.XXXXXX")"
market_pid=""
cleanup() {
    if [ -n "$market_pid" ] && kill -0 "$market_pid" 2>/dev/null; then
        kill -TERM "$market_pid" 2>/dev/null || true
        wait "$market_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
agent_pid=""
# Ctrl-C reaches both programs through the terminal; a signal sent to this script alone is
# passed on to the agent, which logs out, and the marketplace is stopped on the way out.
forward() { [ -n "$agent_pid" ] && kill -"$1" "$agent_pid" 2>/dev/null || true; }
trap 'forward INT' INT
trap 'forward TERM' TERM

mkfifo "$work/ready"
"$build/bin/lanyx-marketplace" --http-port 0 --scenario --scenario-ms "${LANYX_SCENARIO_MS:-4000}" >"$work/ready" &
market_pid=$!
read -r ready <"$work/ready" || { echo "run: the marketplace did not start" >&2; exit 1; }
echo "$ready" >&2
http_port="$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$ready")"

echo "run: agent 12345(3) signing in; pushed events show after the first heartbeat (20 s)." >&2
echo "run: type \"CASEID TEXT\" to answer a case; Ctrl-C logs out and stops." >&2
exec 3<&0  # a background job would otherwise read from /dev/null
"$build/bin/lanyx-agent" --cgi-host "127.0.0.1:$http_port" session \
    --key "${LANYX_SESSION_KEY:-demo-session-key}" --boss 12345 --worker 3 --group 1 "$@" <&3 &
agent_pid=$!
set +e
status=0
# wait returns early when a trapped signal arrives; keep waiting for the agent's own end.
while kill -0 "$agent_pid" 2>/dev/null; do
    wait "$agent_pid"
    status=$?
done
exit "$status"
