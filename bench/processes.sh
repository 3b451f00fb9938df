# shellcheck shell=bash
# Sourced by the comparison scripts: how they end the processes they started, by pid.

# stop_process PID [SIGNAL]: asks with SIGNAL (default TERM); one that has not gone within 5 s
# (a server wedged by its clients, a player stuck in a futex) is killed. Reaped either way.
stop_process() {
    local pid=$1 signal=${2:-TERM}
    kill -"$signal" "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
