#!/usr/bin/env bash
# scripts/run.sh --agent on the programs of a build tree, fed through a pipe as a terminal would
# feed it: the console client keeps its input while it is signed in, a line "CASEID TEXT" reaches
# the marketplace once as a chat message, and the end of input signs the agent out.
#   RunAgentTest.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/RunTestLib.sh" run-agent-test "$1"
before_stop() { exec 7>&- 2>/dev/null || true; }

mkdir -p -m 0700 "$tmp/runtime"
mkfifo "$tmp/input"
env XDG_RUNTIME_DIR="$tmp/runtime" BUILD_DIR="$build" LANYX_RUN_DIR="$tmp/runs" \
    bash "$root/scripts/run.sh" --no-build --agent <"$tmp/input" >"$tmp/out" 2>"$tmp/err" &
run_pid=$!
exec 7>"$tmp/input"  # the terminal: open until the test closes it

wait_for 40 grep -q '^online ' "$tmp/out" || fail "the agent did not sign in"

port="$(sed -n 's|^run: marketplace on http://127\.0\.0\.1:\([0-9]*\) .*|\1|p' "$tmp/out")"
token="$(sed -n 's/.*lanyx-marketplace ready .*token=\([0-9A-Za-z]*\).*/\1/p' "$tmp"/runs/*/logs/marketplace.log)"
[ -n "$port" ] && [ -n "$token" ] || fail "no marketplace port or token in the run's output and log"

text="answer typed at $(date +%s%N)"
echo "424242 $text" >&7
# An agent reading /dev/null instead would have signed out at once, before any answer.
wait_for 20 grep -q '^chat-reply case=424242' "$tmp/out" ||
    fail "the typed answer got no chat reply$(grep '^logout ' "$tmp/out" | sed 's/^/; /')"
count="$(curl -sf -m 5 -H "Authorization: Bearer $token" "http://127.0.0.1:$port/control/messages" |
    python3 -c 'import json, sys
print(sum(1 for m in json.load(sys.stdin) if m.get("text") == sys.argv[1] and m.get("caseId") == 424242))' "$text")"
[ "$count" = 1 ] || fail "the marketplace kept the typed answer $count times, not once"

# The end of input signs out and ends the run.
exec 7>&-
run_ended 30 "the end of input"
[ "$status" -eq 0 ] || fail "run.sh --agent ended with $status after the end of input"
grep -q '^logout reason=0 cause="end of input"' "$tmp/out" || fail "no logout at the end of input"
grep -q '^run: agent 12345(3) at the marketplace: logged-out' "$tmp/out" || fail "the agent was not left logged out"
echo "run.sh --agent: input kept, the answer reached the marketplace once, the end of input signed out"
