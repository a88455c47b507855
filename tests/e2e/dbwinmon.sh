#!/usr/bin/env bash
# The debug-stream monitor captures another process's trace with its pid,
# writes it on one line, and ends when told to.
source "$(dirname "$0")/lib/tap.bash"
trap wine_env_stop EXIT
wine_env_start e2e-dbwinmon

out=$WINEPREFIX/drive_c/trace.txt
err=$WINEPREFIX/monitor.err
wine_run dbwinmon.exe -o 'C:\trace.txt' 2>"$err" &
monitor=$!
check "monitor reports that it is capturing" wait_until 90 grep -q 'dbwinmon: capturing' "$err"

wine_run win_tests.exe --child debugprint-sample
check "message arrives" wait_until 10 grep -q 'sample' "$out"
line=$(grep 'sample' "$out")
expect_eq "text escaped to one line" 'sample trace\\path\r\nnext line\n' "${line#*$'\t'}"
check "sender's pid is a number" grep -qE $'^[0-9]+\tsample' "$out"

timeout "$(scaled 20)" "$WINE" "$VELMO_BIN/dbwinmon.exe" -o 'C:\other.txt' 2>/dev/null
expect_eq "a second monitor is refused" 1 "$?"
wine_run dbwinmon.exe -stop
check "monitor ends when told to stop" wait_until 10 bash -c "! kill -0 $monitor 2>/dev/null"
wait "$monitor"
expect_eq "monitor exit code" 0 "$?"
