#!/usr/bin/env bash
# Nothing stays pinned when the service process dies: a service killed hard
# leaves its pinned threads pinned (that is what the journal is for), the
# next start gives them the full mask back before its first cycle, and so
# does -remove. Then start/stop cycles with stops at random moments leave
# nothing pinned and no transition failed or hung.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start service-crash

settings_key='HKLM\Software\Velmorin'
pinned_count() { proc_threads "$workload_pid" | awk '$3 == "0"' | wc -l; }
pinned_count_is() { [[ $(pinned_count) -eq $1 ]]; }
managing_lines() { trace_lines | grep -cE '^ Managing [0-9]+ threads \(of [0-9]+ in [0-9]+ processes\) \.\.\.$'; }
managing_at_least() { (($(managing_lines) >= $1)); }

service_pid() { prefix_pid 'velmosvc\.exe'; }
service_gone() { ! service_pid >/dev/null; }
# kill_service: ends the service's process the hard way, as a crash would.
kill_service() {
  local pid
  pid=$(service_pid) || return 1
  kill -9 "$pid" && wait_until 20 service_gone
}
# journal_value: the journal's bytes in hexadecimal, as reg prints them.
journal_value() {
  "$WINE" reg query 'HKLM\System\CurrentControlSet\Services\velmosvc\PinJournal' /v PinnedThreads 2>/dev/null |
    tr -d '\r' | sed -n 's/^ *PinnedThreads *REG_BINARY *//p' | grep .
}
journal_gone() { ! journal_value >/dev/null; }
set_rate() { "$WINE" reg add "$settings_key" /v RefreshRate /t REG_DWORD /d "$1" /f >/dev/null; }

velmosvc -install
expect_eq "install" "velmosvc is installed.:0" "$(svc_body):$svc_rc"
store_pinning_settings 200
start_workload 3 2 900 || { not_ok "workload started"; exit 1; }

# --- 1: killed, then started again --------------------------------------
"$WINE" net start velmosvc >/dev/null 2>&1
check "two busy threads pinned" wait_until 30 pinned_count_is 2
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
  wait_until 30 trace_has " Restored the full mask to 2 of 2 threads left pinned by an earlier run"
check "every thread has all processors again before the first cycle pins" all_restored
check "the replay comes before the engine's first line" \
  test "$(trace_lines | grep -nE '^ (Restored the full mask|Refresh rate is)' | cut -d: -f2 | head -n1)" == \
  " Restored the full mask to 2 of 2 threads left pinned by an earlier run"
check "the restarted service pins again" wait_until 40 pinned_count_is 2

# --- 2: killed, then removed ---------------------------------------------
check "the service process is killed again" kill_service
expect_eq "two threads left pinned" 2 "$(pinned_count)"
check "the journal holds two threads (16 bytes each)" test "$(journal_value | wc -c)" -eq 65
trace_mark
velmosvc -remove
expect_eq "-remove after a crash" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
check "-remove gave every thread all processors back" all_restored
check "-remove says how many it restored" \
  trace_has " Restored the full mask to 2 of 2 threads left pinned by an earlier run"
check "-remove deleted the journal's key" journal_gone

# --- 2b: journals not of its form, and a stop during a long replay ------
velmosvc -install
set_rate 200
"$WINE" net start velmosvc >/dev/null 2>&1
check "pinned again for a journal of two" wait_until 40 pinned_count_is 2
check "killed with two threads journaled" kill_service
two=$(journal_value)
check "the journal of two read back" test "${#two}" -eq 64
# set_journal HEX: the journal's value, as someone else might have written it.
set_journal() {
  "$WINE" reg add 'HKLM\System\CurrentControlSet\Services\velmosvc\PinJournal' /v PinnedThreads /t REG_BINARY \
    /d "$1" /f >/dev/null 2>&1
}
# A refresh period of a minute: no cycle of the engine touches the threads
# while the replay's result is looked at.
set_rate 60000
set_journal "${two}0102030405"
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "trailing bytes: the journal is skipped with a line" \
  wait_until 30 trace_has "Journal of pinned threads: 5 bytes after the last whole record, skipped"
expect_eq "... and none of its whole records is restored" 2 "$(pinned_count)"
check "... and it is gone" wait_until 30 journal_gone
"$WINE" net stop velmosvc >/dev/null 2>&1

# 64 KiB: the two records 2,048 times over, each a real restore. The stop is
# asked for the moment the service runs, so it comes during the replay or
# right after it; either way it must not wait for the journal, and nothing
# the replay did not reach may be lost.
journal_reg=$WINEPREFIX/drive_c/journal.reg
python3 - "$two" "$journal_reg" <<'PY'
import sys
data = bytes.fromhex(sys.argv[1]) * 2048
hexed = ",".join("%02x" % b for b in data)
lines = [hexed[i:i + 75] for i in range(0, len(hexed), 75)]
with open(sys.argv[2], "w", newline="\r\n") as f:
    f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\velmosvc\\PinJournal]\n")
    f.write('"PinnedThreads"=hex:' + "\\\n  ".join(lines) + "\n")
PY
"$WINE" reg import 'C:\journal.reg' >/dev/null 2>&1
check "the journal holds 64 KiB" test "$(journal_value | tr -d '\n' | wc -c)" -eq $((65536 * 2))
trace_mark
stopped=$("$WINE" "$VELMO_BIN/stop_timer.exe" velmosvc -start 2>/dev/null | tr -d '\r')
echo "# $stopped; the replay: $(trace_lines | grep -E '^ (Replay stopped|Restored the full mask)')"
check "a stop asked for during a 64 KiB replay ends the service within 2 s" \
  test "$(sed -n 's/^stopped in \([0-9]*\) ms$/\1/p' <<<"$stopped")" -le 2000
cut_short=$(trace_lines | sed -n 's/^ Replay stopped by the service.s stop: .*, \([0-9]*\) not reached$/\1/p')
if [[ -n $cut_short ]]; then
  expect_eq "the records the replay did not reach stay in the journal" $((cut_short * 32)) \
    "$(journal_value | tr -d '\n' | wc -c)"
else
  check "the replay ended before the stop and said so" \
    trace_has " Restored the full mask to 4096 of 4096 threads left pinned by an earlier run"
  check "the whole journal was replayed: it is gone" journal_gone
fi
velmosvc -remove
expect_eq "-remove after the long journal" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
check "nothing is left pinned after -remove" all_restored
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
