#!/usr/bin/env bash
# What the service says it does is what it does: -status lists exactly the
# threads that /proc shows on the prioritized processors, -status -json
# parses, -explain pins the busy threads on paper while no mask changes, ends
# on Ctrl+C and is refused while the service runs, and the status pipe takes
# no writes and stays flat under a thousand readers that leave or write
# garbage.
source "$(dirname "$0")/lib/velmosvc.bash"
source "$(dirname "$0")/lib/process.bash"

service_e2e_start service-status

settings_key='HKLM\Software\Velmorin'
probe() { "$WINE" "$VELMO_BIN/status_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
# Windows thread ids of the workload's threads whose processors are "$1".
windows_tids_on() { proc_threads "$workload_pid" | awk -v cpus="$1" '$3 == cpus { sub(/^[a-z]+-/, "", $4); print $4 }' | sort -n; }
pinned_count_is() { [[ $(windows_tids_on 0 | grep -c .) -eq $1 ]]; }
# The rows of -status's table: "name pid tid usage".
status_rows() { svc_body | awk '/^Process +PID +TID +Usage$/ { table = 1; next } table && NF == 4'; }
json_parses() { python3 -m json.tool <<<"$svc_out" >/dev/null; }
# usage_of PID: open file descriptors and resident kilobytes of a Linux
# process. Wine keeps a handle's object in the wineserver and the unix end
# of a pipe or file in the process that holds it: a leaked handle shows in
# the descriptors of one or the other.
usage_of() { echo "$(ls "/proc/$1/fd" | wc -l) $(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status")"; }

velmosvc -install
velmosvc -status
expect_eq "-status of an installed service that is not started" "Service: stopped:1062" "$(svc_body | head -n1):$svc_rc"
velmosvc -status -json
check "-status -json parses while the service is stopped" json_parses
expect_eq "... and says it is stopped" "stopped 1062" "$(json_field 'd["service"], d["error"]')"

"$WINE" reg add "$settings_key" /v EnableDLM /t REG_DWORD /d 1 /f >/dev/null
"$WINE" reg add "$settings_key" /v ThreadCount /t REG_DWORD /d 2 /f >/dev/null
"$WINE" reg add "$settings_key" /v PriotizedAffinity /t REG_QWORD /d 0x1 /f >/dev/null
"$WINE" reg add "$settings_key" /v Inclusions /t REG_SZ /d "workload.exe" /f >/dev/null
"$WINE" reg add "$settings_key" /v RefreshRate /t REG_DWORD /d 200 /f >/dev/null
start_workload 2 2 900 || { not_ok "workload started"; exit 1; }
busy=$(proc_threads "$workload_pid" | awk '$4 ~ /^busy-/ { sub(/^busy-/, "", $4); print $4 }' | sort -n)

# --- -explain: the busy threads on paper, no mask changed ---------------------
# The workload's threads are read from /proc while both runs below go on:
# the long one is ended only once they were read often enough, however
# slowly the machine lets the reading go.
masks=$WINEPREFIX/masks.txt
(while :; do proc_threads "$workload_pid"; sleep 0.05; done) >"$masks" &
sampler=$!
velmosvc -explain 5
expect_eq "-explain 5 ends by itself with exit code 0" 0 "$svc_rc"
check "-explain says it changed nothing" grep -qx 'Done; nothing was changed.' <<<"$svc_out"
# A busy thread that a crowded machine did not run for a whole period has no
# use in it: that cycle would release it and the next pin it again, so each
# thread counts once.
would_pin=$(awk '$1 == "pin" && $2 == "workload.exe" { print $4 }' <<<"$svc_out" | sort -nu)
expect_eq "-explain would pin exactly the busy threads" "$busy" "$would_pin"
[[ $would_pin == "$busy" ]] || sed 's/^/#   /' <<<"$svc_out"

# Ctrl+C: Wine hands a SIGINT to the console program as CTRL_C_EVENT.
explain_out=$WINEPREFIX/explain.txt
"$WINE" "$VELMO_BIN/velmosvc.exe" -explain 600 >"$explain_out" 2>&1 &
explain_job=$!
check "a long -explain runs its cycles" wait_until 60 grep -q '^Cycle 2,' "$explain_out"
check "-explain's run was sampled from /proc" wait_until 60 eval 'test "$(wc -l <"$masks")" -gt 20'
kill -INT "$(prefix_pid 'velmosvc\.exe')"
check "Ctrl+C ends it at once" wait_until 30 ended "$explain_job"
wait "$explain_job"
expect_eq "... cleanly, with exit code 0" "0:Done; nothing was changed." "$?:$(tr -d '\r' <"$explain_out" | tail -n1)"
kill "$sampler"
wait "$sampler" 2>/dev/null
expect_eq "no thread of the workload had its mask changed during -explain" "" \
  "$(awk -v full="$(all_cpus)" '$3 != full' "$masks" | head -n3)"

# --- a program that took the pipe's name before the service ------------------
squat_out=$WINEPREFIX/squat.txt
"$WINE" "$VELMO_BIN/status_probe.exe" squat >"$squat_out" 2>&1 &
squatter=$!
wine_env_track "$squatter"
check "another program holds the status pipe's name" wait_until 60 grep -q '^holding' "$squat_out"
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "the service says once that it could not make its pipe" \
  wait_until 30 trace_has "Status pipe: trying again every 1000 ms until the service stops"
velmosvc -status
expect_eq "-status says the pipe is another program's" \
  "The status pipe is not served by the service; its answer is ignored (error 5).:5" "$(svc_body | sed -n 2p):$svc_rc"
kill "$(prefix_pid 'status_probe\.exe')"
check "the squatter is gone" wait_until 30 ended "$squatter"
check "the service makes its pipe once the name is free" \
  wait_until 30 trace_has "Status pipe made: it is served from now on"
expect_eq "the reason was said once while it tried again" 1 "$(trace_lines | grep -c '^ERROR Status pipe not created: ')"

# --- -status of the running service ----------------------------------------
check "the busy threads are pinned" wait_until 30 pinned_count_is 2
velmosvc -status
expect_eq "-status exits 0 while the service runs" 0 "$svc_rc"
expect_eq "-status lists exactly the threads /proc shows on the prioritized processor" "$(windows_tids_on 0)" \
  "$(status_rows | awk '{ print $3 }' | sort -n)"
expect_eq "... which are the busy ones" "$busy" "$(status_rows | awk '{ print $3 }' | sort -n)"
check "-status says what the prioritized processor is in -topology's words" \
  grep -qx 'The prioritized processors are 1 logical processor: 1 core.' <<<"$svc_out"
expect_eq "... each named after the workload" "workload.exe workload.exe" "$(status_rows | awk '{ print $1 }' | paste -sd' ')"
velmosvc -status -json
check "-status -json parses" json_parses
expect_eq "-status -json gives the same threads" "$busy" \
  "$(json_field '"\n".join(str(t["threadId"]) for t in sorted(d["pinned"], key=lambda t: t["threadId"]))')"
expect_eq "-status -json: state, error and the settings in effect" "running 0 True 2 0000000000000001 workload.exe" \
  "$(json_field 'd["service"], d["error"], d["settings"]["enableDLM"], d["settings"]["threadCount"], d["settings"]["prioritizedAffinity"], d["settings"]["inclusions"]')"

velmosvc -explain 2
expect_eq "-explain is refused while the service runs" \
  "velmosvc is running: stop it before -explain, or two engines would fight over the same threads.:1056" \
  "$(svc_body):$svc_rc"

# --- the pipe under rude readers --------------------------------------------
service_pid=$(prefix_pid 'velmosvc\.exe')
server_pid=$(prefix_pid wineserver)
cycles_now() { velmosvc -status -json; json_field 'd["cycles"]'; }
cycles_past() { (($(cycles_now) >= $1)); }
# mark_cycles: the time and the cycle count, each read the same way, so that
# the time -status takes cancels out of a period.
mark_cycles() { mark_ms=$(date +%s%3N) && mark_count=$(cycles_now); }
period_since() { # START_MS START_COUNT
  mark_cycles
  echo $(((mark_ms - $1) / (mark_count - $2)))
}
# The engine's cycle period while nobody reads, over 20 cycles or more.
mark_cycles
wait_until 60 cycles_past $((mark_count + 20))
idle_period=$(period_since "$mark_ms" "$mark_count")

probe connect 50 >/dev/null # the first connections may allocate for good
read -r service_fds_before service_kb_before <<<"$(usage_of "$service_pid")"
read -r server_fds_before server_kb_before <<<"$(usage_of "$server_pid")"
mark_cycles
start_ms=$mark_ms start_count=$mark_count
expect_eq "1,000 readers that connect and leave at once are all let in" "connections failed 0" "$(probe connect 1000)"
expect_eq "1,000 readers that try to write garbage: no write taken" "opened 1000 writes accepted 0" "$(probe garbage 1000)"
busy_period=$(period_since "$start_ms" "$start_count")
read -r service_fds_after service_kb_after <<<"$(usage_of "$service_pid")"
# For the record, not a check: timings on a shared machine prove nothing.
echo "# engine cycle period: $idle_period ms while nobody reads, $busy_period ms under the 2,000 readers"
read -r server_fds_after server_kb_after <<<"$(usage_of "$server_pid")"
echo "# service: $service_fds_before fds $service_kb_before kB, then $service_fds_after fds $service_kb_after kB"
echo "# wineserver: $server_fds_before fds $server_kb_before kB, then $server_fds_after fds $server_kb_after kB"
check "the service's descriptors stay flat" test "$service_fds_after" -le $((service_fds_before + 4))
check "the wineserver's descriptors stay flat" test "$server_fds_after" -le $((server_fds_before + 4))
check "the service's memory stays flat" test "$service_kb_after" -le $((service_kb_before + 2048))
check "the wineserver's memory stays flat" test "$server_kb_after" -le $((server_kb_before + 2048))
velmosvc -status
expect_eq "the service still answers, and still pins the busy threads" "0 $busy" \
  "$svc_rc $(status_rows | awk '{ print $3 }' | sort -n)"

"$WINE" net stop velmosvc >/dev/null 2>&1
check "all threads restored at the stop" wait_until 30 all_restored
velmosvc -status
expect_eq "-status after the stop" "Service: stopped:1062" "$(svc_body | head -n1):$svc_rc"
velmosvc -status -json
expect_eq "-status -json after the stop" "stopped 1062" "$(json_field 'd["service"], d["error"]')"
velmosvc -remove
velmosvc -status
expect_eq "-status once the service is removed" "Service: not installed:1060" "$(svc_body | head -n1):$svc_rc"
