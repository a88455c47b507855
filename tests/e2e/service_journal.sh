#!/usr/bin/env bash
# What a start makes of a journal of pinned threads that is not as the
# service writes it, and of one so long that its replay must give way to a
# stop: a journal with bytes after its last whole record is skipped whole
# (none of its threads restored); a stop asked for during the replay of a
# 64 KiB journal ends the service within 2 s, and what the replay did not
# reach stays in the journal for the next start or -remove.
source "$(dirname "$0")/lib/journal.bash"

service_e2e_start service-journal

# --- a journal as a killed run leaves it ---------------------------------
install_and_pin
check "killed with two threads journaled" kill_service
two=$(journal_value)
check "the journal of two read back" test "${#two}" -eq 128
# What the registry held, when it was not that.
[[ ${#two} -eq 128 ]] || "$WINE" reg query "$journal_key" 2>&1 | tr -d '\r' | sed 's/^/#   /' | head -n 8
# set_journal HEX: the journal's value, as someone else might have written it.
set_journal() { "$WINE" reg add "$journal_key" /v PinnedThreadMasks /t REG_BINARY /d "$1" /f >/dev/null 2>&1; }
# A refresh period of a minute: no cycle of the engine touches the threads
# while the replay's result is looked at.
set_rate 60000

# --- a stop during the replay of 64 KiB -----------------------------------
# The two records 1,024 times over, each a real restore, written into the
# key the killed run made: the service keeps what it did not reach only in a
# key of its own kind (one that does not outlive a reboot), and the
# registry tool makes keys of the other kind. The stop is asked for the
# moment the service runs, so it comes during the replay or right after it;
# either way it must not wait for the journal, and nothing the replay did
# not reach may be lost.
journal_reg=$WINEPREFIX/drive_c/journal.reg
python3 - "$two" "$journal_reg" <<'PY'
import sys
data = bytes.fromhex(sys.argv[1]) * 1024
hexed = ",".join("%02x" % b for b in data)
lines = [hexed[i:i + 75] for i in range(0, len(hexed), 75)]
with open(sys.argv[2], "w", newline="\r\n") as f:
    f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\velmosvc\\PinJournal]\n")
    f.write('"PinnedThreadMasks"=hex:' + "\\\n  ".join(lines) + "\n")
PY
"$WINE" reg import 'C:\journal.reg' >/dev/null 2>&1
check "the journal holds 64 KiB" test "$(journal_value | tr -d '\n' | wc -c)" -eq $((65536 * 2))
trace_mark
stopped=$("$WINE" "$VELMO_BIN/stop_timer.exe" velmosvc -start 2>/dev/null | tr -d '\r')
echo "# $stopped; the replay: $(trace_lines | grep -E '^ (Replay stopped|Restored [0-9])')"
check "a stop asked for during a 64 KiB replay ends the service within 2 s" \
  test "$(sed -n 's/^stopped in \([0-9]*\) ms$/\1/p' <<<"$stopped")" -le 2000
cut_short=$(trace_lines | sed -n 's/^ Replay stopped by the service.s stop: .*, \([0-9]*\) not reached$/\1/p')
if [[ -n $cut_short ]]; then
  expect_eq "the records the replay did not reach stay in the journal" $((cut_short * 64)) \
    "$(journal_value | tr -d '\n' | wc -c)"
else
  check "the replay ended before the stop and said so" \
    trace_has " Restored 2048 of 2048 threads left pinned by an earlier run to the masks they had before"
  check "the whole journal was replayed: it is gone" journal_gone
fi
velmosvc -remove
expect_eq "-remove after the long journal" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
check "nothing is left pinned after -remove" all_restored
check "-remove deleted the journal's key" journal_gone
kill "$workload_pid" 2>/dev/null

# --- bytes after the last whole record ------------------------------------
install_and_pin
check "killed again with two threads journaled" kill_service
two=$(journal_value)
set_rate 60000
set_journal "${two}0102030405"
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "trailing bytes: the journal is skipped with a line" \
  wait_until 30 trace_has "Journal of pinned threads: 5 bytes after the last whole record, skipped"
expect_eq "... and none of its whole records is restored" 2 "$(pinned_count)"
check "... and it is gone" wait_until 30 journal_gone
"$WINE" net stop velmosvc >/dev/null 2>&1
# The whole records alone, for -remove to replay.
set_journal "$two"
velmosvc -remove
expect_eq "-remove after the skipped journal" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
check "... gave the threads their masks back" all_restored
check "... and deleted the journal's key" journal_gone
