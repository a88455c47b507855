#!/usr/bin/env bash
# The installed velmosvc's log file: made under ProgramData once the SCM
# starts the service (not by the console switches) and refused when its
# folder or the file is a link, the trace's lines in it with their time stamps, and at a
# small cap under a busy workload the one earlier file beside it.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start lg-service-log

settings_key='HKLM\Software\Velmorin'
log_dir=$WINEPREFIX/drive_c/ProgramData/Velmorin
log=$log_dir/velmosvc.log
old_log=$log_dir/velmosvc.1.log
stamp_re='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '

# log_texts FILE: the lines of a log file without their stamps.
log_texts() { sed -E "s/$stamp_re//" "$1" | tr -d '\r'; }
log_has() { log_texts "$log" | grep -qxF -- "$1"; }
# well_formed FILE: every line begins with a stamp and ends with CR LF.
well_formed() { [[ -s $1 ]] && ! grep -vqE "${stamp_re}.*"$'\r$' "$1"; }
size_of() { stat -c %s "$1"; }
grown_past() { (($(size_of "$log") > $1)); }

velmosvc -install
expect_eq "install" "velmosvc is installed.:0" "$(svc_body):$svc_rc"
velmosvc
expect_eq "from a console without a switch it does not run" 1063 "$svc_rc"
check "the console runs make no log" test ! -e "$log_dir"

store_pinning_settings 100
start_workload 3 1 300 || { not_ok "workload started"; exit 1; }

# start_refusing NAME LINE: starts the service, which refuses its log with
# LINE and runs on without it.
start_refusing() {
  trace_mark
  "$WINE" net start velmosvc >/dev/null 2>&1
  check "$1" wait_until 30 trace_has "$2"
  check "the service runs on without a log" wait_until 30 trace_has " Refresh rate is 100 ms"
}

# --- 1: a folder someone made a link beforehand is refused ---------------
elsewhere=$WINEPREFIX/drive_c/elsewhere
mkdir -p "$elsewhere" && ln -s "$elsewhere" "$log_dir"
# The monitor writes each backslash doubled.
start_refusing "a linked folder is refused with one line" \
  'ERROR Log folder C:\\ProgramData\\Velmorin is a link or no folder; no log file'
check "nothing is written through the link" test -z "$(ls -A "$elsewhere")"
"$WINE" net stop velmosvc >/dev/null 2>&1
expect_eq "net stop without a log" 1 "$(scm_state velmosvc)"
rm "$log_dir"

# --- 1b: a log file someone made a link beforehand is refused -------------
# Wine shows such a link neither by its path nor on the handle as a link:
# only the handle's final path tells where it leads.
victim=$elsewhere/victim.txt
printf 'keep\n' >"$victim"
mkdir -p "$log_dir" && ln -s "$victim" "$log"
start_refusing "a log file that is a link is refused with one line" \
  'ERROR Log file C:\\ProgramData\\Velmorin\\velmosvc.log is a link or has more than one name; no log file'
expect_eq "nothing is written through the link" "keep" "$(cat "$victim")"
"$WINE" net stop velmosvc >/dev/null 2>&1
expect_eq "net stop without a log file" 1 "$(scm_state velmosvc)"
expect_eq "the link is left as it was" "$victim" "$(readlink "$log")"
rm "$log"

# --- 2: the default cap: the trace arrives in the log -------------------
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
expect_eq "the service runs" 4 "$(scm_state velmosvc)"
check "the log exists in ProgramData" wait_until 30 test -s "$log"
check "the engine's cycle lines reach the log" \
  wait_until 30 eval 'log_texts "$log" | grep -qE "^ Managing 2 threads \(of [0-9]+ in [0-9]+ processes\) \.\.\.$"'
for line in "OnStart" "Service Worker Thread" "Service thread starting with refresh rate of 100" \
  " Refresh rate is 100 ms" " Managing up to 2 software threads simultaneously" \
  " Using prioritized affinity of 0000000000000001" " Inclusion pattern: workload.exe"; do
  check "in the log as in the trace: '$line'" eval 'log_has "$line" && trace_has "$line"'
done
check "every line has its stamp and CR LF" well_formed "$log"
size=$(size_of "$log")
check "the log grows with the trace" wait_until 20 grown_past "$size"
"$WINE" net stop velmosvc >/dev/null 2>&1
expect_eq "net stop" 1 "$(scm_state velmosvc)"
check "the engine's last lines reach the log" log_has " Unmanaging all threads"
check "no earlier file below the default cap" test ! -e "$old_log"

# --- 3: a small cap: the file is moved aside -----------------------------
# The run above wrote as much as its time allowed, past the small cap on a
# slow machine, and that file would be the first moved aside: this run
# begins without one, so every file it leaves was written under the cap.
rm "$log"
"$WINE" reg add "$settings_key" /v LogFileMaxBytes /t REG_DWORD /d 4096 /f >/dev/null
"$WINE" net start velmosvc >/dev/null 2>&1
check "at the cap velmosvc.1.log appears" wait_until 60 test -s "$old_log"
check "the earlier file stays within the cap" test "$(size_of "$old_log")" -le 4096
check "the new file stays within the cap" test "$(size_of "$log")" -le 4096
check "the earlier file has whole stamped lines" well_formed "$old_log"
"$WINE" net stop velmosvc >/dev/null 2>&1
expect_eq "net stop with the small cap" 1 "$(scm_state velmosvc)"
check "the current file has whole stamped lines" well_formed "$log"

velmosvc -remove
expect_eq "-remove" "velmosvc is removed.:0" "$(svc_body):$svc_rc"
check "every workload thread has all processors back" all_restored
