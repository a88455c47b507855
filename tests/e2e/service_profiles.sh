#!/usr/bin/env bash
# Per-program profiles under Wine, as /proc shows two programs' threads: each
# program's busiest threads on its profile's processor; a profile removed
# with -remove-profile lets its threads go in the cycle that reads the
# change; the stop releases all. -config, -status and -status -json show
# the profiles; bad names and unknown profiles are refused.
source "$(dirname "$0")/lib/velmosvc.bash"

service_e2e_start service-profiles

# on_cpu PID CPU: the busy threads of a program that Linux shows on that
# processor alone.
on_cpu() { proc_threads "$1" | awk -v cpu="$2" '$3 == cpu && $4 ~ /^busy-/ { print $1 }'; }
count_on_is() { [[ $(on_cpu "$1" "$2" | wc -l) -eq $3 ]]; }

needs_two_processors

velmosvc -install
store_pinning_settings 200
# The main settings govern neither program: what a profile lets go is free.
velmosvc -set Inclusions nothing-else.exe
for value in "Inclusions workload.exe" "PriotizedAffinity 1" "ThreadCount 2"; do
  read -r name data <<<"$value"
  velmosvc -set "Profiles\\Game\\$name" "$data"
done
expect_eq "-set of a profile's value" "Stored Profiles\\Game\\ThreadCount = 2 (REG_DWORD).:0" "$(svc_body):$svc_rc"
for value in "Inclusions encoder.exe" "PriotizedAffinity 2" "ThreadCount 2" "KeepOthersOff 0"; do
  read -r name data <<<"$value"
  velmosvc -set "Profiles\\Encoder\\$name" "$data"
done

velmosvc -set 'Profiles\Bad\Name\ThreadCount' 2
expect_eq "a profile name with a backslash is refused" \
  'Refused the profile name "Bad\Name": a profile'"'"'s name has no backslash and no control characters. Nothing was stored.:87' \
  "$(svc_body):$svc_rc"
velmosvc -set 'Profiles\Game\Priority' 2
check "an unknown value of a profile is refused" grep -qF "Unknown setting Priority of a profile;" <<<"$svc_out"
velmosvc -set 'Profiles\Game\PriotizedAffinity' 0
expect_eq "an empty mask is refused" 87 "$svc_rc"
velmosvc -set 'Profiles\Game\Inclusions' ';'
expect_eq "an inclusion list without a pattern is refused" \
  "Refused Profiles\Game\Inclusions ;: the inclusion list holds no pattern: the profile would match no program. Nothing was stored.:87" \
  "$(svc_body):$svc_rc"
velmosvc -config
expect_eq "-config lists the profiles in their order" "Encoder Game" \
  "$(grep -E '^Profiles\\[^\\]+\\Inclusions ' <<<"$svc_out" | cut -d'\' -f2 | paste -sd' ')"
check "... with what each stores" grep -qxF '  stored:    "encoder.exe"' <<<"$svc_out"

start_workload 2 1 600 || { not_ok "first program started"; exit 1; }
game_pid=$workload_pid
cp "$VELMO_BIN/workload.exe" "$WINEPREFIX/drive_c/encoder.exe"
workload_exe=$WINEPREFIX/drive_c/encoder.exe start_workload 2 1 600 || { not_ok "second program started"; exit 1; }
encoder_pid=$workload_pid

trace_mark
"$WINE" net start velmosvc >/dev/null 2>&1
check "the game's two busy threads on processor 0" wait_until 60 count_on_is "$game_pid" 0 2
check "the encoder's two busy threads on processor 1" wait_until 60 count_on_is "$encoder_pid" 1 2
check "the trace counts each profile's threads" \
  wait_until 30 trace_has_re '^ Profile Encoder: managing 2 threads \(of [0-9]+ in 1 processes\)$'

# status_has_re RE: a line of -status matches RE (asked again until it does:
# on a crowded machine a busy thread may miss a cycle and be let go for it).
status_has_re() { velmosvc -status && grep -qE -- "$1" <<<"$svc_out"; }
check "-status shows each profile's settings" \
  wait_until 30 status_has_re '^Profile Game: workload\.exe, up to 2 threads on 0000000000000001'
check "... and its part of the cycle" \
  wait_until 30 status_has_re '^Profile Encoder: 2 threads pinned of [0-9]+ sampled in 1 processes'
check "... and each pinned thread's profile" wait_until 30 status_has_re '^encoder\.exe +[0-9]+ +[0-9]+ +[0-9.]+%  Encoder$'
# json_profiles_are LIST: -status -json names these profiles of the pinned
# threads (on a crowded machine a thread may miss a cycle: asked again).
json_profiles_are() {
  velmosvc -status -json && [[ $(json_field '" ".join(sorted(t.get("profile", "") for t in d["pinned"]))') == "$1" ]]
}
check "-status -json: the pinned threads' profiles" wait_until 30 json_profiles_are "Encoder Encoder Game Game"

trace_mark
velmosvc -remove-profile Encoder
expect_eq "-remove-profile" "Removed profile Encoder; a running service lets its threads go within two refresh periods.:0" \
  "$(svc_body):$svc_rc"
check "the encoder's threads are let go" wait_until 60 all_restored "$encoder_pid"
check "the game's stay on processor 0" wait_until 30 count_on_is "$game_pid" 0 2
check "the trace says what changed" wait_until 20 trace_has " Settings changed: profile Encoder removed"
# Read at the start of a cycle, the change lets them go in that cycle: its
# summary counts at most the game's two.
managed_after_removal_at_most() {
  local n
  n=$(trace_lines | sed -n '/^ Settings changed: profile Encoder removed$/,$p' | grep -m1 '^ Managing ' |
    sed -n 's/^ Managing \([0-9]*\) threads.*/\1/p')
  [[ -n $n ]] && ((n <= $1))
}
check "... in the cycle that read it" wait_until 20 managed_after_removal_at_most 2

velmosvc -remove-profile Encoder
expect_eq "removing it again: no such profile" 2 "$svc_rc"
check "... and the remaining ones are named" grep -qF "There is no profile Encoder; the profiles are Game." <<<"$svc_out"

"$WINE" net stop velmosvc >/dev/null 2>&1
check "nothing of the game is pinned after the stop" wait_until 30 all_restored "$game_pid"
check "nor of the encoder" all_restored "$encoder_pid"
velmosvc -remove
