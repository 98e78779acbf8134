# Sourced by the scripts that start programs in process groups of their own (setsid) and wait
# for things with a bound.

# wait_for SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds; fails
# when SECONDS pass first.
wait_for() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# group_alive PGID: whether the process group still has a member that has not ended (an
# unreaped leader has).
group_alive() { ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { f = 1 } END { exit !f }'; }

# pid_alive PID: whether the process runs (an unreaped one that has ended does not).
pid_alive() {
    local s
    s="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
    [ -n "$s" ] && [ "${s:0:1}" != Z ]
}

# stop_leader_first PGID SECONDS: SIGTERM to the group's leader alone, so that it can end its
# own children its own way; only what is left of the group after SECONDS gets stop_group.
stop_leader_first() {
    kill -TERM "$1" 2>/dev/null || return 0
    wait_for "$2" eval "! pid_alive $1" ||
        echo "${0##*/}: process $1 did not end within $2 s of SIGTERM; stopping its process group" >&2
    stop_group "$1"
}

# stop_group PGID [SECONDS]: SIGTERM to the group; whatever is left of it after SECONDS (10)
# gets SIGKILL. Reaps the leader when it is a child of this shell.
stop_group() {
    local limit=${2:-10}
    kill -TERM -- "-$1" 2>/dev/null || return 0
    if ! wait_for "$limit" eval "! group_alive $1"; then
        echo "${0##*/}: process group $1 did not stop within $limit s; killing it" >&2
        kill -KILL -- "-$1" 2>/dev/null || true
    fi
    wait "$1" 2>/dev/null || true
}
