#!/usr/bin/env bash
# The installed velmosvc under Wine's SCM: settings from the registry to the
# engine, the workload's busiest threads pinned and restored as /proc shows
# them, -remove while running, an empty registry, and the AMD watcher inside
# the real service against the stand-in service.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start service-run

settings_key='HKLM\Software\Velmorin'
worker_re='^(Service Worker Thread|DLM is |Service thread starting|Loaded (in|ex)clusion pattern)'

# worker_lines DLM MASK COUNT RATE NUMA: the worker's first six lines.
worker_lines() {
  printf '%s\n' "Service Worker Thread" "DLM is $1" "Service thread starting with prioritized affinity of $2" \
    "Service thread starting with thread count of $3" "Service thread starting with refresh rate of $4" \
    "Service thread starting with NUMA fix setting being $5"
}

# The workload's threads that Linux shows on processor 0 alone.
pinned_threads() { proc_threads "$workload_pid" | awk '$3 == "0" { print $1 }'; }
pinned_count_is() { [[ $(pinned_threads | wc -l) -eq $1 ]]; }
# Every pinned thread is one of the workload's busy ones: idle threads are
# never chosen.
pinned_are_busy() {
  local tid
  for tid in $(pinned_threads); do grep -qx "$tid" <<<"$busy_tids" || return 1; done
}

# --- 1: the configured service, installed under a path with spaces --------
program_files="$WINEPREFIX/drive_c/Program Files/Velmorin"
mkdir -p "$program_files" && cp "$VELMO_BIN/velmosvc.exe" "$program_files/"
export VELMOSVC_EXE='C:\Program Files\Velmorin\velmosvc.exe'
velmosvc -install
expect_eq "install from a path with spaces" "velmosvc is installed.:0" "$(svc_body):$svc_rc"

store_pinning_settings 200

# More busy threads than the service may pin.
start_workload 3 2 300 || { not_ok "workload started"; exit 1; }
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
expect_eq "net start runs the service from its quoted path" 4 "$(scm_state velmosvc)"

check "the engine's cycle lines appear" \
  wait_until 30 trace_has_re '^ Managing 2 threads \(of [0-9]+ in [0-9]+ processes\) \.\.\.$'
expect_eq "the worker's lines, in order" \
  "$(worker_lines ENABLED 1 2 200 "not applied")"$'\n'"Loaded inclusion pattern workload.exe" \
  "$(trace_lines | grep -E "$worker_re")"
for line in " Refresh rate is 200 ms" " Managing up to 2 software threads simultaneously" \
  " Using prioritized affinity of 0000000000000001" " Inclusion pattern: workload.exe"; do
  check "engine banner: '$line'" trace_has "$line"
done
check "the watcher finds no AMD service: exactly its two lines" \
  test "$(trace_lines | grep -E '^(ServiceWatch|AMD DLM)')" == $'ServiceWatchAMDThreadThread\nAMD DLM service not installed. Not polling its status.'
check "two workload threads run on processor 0 alone" wait_until 20 pinned_count_is 2
check "the pinned threads are busy ones" pinned_are_busy
proc_threads "$workload_pid" | sed 's/^/    /'

velmosvc -remove
# One dot a second while the service reports that it is stopping.
expect_eq "-remove while running: stopping line with dots, stopped, removed" \
  $'Stopping velmosvc.\nvelmosvc is stopped.\nvelmosvc is removed.' "$(svc_body | sed -E '1s/^(Stopping velmosvc\.)\.*$/\1/')"
expect_eq "-remove while running exits with 0" 0 "$svc_rc"
expect_eq "the service is gone" none "$(scm_state velmosvc)"
check "every workload thread has all processors back" all_restored
check "the engine restored its threads" wait_until 10 trace_has " Unmanaging all threads"
check "the worker ended" wait_until 10 trace_has "Service Worker Thread ending"

# --- 2: empty registry, AMD stand-in running ----------------------------
"$WINE" reg delete "$settings_key" /f >/dev/null 2>&1
standin=$("$WINE" winepath -w "$VELMO_BIN/standin_service.exe" | tr -d '\r')
"$WINE" sc create AMDDynamicLocalModeService binPath= "\"$standin\" run" start= demand >/dev/null 2>&1
"$WINE" net start AMDDynamicLocalModeService >/dev/null 2>&1
expect_eq "the stand-in AMD service runs" 4 "$(scm_state AMDDynamicLocalModeService)"

unset VELMOSVC_EXE
velmosvc -install
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "the watcher stops the AMD service at once" \
  wait_until 15 trace_has "AMD DLM service found to be started. Stopping it!"
check "the AMD service reaches stopped" wait_until 15 test "$(scm_state AMDDynamicLocalModeService)" == 1
check "empty registry: the engine runs with its defaults" wait_until 20 trace_has " Inclusion pattern: *"
expect_eq "empty registry: the worker's lines show zeros and no pattern" \
  "$(worker_lines DISABLED 0 0 0 "not applied")" "$(trace_lines | grep -E "$worker_re")"
half=$(($(nproc --all) / 2))
for line in " Default exclusion patterns used, inc: * - exc:" " Refresh rate is 500 ms" \
  " Managing up to $half software threads simultaneously" \
  " Using prioritized affinity of $(printf '%016X' $(((1 << half) - 1)))"; do
  check "engine default: '$line'" trace_has "$line"
done
# With the prioritizer off a cycle writes only its excluded line; after a few
# cycles nothing may have been pinned.
cycles_at_least() { (($(trace_lines | grep -cE '^ [0-9]+ processes are excluded$') >= $1)); }
check "prioritizer off: the cycles run" wait_until 20 cycles_at_least 3
check "prioritizer off: no thread is pinned" pinned_count_is 0

"$WINE" net stop velmosvc >/dev/null 2>&1
expect_eq "net stop stops the service" 1 "$(scm_state velmosvc)"
check "the worker ended" wait_until 10 trace_has "Service Worker Thread ending"
velmosvc -remove
expect_eq "-remove of the stopped service" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
