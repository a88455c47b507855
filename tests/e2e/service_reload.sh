#!/usr/bin/env bash
# Settings changed while the service runs (velmosvc -set and reg add), as
# /proc shows the workload's threads: a new mask moves them, a lower count
# releases one, patterns that no longer match release all, an unusable mask
# leaves them where they were; a burst of changes leaves the service up with
# the last value, and nothing pinned after the stop. -status says when the
# settings in effect were read, and which stored values are not in effect.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start service-reload

key='HKLM\Software\Velmorin'
# on_cpu CPU: the workload's threads that Linux shows on that processor alone.
on_cpu() { proc_threads "$workload_pid" | awk -v cpu="$1" '$3 == cpu { print $1 }'; }
count_on_is() { [[ $(on_cpu "$1" | wc -l) -eq $2 ]]; }
# status_has TEXT: a line of -status holds TEXT (the status follows a change
# at the end of the cycle that took it).
status_has() { velmosvc -status && grep -qF -- "$1" <<<"$svc_out"; }
status_lacks() { velmosvc -status && ! grep -qF -- "$1" <<<"$svc_out"; }

needs_two_processors

velmosvc -install
store_pinning_settings 200
start_workload 2 2 600 || { not_ok "workload started"; exit 1; }
trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "two busy threads pinned to processor 0" wait_until 60 count_on_is 0 2
velmosvc -status
check "-status says the settings in effect were read at the start" \
  grep -qE '^Settings in effect since: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC \(read at the start\)$' <<<"$svc_out"
check "... and nothing about stored settings not in effect" status_lacks "The stored settings differ"

velmosvc -set PriotizedAffinity 2
expect_eq "-set of the mask while running" "Stored PriotizedAffinity = 0x0000000000000002 (REG_QWORD).:0" \
  "$(svc_body):$svc_rc"
check "the pinned threads move to processor 1" wait_until 60 count_on_is 1 2
check "none is left on processor 0" count_on_is 0 0
check "the trace says what changed" \
  wait_until 20 trace_has " Settings changed: PriotizedAffinity 0000000000000001 -> 0000000000000002"
velmosvc -status
check "-status shows the mask in effect" grep -qF "Prioritized processors: 0000000000000002" <<<"$svc_out"
check "-status says the settings in effect were read at a reload" \
  grep -qE '^Settings in effect since: .* UTC \(read at a reload\)$' <<<"$svc_out"

velmosvc -set ThreadCount 1
check "a count of 1 releases one" wait_until 60 count_on_is 1 1
check "the trace says so" wait_until 20 trace_has " Settings changed: ThreadCount 2 -> 1"

"$WINE" reg add "$key" /v PriotizedAffinity /t REG_QWORD /d 0x8000000000000000 /f >/dev/null
check "an unusable mask is told" wait_until 30 trace_has_re \
  '^ ! WARNING: The changed settings cannot be used; the ones in force stay$'
check "the pinned thread stays where it was" count_on_is 1 1
check "-status says the stored settings differ from those in effect, which stay" wait_until 30 status_has \
  "The stored settings differ from those in effect: a change could not be used, so the settings in effect stay."
check "... names the value in effect and the one stored" \
  grep -qxF "  In effect -> stored: PriotizedAffinity 0000000000000002 -> 8000000000000000" <<<"$svc_out"
check "... and says why" grep -qE '^  Reason: Prioritized affinity 8000000000000000 names no processor' <<<"$svc_out"
velmosvc -status
check "-status still shows the mask in force" grep -qF "Prioritized processors: 0000000000000002" <<<"$svc_out"
velmosvc -status -json
expect_eq "-status -json: the unused change's stored mask, the mask in effect" "8000000000000000 0000000000000002" \
  "$(json_field 'd["unusedChange"]["stored"]["prioritizedAffinity"], d["settings"]["prioritizedAffinity"]')"
"$WINE" reg add "$key" /v PriotizedAffinity /t REG_QWORD /d 0x2 /f >/dev/null
check "once the mask in effect is stored again, -status no longer says they differ" \
  wait_until 30 status_lacks "The stored settings differ"

velmosvc -set Inclusions nothing-matches.exe
check "patterns that no longer match release every thread" wait_until 60 all_restored
check "the trace says so" wait_until 20 trace_has \
  ' Settings changed: Inclusions "workload.exe" -> "nothing-matches.exe"'

# A burst: 50 changes of the count within about 5 s, the last one 2.
velmosvc -set Inclusions workload.exe
for i in $(seq 1 49); do "$WINE" reg add "$key" /v ThreadCount /t REG_DWORD /d $((i % 3 + 1)) /f >/dev/null; done
"$WINE" reg add "$key" /v ThreadCount /t REG_DWORD /d 2 /f >/dev/null
expect_eq "the service is up after the burst" 4 "$(scm_state velmosvc)"
check "the last value is in effect: two threads on processor 1" wait_until 60 count_on_is 1 2
velmosvc -status
check "-status shows the last count" grep -qF "Threads pinned at most: 2" <<<"$svc_out"

"$WINE" net stop velmosvc >/dev/null 2>&1
check "nothing is pinned after the stop" wait_until 30 all_restored
velmosvc -remove
