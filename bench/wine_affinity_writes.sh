#!/usr/bin/env bash
# The affinity writes of the service per cycle in steady state under Wine,
# counted from outside: strace counts the sched_setaffinity calls of the
# wineserver (which carries out a thread's affinity change under Wine) and of
# the service's process over a window of cycles.
#
#   bench/wine_affinity_writes.sh [THREADS]     (default 1000)
#
# Environment: VELMOSVC=<path of a velmosvc.exe> measures another build (the
# default is build/windows/bin's); WINDOW (default 30) seconds and CYCLES
# (default 3) cycles at least of tracing.
# strace stops both processes at every system call, so cycles run slower
# while traced: the figure is writes per cycle, not time.
set -uo pipefail
source "$(dirname "$0")/lib/wine_bench.bash"

threads=${1:-1000}
window=${WINDOW:-30}
min_cycles=${CYCLES:-3}
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }

bench_start bench-affinity-writes "$threads"
service_start || exit 1

# trace_writes PID FILE: counts the process's sched_setaffinity calls, all
# threads, into FILE until interrupted; sets $strace_pid.
trace_writes() {
  strace -f -c -e trace=sched_setaffinity -p "$1" -o "$2" 2>/dev/null &
  strace_pid=$!
}
# writes_in FILE: the calls counted.
writes_in() { awk '$NF == "sched_setaffinity" { print $4; found = 1 } END { if (!found) print 0 }' "$1"; }

# Both are attached in the wait that follows a cycle's end and detached in
# the wait after a later one: the window holds whole cycles.
after_next_cycle service_cycles || exit 1
c0=$(service_cycles)
trace_writes "$wineserver_pid" "$WINEPREFIX/strace-server.txt"
server_strace=$strace_pid
trace_writes "$service_pid" "$WINEPREFIX/strace-service.txt"
service_strace=$strace_pid
cycles_window service_cycles "$window" "$min_cycles" || exit 1
c1=$(service_cycles)
kill -INT "$server_strace" "$service_strace"
wait "$server_strace" "$service_strace"
echo "cycles traced: $((c1 - c0))"

server_writes=$(writes_in "$WINEPREFIX/strace-server.txt")
service_writes=$(writes_in "$WINEPREFIX/strace-service.txt")
awk -v s="$server_writes" -v v="$service_writes" -v n="$((c1 - c0))" -v e="$(service_threads)" 'BEGIN {
  printf "sched_setaffinity calls: wineserver %d, service process %d\n", s, v
  printf "per cycle: %.1f, for %d eligible threads (%.2f per eligible thread)\n", (s + v) / n, e, (s + v) / n / e
}'
