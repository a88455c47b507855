#!/usr/bin/env bash
# Settings the registry can hold but that cannot work as meant, through the
# installed velmosvc under Wine's SCM with a busy workload: a mask with no
# processor of this machine, one with some missing, a refresh period beyond
# the cap, and text under numbers. Each is told in the trace; the service
# starts and stops cleanly and leaves no thread pinned. A refused mask is
# what -status says, with the reason, the stored values and exit code 1610;
# settings that make the service do nothing are told once each, in the trace
# and the status; stored text with control characters shows them escaped.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start service-bad-settings

settings_key='HKLM\Software\Velmorin'
processors=$(nproc --all)
active=$(printf '%016X' $(((1 << processors) - 1)))

pinned_count() { proc_threads "$workload_pid" | awk '$3 == "0"' | wc -l; }
pinned_count_is() { (($(pinned_count) == $1)); }
reg_set() { "$WINE" reg add "$settings_key" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }
reg_unset() { "$WINE" reg delete "$settings_key" /v "$1" /f >/dev/null 2>&1; }
# reg_import LINE: one value line of a .reg file under the settings key, for
# data that reg add cannot write (a NUL inside a REG_SZ).
reg_import() {
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Velmorin]\r\n%s\r\n' "$1" >"$WINEPREFIX/drive_c/velmo-e2e.reg"
  "$WINE" regedit /s 'C:\velmo-e2e.reg' >/dev/null 2>&1
}
svc_has_line() { svc_body | grep -qxF -- "$1"; }
svc_lacks_line() { ! svc_body | grep -qxF -- "$1"; }
trace_count() { trace_lines | grep -cxF -- "$1"; }
# status_note_is NOTE: -status lists NOTE among its notes.
status_note_is() {
  velmosvc -status
  svc_has_line "Note: $1" && return 0
  echo "    -status (exit $svc_rc) said:"
  sed 's/^/      /' <<<"$svc_out"
  return 1
}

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
# The status says the engine refused, why, what is stored and what to do;
# never "off", with a non-zero exit a script can test.
velmosvc -status
expect_eq "no processor: -status exits with 1610 (settings refused)" 1610 "$svc_rc"
check "no processor: -status says the engine does not run" \
  svc_has_line "Thread management: not running: the service refused its settings"
check "no processor: -status gives the engine's reason" svc_has_line \
  "Reason: Prioritized affinity 8000000000000000 names no processor of this machine (active mask $active). Unable to begin."
check "no processor: -status shows the stored mask" svc_has_line "  PriotizedAffinity: 8000000000000000"
check "no processor: -status shows the stored thread count" svc_has_line "  ThreadCount: 2"
check "no processor: -status says what to do" svc_has_line \
  "Nothing is pinned. Correct the setting the reason names (in the tray's settings, or in the registry), save, and restart the service."
check "no processor: -status does not say thread management is off" svc_lacks_line "Thread management: off"
velmosvc -status -json
expect_eq "no processor: -status -json exits with 1610" 1610 "$svc_rc"
expect_eq "no processor: -status -json carries the state, the reason and the stored values" \
  "refused|Prioritized affinity 8000000000000000 names no processor of this machine (active mask $active). Unable to begin.|8000000000000000 2 True" \
  "$(json_field 'd["engine"] + "|" + d["reason"] + "|" + d["stored"]["prioritizedAffinity"] + " " + str(d["stored"]["threadCount"]) + " " + str(d["stored"]["enableDLM"])')"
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

# --- doing nothing, silently no more: each told once in the trace, with
# its line, and held in -status while the engine runs. A row may hold
# several, so that the table needs few service starts. Rows: what is changed
# from the pinning settings, then the lines it must show.
cycles_at_least() { (($(trace_lines | grep -c ' processes are excluded$') >= $1)); }
no_pattern() { echo "No process is eligible: the inclusion list \"$1\" holds no pattern (an empty one becomes \"*\" only when the exclusion list \"$2\" is empty too)"; }
every_processor="Prioritized affinity $active names every processor of this machine (active mask $active): pinning changes no thread's processors. Name fewer processors."
too_short() { echo "Refresh rate of $1 ms is shorter than the shortest of 100 ms; the default of 500 ms used"; }
# The text of the trace's "no process is eligible" line, whose process count
# is that of its cycle.
# The capture doubles each backslash: undone here.
none_eligible_told() {
  trace_lines | sed -n 's/^ ! WARNING: \(No process is eligible: none of the [0-9]* processes matches .*\)$/\1/p' |
    head -n1 | sed 's/\\\\/\\/g'
}
# told NAME LINE...: after two cycles, each LINE once in the trace and as a
# note of -status, which exits with 0 (the engine runs); then the stop.
told() {
  local name=$1 line
  shift
  check "$name: two cycles ran" wait_until 30 cycles_at_least 2
  for line in "$@"; do
    check "$name: the trace says \"${line:0:60}...\"" trace_has " ! WARNING: ${line//\\/\\\\}"
    expect_eq "$name: ... once" 1 "$(trace_count " ! WARNING: ${line//\\/\\\\}")"
    check "$name: -status holds it as a note" status_note_is "$line"
  done
  expect_eq "$name: -status exits with 0 (the engine runs)" 0 "$svc_rc"
  expect_eq "$name: nothing pinned" 0 "$(pinned_count)"
  stop_service "$name"
}

settings REG_DWORD 1 REG_DWORD 2 "0x$active" 1
reg_set Inclusions REG_SZ ';'
start_service "';' only, 1 ms, every processor"
told "';' only, 1 ms, every processor" "$(no_pattern ';' '')" "$(too_short 1)" "$every_processor"
check "1 ms: the banner shows the default" trace_has " Refresh rate is 500 ms"

settings REG_DWORD 1 REG_DWORD 2 0x1 99
reg_unset Inclusions
reg_set Exclusions REG_SZ svchost.exe
start_service "no inclusions beside exclusions, 99 ms"
told "no inclusions beside exclusions, 99 ms" "$(no_pattern '' svchost.exe)" "$(too_short 99)"

# Inclusions "w", a NUL, "load.exe": the text ends at the NUL (the bytes
# read so as UTF-16 and as the ANSI text Wine's regedit takes them for).
# Exclusions REG_BINARY 01 00 00: read as a text of one control character.
# The capture writes each backslash of a line doubled.
settings REG_DWORD 1 REG_DWORD 2 0x1 200
reg_import '"Inclusions"=hex(1):77,00,00,00,6c,00,6f,00,61,00,64,00,2e,00,65,00,78,00,65,00,00,00'
reg_set Exclusions REG_BINARY 010000
start_service "a NUL and a control character"
check "a NUL and a control character: the type warning shows it escaped" wait_until 20 trace_has \
  'WARNING: Setting "Exclusions" is stored as REG_BINARY, not REG_SZ; its bytes are read as the text "\\u0001"'
check "a NUL and a control character: the banner shows it escaped" wait_until 20 trace_has ' Exclusion pattern: \\u0001'
check "a NUL and a control character: the trace says no process is eligible" wait_until 30 trace_has_re \
  '^ ! WARNING: No process is eligible: none of the [0-9]+ processes matches the inclusion list "w" without matching the exclusion list "\\\\u0001"$'
no_raw_control() { ! trace_lines | grep -q $'\x01'; }
check "a NUL and a control character: no trace line holds it raw" no_raw_control
told "a NUL and a control character" "$(none_eligible_told)"

settings REG_DWORD 1 REG_DWORD 2 0x1 200
reg_set Exclusions REG_SZ '*'
start_service "exclusions '*'"
check "exclusions '*': the trace says no process is eligible" wait_until 30 trace_has_re \
  '^ ! WARNING: No process is eligible: none of the [0-9]+ processes matches the inclusion list "workload.exe" without matching the exclusion list "\*"$'
told "exclusions '*'" "$(none_eligible_told)"

velmosvc -remove
expect_eq "-remove of the stopped service" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
