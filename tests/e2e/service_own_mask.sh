#!/usr/bin/env bash
# Threads whose program chose their processors. Workload A has a busy thread
# and a busy thread that put itself on processor 1 at its start; workload B
# has a busy thread that does the same only when told (a file), and gives
# itself the full mask again when told. The service pins to processor 0.
# - default: A's own-mask thread is never moved, B's is pinned; B's program
#   then sets processor 1 on it while pinned: it keeps processor 1 after the
#   next cycle and after the stop, and the trace says why;
# - OverrideThreadMasks 1: both are pinned, and the stop gives each back
#   processor 1, the mask it had before;
# - B's program gives its thread the full mask again: pinned again.
# The override runs with OpenEveryThread 1 (every thread opened to be
# sampled), the rest with the one system call, which must work here.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start service-own-mask

settings_key='HKLM\Software\Velmorin'
store_pinning_settings 500
"$WINE" reg add "$settings_key" /v ThreadCount /t REG_DWORD /d 3 /f >/dev/null

# start_own WORKLOAD-OPTIONS...: a workload; sets own_pid and own_out.
start_own() {
  own_out=$WINEPREFIX/own-$#-$RANDOM.txt
  : >"$own_out"
  "$WINE" "$VELMO_BIN/workload.exe" -share "$workload_share" -seconds "$(scaled 900)" "$@" >"$own_out" 2>&1 &
  own_pid=$!
  wine_env_track "$own_pid"
  wait_until 60 grep -q '^ready' "$own_out"
}
# cpus_of PID KIND: the processors a workload's thread of that kind (busy, own) may use.
cpus_of() { proc_threads "$1" | awk -v kind="$2" '$4 ~ "^" kind "-" { print $3; exit }'; }
on() { [[ $(cpus_of "$1" "$2") == "$3" ]]; }
tid_of() { proc_threads "$1" | awk -v kind="$2" '$4 ~ "^" kind "-" { sub("^" kind "-", "", $4); printf "%04x", $4; exit }'; }
summaries() { trace_lines | grep -cE '^ Managing [0-9]+ threads \(of [0-9]+ in [0-9]+ processes\) \.\.\.$'; }
summaries_at_least() { (($(summaries) >= $1)); }
# two_more_cycles: two summary lines after the ones seen now.
two_more_cycles() { wait_until 60 summaries_at_least $(($(summaries) + 2)); }
printed() { tr -d '\r' <"$1" | grep -qx "$2"; }
full=$(all_cpus)

velmosvc -install
expect_eq "install" "velmosvc is installed.:0" "$(svc_body):$svc_rc"
start_own -busy 1 -idle 0 -ownmask 2 || { not_ok "workload A started"; exit 1; }
pid_a=$own_pid
check "A's thread put itself on processor 1" wait_until 60 on "$pid_a" own 1
start_own -busy 0 -idle 0 -ownmask 2 -ownmask-on 'C:\own.go' -fullmask-on 'C:\full.go' ||
  { not_ok "workload B started"; exit 1; }
pid_b=$own_pid
out_b=$own_out
tid_a=$(tid_of "$pid_a" own)
tid_b=$(tid_of "$pid_b" own)

# --- the default: a program's own mask is left alone ------------------------
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "A's busy thread and B's thread pinned to processor 0" \
  wait_until 150 eval 'on "$pid_a" busy 0 && on "$pid_b" own 0'
check "two cycles later" two_more_cycles
expect_eq "A's own-mask thread was never moved" 1 "$(cpus_of "$pid_a" own)"
check "the trace says once that it keeps its mask" \
  test "$(trace_lines | grep -cE "^ TID $tid_a of process [0-9]+ keeps the mask 0000000000000002 its program gave it; not pinned\$")" -eq 1
check "every cycle read the whole system with one call" \
  eval '! trace_has_re "process information could not be read"'
velmosvc -status
check "-status counts it" grep -qE '^Note: [0-9]+ busy threads left alone: their programs gave them masks of their own \(OverrideThreadMasks 1 pins them anyway\)$' <<<"$svc_out"

# --- a program sets its own mask on a pinned thread --------------------------
touch "$WINEPREFIX/drive_c/own.go"
check "B's program set processor 1 on its pinned thread" wait_until 60 printed "$out_b" "own mask 2"
check "the trace says it is no longer managed, not changed" wait_until 60 trace_has_re \
  "^ TID $tid_b of process [0-9]+ was given mask 0000000000000002 by its program; no longer managed, not changed\$"
check "two cycles later" two_more_cycles
expect_eq "B's thread keeps its program's mask" 1 "$(cpus_of "$pid_b" own)"
"$WINE" net stop velmosvc >/dev/null 2>&1
check "after the stop, A's busy thread has every processor back" wait_until 60 on "$pid_a" busy "$full"
expect_eq "... B's thread keeps its program's mask" 1 "$(cpus_of "$pid_b" own)"
expect_eq "... A's own-mask thread was never moved" 1 "$(cpus_of "$pid_a" own)"

# --- OverrideThreadMasks 1: pinned anyway, and given back what they had -----
"$WINE" reg add "$settings_key" /v OverrideThreadMasks /t REG_DWORD /d 1 /f >/dev/null
"$WINE" reg add "$settings_key" /v OpenEveryThread /t REG_DWORD /d 1 /f >/dev/null
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "overridden: both own-mask threads pinned to processor 0" \
  wait_until 150 eval 'on "$pid_a" own 0 && on "$pid_b" own 0'
"$WINE" net stop velmosvc >/dev/null 2>&1
check "after the stop, each has processor 1 back" wait_until 60 eval 'on "$pid_a" own 1 && on "$pid_b" own 1'
expect_eq "... and A's busy thread every processor" "$full" "$(cpus_of "$pid_a" busy)"

# --- the program gives up its choice: fair game again ------------------------
"$WINE" reg add "$settings_key" /v OverrideThreadMasks /t REG_DWORD /d 0 /f >/dev/null
"$WINE" reg add "$settings_key" /v OpenEveryThread /t REG_DWORD /d 0 /f >/dev/null
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "default again: A's busy thread pinned" wait_until 150 on "$pid_a" busy 0
expect_eq "... B's thread left on its own mask" 1 "$(cpus_of "$pid_b" own)"
touch "$WINEPREFIX/drive_c/full.go"
check "B's program gave its thread the full mask" wait_until 60 grep -q '^full mask' "$out_b"
check "B's thread is pinned again" wait_until 60 on "$pid_b" own 0
"$WINE" net stop velmosvc >/dev/null 2>&1
check "after the stop, B's thread has every processor" wait_until 60 on "$pid_b" own "$full"
expect_eq "... A's own-mask thread keeps processor 1" 1 "$(cpus_of "$pid_a" own)"
velmosvc -remove
expect_eq "-remove" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
