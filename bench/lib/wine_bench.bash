# Shared by the Wine measurements of bench/: a private prefix with the
# debug-stream capture, the workload, the service installed with the pinning
# settings, and readings of cycles and processor time taken at the end of a
# cycle. Sourced by bench/wine_cycle_cost.sh and bench/wine_affinity_writes.sh.
[[ -n ${_velmo_bench_wine:-} ]] && return 0
_velmo_bench_wine=1
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/lib/velmosvc.bash"

# The service measured: VELMOSVC (a Linux path) or this tree's build.
bench_service_exe=${VELMOSVC:-$VELMO_BIN/velmosvc.exe}

# bench_start NAME THREADS: the prefix, the capture, the service installed
# (not started) and a workload of 2 busy threads and as many idle ones as
# make about THREADS threads in all. Exits when a step fails.
bench_start() {
  local name=$1 threads=$2
  [[ -f $bench_service_exe ]] || { echo "no service program at $bench_service_exe" >&2; exit 1; }
  [[ -f $VELMO_BIN/cycle_floor.exe && -f $VELMO_BIN/workload.exe && -f $VELMO_BIN/dbwinmon.exe ]] ||
    { echo "build the Windows tools first: bash scripts/build windows" >&2; exit 1; }
  trap 'bench_stop' EXIT
  wine_env_start "$name" || { echo "wine environment failed" >&2; exit 1; }
  dbwin_start "$WINEPREFIX/trace.txt" || { echo "debug-stream capture failed: $dbwin_error" >&2; exit 1; }
  export VELMOSVC_EXE
  VELMOSVC_EXE=$(windows_path "$bench_service_exe")
  velmosvc -install
  ((svc_rc == 0)) || { echo "install failed: $svc_out" >&2; exit 1; }
  store_pinning_settings 500
  # The main thread and Wine's own threads of the process make up the rest.
  start_workload 2 $((threads > 8 ? threads - 8 : 1)) 86400 || { echo "workload did not start" >&2; exit 1; }
  wineserver_pid=$(prefix_pid "$WINESERVER") || { echo "no wineserver" >&2; exit 1; }
  echo "service: $bench_service_exe"
  echo "workload: $(ls /proc/"$workload_pid"/task | wc -l) threads (Linux view)"
}

bench_stop() {
  local status=$?
  bench_floor_stop
  "$WINE" net stop velmosvc >/dev/null 2>&1
  dbwin_stop
  wine_env_stop "$status"
}

# cpu_ticks PID...: the user plus system time of the processes, in clock ticks.
cpu_ticks() {
  local pid stat fields total=0
  for pid; do
    read -r stat <"/proc/$pid/stat" || return 1
    read -ra fields <<<"${stat##*) }"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}

# service_cycles: the cycles the service has ended, from its trace.
service_cycles() { grep -cE $'\t Managing [0-9]+ threads \\(of [0-9]+ in [0-9]+ processes\\) \\.\\.\\.$' "$dbwin_file"; }
# service_threads: the eligible threads of the last cycle.
service_threads() { grep -oE ' Managing [0-9]+ threads \(of [0-9]+' "$dbwin_file" | tail -n1 | awk '{ print $5 }'; }
floor_cycles() { grep -c '^cycle ' "$floor_out" || true; }
floor_threads() { tail -n1 "$floor_out" | tr -d '\r' | awk '{ print $4 }'; }

# after_next_cycle COUNTER: waits until COUNTER tells one more cycle than
# now, so that a reading falls in the wait between two cycles.
after_next_cycle() {
  local counter=$1 before
  before=$($counter)
  wait_until 120 _more_cycles "$counter" "$before"
}
_more_cycles() { (($($1) > $2)); }

# cycles_window COUNTER SECONDS LEAST: waits SECONDS, then until COUNTER has
# told LEAST cycles more than at the start and one more cycle has ended.
cycles_window() {
  local counter=$1 start
  start=$($counter)
  sleep "$2"
  after_next_cycle "$counter" || return 1
  while (($($counter) - start < $3)); do after_next_cycle "$counter" || return 1; done
}

service_start() {
  "$WINE" net start velmosvc >/dev/null 2>&1
  service_pid=$(prefix_pid 'velmosvc.exe') || { echo "the service did not start" >&2; return 1; }
  # Steady state: the busy threads are pinned in the first cycles.
  local n
  for n in 1 2 3; do after_next_cycle service_cycles || return 1; done
}
# The process must be gone too: the next start would find it again.
service_stop() {
  "$WINE" net stop velmosvc >/dev/null 2>&1
  wait_until 60 service_is velmosvc STOPPED && wait_until 60 _ended "$service_pid"
}
# Ended: no such process, or one that waits to be reaped (state Z).
_ended() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  [[ ${stat##*) } == Z* ]]
}

bench_floor_start() {
  floor_out=$WINEPREFIX/floor.txt
  : >"$floor_out"
  "$WINE" "$VELMO_BIN/cycle_floor.exe" -exe workload.exe -period 500 >"$floor_out" 2>&1 &
  floor_pid=$!
  wait_until 60 _more_cycles floor_cycles 1
}
bench_floor_stop() {
  [[ -n ${floor_pid:-} ]] || return 0
  kill "$floor_pid" 2>/dev/null
  wait "$floor_pid" 2>/dev/null
  floor_pid=
}
