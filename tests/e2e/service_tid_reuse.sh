#!/usr/bin/env bash
# A pinned thread that ended and whose id another program's new thread took
# over is never written to: not when the next cycle releases it, not when
# the stop releases every thread. Two workloads are pinned; one is killed and
# tidclaim (not an eligible program) takes its thread ids and puts them on
# processor 1; after the next cycle the other is killed and its ids taken
# too, and the service is stopped. Every taken thread keeps processor 1, and
# the trace says why nothing was written to it. The service is held
# (SIGSTOP) while tidclaim takes the ids, which can take minutes on a busy
# machine, so that no cycle comes between the kill and the take.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start service-tid-reuse

settings_key='HKLM\Software\Velmorin'
# The longest period: each step below has a whole period to itself.
store_pinning_settings 60000
"$WINE" reg add "$settings_key" /v ThreadCount /t REG_DWORD /d 4 /f >/dev/null

managing_lines() { trace_lines | grep -cE '^ Managing [0-9]+ threads \(of [0-9]+ in [0-9]+ processes\) \.\.\.$'; }
managing_at_least() { (($(managing_lines) >= $1)); }
pinned_of() { proc_threads "$1" | awk '$4 ~ /^busy-/ && $3 == "0"' | wc -l; }
both_pinned() { [[ $(pinned_of "$pid_a") -eq 2 && $(pinned_of "$pid_b") -eq 2 ]]; }
# windows_tids PID: the Windows ids of a workload's busy threads.
windows_tids() { proc_threads "$1" | awk '$4 ~ /^busy-/ { sub(/^busy-/, "", $4); print $4 }' | sort -n | tr '\n' ' '; }

# claimed N IDS...: tidclaim, given its Nth line, holds a thread with each id.
claimed() {
  local n=$1
  shift
  echo "$*" >&7
  wait_until 300 claims_answered "$n" && ! tr -d '\r' <"$claim_out" | grep -q '^missing '
}
claims_answered() { (($(tr -d '\r' <"$claim_out" | grep -cx done) >= $1)); }
# held_on_1 IDS...: every thread tidclaim holds for these ids may run on processor 1 alone.
held_on_1() {
  local id cpus
  for id in "$@"; do
    cpus=$(proc_threads "$claim_pid" | awk -v name="held-$id" '$4 == name { print $3 }')
    [[ $cpus == 1 ]] || { echo "    held-$id: '${cpus:-no such thread}'"; return 1; }
  done
}
# not_changed_lines IDS...: the trace says for each id that its new owner was left alone.
not_changed_lines() {
  local id
  for id in "$@"; do
    trace_has_re "^ TID $(printf '%04x' "$id") of process [0-9]+ ended; the id now names a thread of process $claim_winpid; not changed\$" ||
      { echo "    no line for TID $id"; return 1; }
  done
}
workload_gone() { ! kill -0 "$1" 2>/dev/null; }
service_pid() { prefix_pid 'velmosvc\.exe'; }

velmosvc -install
expect_eq "install" "velmosvc is installed.:0" "$(svc_body):$svc_rc"
start_workload 2 1 900 || { not_ok "workload A started"; exit 1; }
pid_a=$workload_pid
start_workload 2 1 900 || { not_ok "workload B started"; exit 1; }
pid_b=$workload_pid
tids_a=$(windows_tids "$pid_a")
tids_b=$(windows_tids "$pid_b")

# tidclaim waits for ids on a pipe that stays open until the script ends.
claim_in=$WINEPREFIX/tidclaim.in
claim_out=$WINEPREFIX/tidclaim.txt
mkfifo "$claim_in"
: >"$claim_out"
"$WINE" "$VELMO_BIN/tidclaim.exe" -mask 2 <"$claim_in" >"$claim_out" 2>&1 &
claim_pid=$!
wine_env_track "$claim_pid"
exec 7>"$claim_in"
wait_until 60 grep -q '^pid ' "$claim_out" || { not_ok "tidclaim started"; exit 1; }
claim_winpid=$(tr -d '\r' <"$claim_out" | sed -n 's/^pid //p')

# Wine gives ids back only after hundreds of others: tidclaim gets there
# while the service starts.
echo warm >&7
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "both workloads' busy threads pinned" wait_until 150 both_pinned
check "tidclaim is warm" wait_until 300 claims_answered 1
svc_pid=$(service_pid) || { not_ok "the service's process"; exit 1; }

# --- released by a cycle ----------------------------------------------------
kill -STOP "$svc_pid"
cycles=$(managing_lines)
kill -9 "$pid_a"
check "workload A is gone" wait_until 30 workload_gone "$pid_a"
# shellcheck disable=SC2086
check "tidclaim took A's thread ids ($tids_a)" claimed 2 $tids_a
kill -CONT "$svc_pid"
check "the next cycle ran" wait_until 150 managing_at_least $((cycles + 1))
cycles=$(managing_lines)
# shellcheck disable=SC2086
check "after the cycle, A's ids keep processor 1" held_on_1 $tids_a
# shellcheck disable=SC2086
check "the trace says why the cycle wrote nothing to A's ids" not_changed_lines $tids_a
check "B's threads stay pinned" test "$(pinned_of "$pid_b")" -eq 2

# --- released by the stop -----------------------------------------------------
# Right after a cycle, so that the stop most likely comes before the next
# one; when the take outlasts the period, the next cycle releases the ids
# and the outcome must be the same.
check "another cycle ran" wait_until 150 managing_at_least $((cycles + 1))
kill -STOP "$svc_pid"
cycles=$(managing_lines)
kill -9 "$pid_b"
check "workload B is gone" wait_until 30 workload_gone "$pid_b"
# shellcheck disable=SC2086
check "tidclaim took B's thread ids ($tids_b)" claimed 3 $tids_b
kill -CONT "$svc_pid"
"$WINE" net stop velmosvc >/dev/null 2>&1
check "the service stopped" wait_until 60 service_is velmosvc STOPPED
if (($(managing_lines) == cycles)); then
  echo "# B's ids were released by the stop"
else
  echo "# B's ids were released by a cycle before the stop"
fi
check "the stop released every thread" trace_has " Unmanaging all threads"
# shellcheck disable=SC2086
check "after the stop, B's ids keep processor 1" held_on_1 $tids_b
# shellcheck disable=SC2086
check "after the stop, A's ids still keep processor 1" held_on_1 $tids_a
# shellcheck disable=SC2086
check "the trace says why the stop wrote nothing to B's ids" not_changed_lines $tids_b
check "no restore failed" bash -c "! grep -q 'Could not restore' '$dbwin_file'"

exec 7>&-
velmosvc -remove
