#!/usr/bin/env bash
# Settings the registry can hold but that cannot work as meant, through the
# installed velmosvc under Wine's SCM with a busy workload: a mask with no
# processor of this machine, one with some missing, a refresh period beyond
# the cap, and text under numbers. Each is told in the trace; the service
# starts and stops cleanly and leaves no thread pinned.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start service-bad-settings

settings_key='HKLM\Software\Velmorin'
processors=$(nproc --all)
active=$(printf '%016X' $(((1 << processors) - 1)))

pinned_count() { proc_threads "$workload_pid" | awk '$3 == "0"' | wc -l; }
pinned_count_is() { (($(pinned_count) == $1)); }
reg_set() { "$WINE" reg add "$settings_key" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }

# settings ENABLE_TYPE ENABLE COUNT_TYPE COUNT MASK RATE: a fresh key with
# the workload as the only eligible program.
settings() {
  "$WINE" reg delete "$settings_key" /f >/dev/null 2>&1
  reg_set EnableDLM "$1" "$2"
  reg_set ThreadCount "$3" "$4"
  reg_set PriotizedAffinity REG_QWORD "$5"
  reg_set RefreshRate REG_DWORD "$6"
  reg_set Inclusions REG_SZ workload.exe
}

# start_service NAME: net start from a fresh trace mark; the worker's first line.
start_service() {
  trace_mark
  "$WINE" net start velmosvc >/dev/null 2>&1
  expect_eq "$1: the service runs" 4 "$(scm_state velmosvc)"
}

# stop_service NAME: net stop, then nothing may stay pinned.
stop_service() {
  "$WINE" net stop velmosvc >/dev/null 2>&1
  expect_eq "$1: net stop stops the service" 1 "$(scm_state velmosvc)"
  check "$1: the worker ended" wait_until 10 trace_has "Service Worker Thread ending"
  check "$1: every workload thread has all processors" all_restored
}

velmosvc -install
expect_eq "install" "velmosvc is installed.:0" "$(svc_body):$svc_rc"
start_workload 3 1 600 || { not_ok "workload started"; exit 1; }

# --- a mask with no processor of this machine: the engine does not begin --
settings REG_DWORD 1 REG_DWORD 2 0x8000000000000000 200
start_service "no processor"
check "no processor: its error line" wait_until 20 trace_has \
  " ! ERROR: Prioritized affinity 8000000000000000 names no processor of this machine (active mask $active). Unable to begin."
check "no processor: the worker ends without a banner" wait_until 10 trace_has "Service Worker Thread ending"
no_banner() { ! trace_has_re '^ Refresh rate is '; }
check "no processor: no banner" no_banner
expect_eq "no processor: the service stays running with its watcher" 4 "$(scm_state velmosvc)"
expect_eq "no processor: nothing pinned" 0 "$(pinned_count)"
stop_service "no processor"

# --- a mask with some missing processors: only the existing ones used ----
settings REG_DWORD 1 REG_DWORD 2 0x8000000000000001 200
start_service "missing processors"
check "missing processors: its warning line" wait_until 20 trace_has \
  " ! WARNING: Prioritized affinity 8000000000000001 names processors this machine does not have (active mask $active); 0000000000000001 used"
check "missing processors: the banner shows the mask used" trace_has " Using prioritized affinity of 0000000000000001"
check "missing processors: two threads pinned to processor 0" wait_until 20 pinned_count_is 2
stop_service "missing processors"

# --- a refresh period of 0xFFFFFFFF (the infinite wait): capped ----------
settings REG_DWORD 1 REG_DWORD 2 0x1 4294967295
start_service "refresh period"
check "refresh period: its warning line" wait_until 20 trace_has \
  " ! WARNING: Refresh rate of 4294967295 ms is longer than the longest of 60000 ms; 60000 ms used"
check "refresh period: the banner shows the cap" trace_has " Refresh rate is 60000 ms"
check "refresh period: the first cycle ran" wait_until 20 trace_has_re '^ Managing 0 threads \(of [0-9]+ in [0-9]+ processes\) \.\.\.$'
stop_service "refresh period"

# --- text under numbers: read byte for byte, as the design reads it ------
settings REG_SZ 0 REG_SZ 1 0x1 200
start_service "text under numbers"
check "text under numbers: EnableDLM told" wait_until 20 trace_has \
  'WARNING: Setting "EnableDLM" is stored as REG_SZ, not REG_DWORD; its bytes are read as 48 (on)'
check "text under numbers: ThreadCount told" trace_has \
  'WARNING: Setting "ThreadCount" is stored as REG_SZ, not REG_DWORD; its bytes are read as 49'
check "text under numbers: the byte-for-byte reading stays" wait_until 20 trace_has \
  " Managing up to 49 software threads simultaneously"
check "text under numbers: the busy threads pinned to processor 0" wait_until 20 pinned_count_is 3
stop_service "text under numbers"

velmosvc -remove
expect_eq "-remove of the stopped service" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
