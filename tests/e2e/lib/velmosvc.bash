# Running velmosvc with its whole exit code, the debug-stream capture, the
# service's registry entry, the workload and the Linux view of its threads.
[[ -n ${_velmo_lib_velmosvc:-} ]] && return 0
_velmo_lib_velmosvc=1
source "$(dirname "${BASH_SOURCE[0]}")/tap.bash"
source "$(dirname "${BASH_SOURCE[0]}")/scm.bash"

# velmosvc ARGS...: runs velmosvc through cmd so that the exit code arrives
# whole (a Linux exit status keeps only its low byte). Sets $svc_out (the
# console text, CR dropped) and $svc_rc. The status pipe's answer has a
# deadline of its own (2 s) that a crowded machine can miss: -status is then
# asked again (error 1460, the time-out), within the scripts' one scale of
# deadlines.
# Now and then Wine ran nothing of a program it was asked to start: no text
# and no exit line came back (about one start in 1,400 on a crowded machine;
# the cause found, a randomized address space, is gone with scripts/wine64).
# velmosvc prints its banner before anything else, so such a run never
# reached it, and it is run again (said in the log) until something comes
# back or the deadline passes.
velmosvc() {
  local deadline=$((SECONDS + $(scaled 30)))
  _velmosvc_once "$@"
  while [[ -z $svc_out && -z $svc_rc ]] && ((SECONDS < deadline)); do
    echo "# velmosvc $*: nothing came back; run again"
    sleep 1
    _velmosvc_once "$@"
  done
  [[ ${1:-} == -status ]] || return 0
  while [[ $svc_rc == 1460 ]] && ((SECONDS < deadline)); do _velmosvc_once "$@"; done
}
_velmosvc_once() {
  local bat=$WINEPREFIX/drive_c/velmosvc-run.bat exe=${VELMOSVC_EXE:-$($WINE winepath -w "$VELMO_BIN/velmosvc.exe" 2>/dev/null)}
  printf '@"%s" %%*\r\n@echo exit=%%errorlevel%%\r\n' "$exe" >"$bat"
  local out err=$WINEPREFIX/velmosvc-run.err status
  out=$("$WINE" cmd /c 'C:\velmosvc-run.bat' "$@" 2>"$err" | tr -d '\r'; exit "${PIPESTATUS[0]}")
  status=$?
  svc_rc=$(sed -n 's/^exit=//p' <<<"$out" | tail -n1)
  svc_out=$(sed '$d' <<<"$out")
  # A run whose batch file did not reach its last line: what Wine said, for
  # the log.
  [[ -n $svc_rc ]] || {
    echo "# velmosvc $*: no exit line; wine exited $status after $(wc -c <<<"$out") bytes; it said:"
    sed 's/^/#   /' "$err"
  }
}

# store_pinning_settings RATE: the prioritizer on, two threads on processor 0
# alone, a cycle every RATE ms, only the workload program.
store_pinning_settings() {
  local key='HKLM\Software\Velmorin'
  "$WINE" reg add "$key" /v EnableDLM /t REG_DWORD /d 1 /f >/dev/null
  "$WINE" reg add "$key" /v ThreadCount /t REG_DWORD /d 2 /f >/dev/null
  "$WINE" reg add "$key" /v PriotizedAffinity /t REG_QWORD /d 0x1 /f >/dev/null
  "$WINE" reg add "$key" /v RefreshRate /t REG_DWORD /d "$1" /f >/dev/null
  "$WINE" reg add "$key" /v Inclusions /t REG_SZ /d "workload.exe" /f >/dev/null
}

# json_field EXPR: EXPR of the JSON object in $svc_out (as `d`), printed by
# Python.
json_field() { python3 -c "import json, sys; d = json.load(sys.stdin); print($1)" <<<"$svc_out"; }

# The console text that follows the banner and the build line.
svc_body() { tail -n +5 <<<"$svc_out"; }

# reg_service_value NAME VALUE: a value of the service's registry entry as
# reg query prints it (type and data).
reg_service_value() {
  "$WINE" reg query "HKLM\\System\\CurrentControlSet\\Services\\$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p"
}

# service_e2e_start NAME: a private Wine prefix with the debugger stream of
# every process captured into trace.txt; the capture, a workload and the
# prefix's processes end when the script does.
service_e2e_start() {
  trap 'dbwin_stop; wine_env_stop' EXIT
  wine_env_start "$1" || { not_ok "wine environment"; exit 1; }
  dbwin_start "$WINEPREFIX/trace.txt" || { not_ok "debug-stream capture ($dbwin_error)"; exit 1; }
}

# dbwin_start FILE: captures the debugger stream of every process into FILE.
# When the capture does not start, $dbwin_error says why in one line (what
# the monitor printed last, or that it ended or stayed silent).
dbwin_start() {
  dbwin_file=$1
  dbwin_error=
  : >"$dbwin_file.err"
  "$WINE" "$VELMO_BIN/dbwinmon.exe" -o "$($WINE winepath -w "$dbwin_file")" 2>"$dbwin_file.err" &
  dbwin_pid=$!
  # A loaded machine can take long to start a Wine process; a monitor that
  # ended has failed, and there is no use waiting for it.
  wait_until 90 _dbwin_started_or_ended
  grep -q 'dbwinmon: capturing' "$dbwin_file.err" && return 0
  local said
  said=$(grep -v '^ *$' "$dbwin_file.err" | tail -n1)
  if kill -0 "$dbwin_pid" 2>/dev/null; then
    dbwin_error="dbwinmon silent after $(scaled 90) s${said:+: $said}"
  else
    wait "$dbwin_pid"
    dbwin_error="dbwinmon ended with status $?${said:+: $said}"
    dbwin_pid=
  fi
  return 1
}
_dbwin_started_or_ended() { grep -q 'dbwinmon: capturing' "$dbwin_file.err" || ! kill -0 "$dbwin_pid" 2>/dev/null; }

dbwin_stop() {
  [[ -n ${dbwin_pid:-} ]] || return 0
  "$WINE" "$VELMO_BIN/dbwinmon.exe" -stop >/dev/null 2>&1
  wait "$dbwin_pid" 2>/dev/null
  dbwin_pid=
}

# trace_mark: later trace_lines calls see only what is captured from now on.
trace_mark() { trace_from=$(($(wc -l <"$dbwin_file") + 1)); }

# trace_lines: the captured texts since the last mark, without the process id.
trace_lines() { tail -n "+${trace_from:-1}" "$dbwin_file" | cut -f2-; }
trace_has() { trace_lines | grep -qxF -- "$1"; }
trace_has_re() { trace_lines | grep -qE -- "$1"; }

# proc_threads PID: one line per thread of a process, as Linux sees it:
# "<tid> <cpu ticks used> <processors allowed> <name>". The workload names
# its threads "busy-<Windows thread id>", "idle-…" and "main-…". It starts
# no process, so that a loaded machine does not stretch one reading. A
# thread that ends while it is read is left out.
# The status file is read whole: a line-by-line read seeks back after each
# line, the kernel makes the text anew at every read, and a busy thread's
# State line ("R (running)", "S (sleeping)") changes its length in between,
# so a later line can be missed.
proc_threads() {
  local task stat fields status cpus comm
  for task in /proc/"$1"/task/*; do
    read -r stat <"$task/stat" || continue
    read -ra fields <<<"${stat##*) }"
    status=$(<"$task/status") || continue
    [[ $status == *$'\nCpus_allowed_list:'* ]] || continue
    cpus=${status#*$'\nCpus_allowed_list:'}
    cpus=${cpus%%$'\n'*}
    cpus=${cpus//[[:space:]]/}
    read -r comm <"$task/comm" || continue
    echo "${task##*/} $((fields[11] + fields[12])) $cpus $comm"
  done 2>/dev/null
}

# prefix_pid PATTERN: the Linux process of a program of this prefix whose
# command line matches PATTERN (other prefixes may run their own).
prefix_pid() {
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && { echo "$pid"; return 0; }
  done
  return 1
}

# all_cpus: the processor list of a thread that may run anywhere.
all_cpus() { local n; n=$(nproc --all); ((n == 1)) && echo 0 || echo "0-$((n - 1))"; }

# The part of each moment a workload's busy thread works: it ranks far above
# every idle thread all the same, and the scripts beside it (three lanes on
# two processors) get the processors it leaves.
workload_share=25

# start_workload BUSY IDLE SECONDS: runs tools' workload.exe with BUSY
# busy threads (working $workload_share % of the time) and IDLE waiting
# threads for SECONDS (stretched like a deadline: a slow run must not outlive
# it) and waits until it is ready.
# Sets workload_pid (Linux: wine64 runs the program in the process it was
# started as) and busy_tids (the busy threads' Linux ids, one a line).
# The program run is $workload_exe when set (a copy under another name).
start_workload() {
  local exe=${workload_exe:-$VELMO_BIN/workload.exe}
  workload_out=$WINEPREFIX/$(basename "$exe" .exe).txt
  : >"$workload_out"
  "$WINE" "$exe" -busy "$1" -idle "$2" -share "$workload_share" -seconds "$(scaled "$3")" >"$workload_out" 2>&1 &
  workload_pid=$!
  wine_env_track "$workload_pid"
  wait_until 60 workload_ready || return 1
  busy_tids=$(proc_threads "$workload_pid" | awk '$4 ~ /^busy-/ { print $1 }')
  [[ $(wc -l <<<"$busy_tids") -eq $1 ]]
}
workload_ready() { tr -d '\r' <"$workload_out" | grep -qx ready; }

# all_restored [PID]: every thread of the workload (or of the program PID)
# may run on every processor.
all_restored() {
  proc_threads "${1:-$workload_pid}" | awk -v full="$(all_cpus)" '$3 != full { bad = 1 } END { exit bad }'
}

# needs_two_processors: ends the script as failed on a machine with one.
needs_two_processors() {
  (($(nproc --all) >= 2)) && return 0
  not_ok "needs a machine with two logical processors"
  exit 1
}
