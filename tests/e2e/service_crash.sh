#!/usr/bin/env bash
# Nothing stays pinned when the service process dies: a service killed hard
# leaves its pinned threads pinned (that is what the journal is for), the
# next start gives them the full mask back before its first cycle, and so
# does -remove. Then start/stop cycles with stops at random moments leave
# nothing pinned and no transition failed or hung.
source "$(dirname "$0")/lib/journal.bash"

service_e2e_start service-crash

managing_lines() { trace_lines | grep -cE '^ Managing [0-9]+ threads \(of [0-9]+ in [0-9]+ processes\) \.\.\.$'; }
managing_at_least() { (($(managing_lines) >= $1)); }

# --- 1: killed, then started again --------------------------------------
install_and_pin
# Wine's SCM goes on showing a killed service as running; Windows' SCM
# reports it stopped. Either way the next start runs a new process.
check "the service process is killed" kill_service
expect_eq "the killed service left its threads pinned" 2 "$(pinned_count)"

# A long period for the new run: its second cycle, the first that may pin,
# is ten seconds away, so that all threads free shows the replay alone.
set_rate 10000
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "the start says how many it restored" \
  wait_until 30 trace_has " Restored 2 of 2 threads left pinned by an earlier run to the masks they had before"
check "every thread has all processors again before the first cycle pins" all_restored
check "the replay comes before the engine's first line" \
  test "$(trace_lines | grep -nE '^ (Restored [0-9]|Refresh rate is)' | cut -d: -f2 | head -n1)" == \
  " Restored 2 of 2 threads left pinned by an earlier run to the masks they had before"
check "the restarted service pins again" wait_until 40 pinned_count_is 2

# --- 2: killed, then removed ---------------------------------------------
check "the service process is killed again" kill_service
expect_eq "two threads left pinned" 2 "$(pinned_count)"
check "the journal holds two threads (32 bytes each)" test "$(journal_value | wc -c)" -eq 129
trace_mark
velmosvc -remove
expect_eq "-remove after a crash" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
check "-remove gave every thread all processors back" all_restored
check "-remove says how many it restored" \
  trace_has " Restored 2 of 2 threads left pinned by an earlier run to the masks they had before"
check "-remove deleted the journal's key" journal_gone

# --- 3: start/stop cycles with stops at random moments -------------------
velmosvc -install
set_rate 200
failed_transitions=0
left_pinned=0
for i in $(seq 1 30); do
  trace_mark
  "$WINE" sc start velmosvc >/dev/null 2>&1
  wait_until 20 service_is velmosvc RUNNING || { failed_transitions=$((failed_transitions + 1)); echo "    $i: no start"; continue; }
  # Some whole cycles, then a moment within the next one.
  wait_until 30 managing_at_least $((RANDOM % 3 + 1)) || echo "    $i: no cycle"
  sleep "0.$((RANDOM % 10))"
  "$WINE" sc stop velmosvc >/dev/null 2>&1
  wait_until 30 service_is velmosvc STOPPED || { failed_transitions=$((failed_transitions + 1)); echo "    $i: no stop"; }
  all_restored || { left_pinned=$((left_pinned + 1)); echo "    $i: pinned after the stop"; }
done
expect_eq "30 start/stop cycles: no failed or hung transition" 0 "$failed_transitions"
expect_eq "30 start/stop cycles: nothing left pinned after any stop" 0 "$left_pinned"
velmosvc -remove
