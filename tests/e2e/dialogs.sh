#!/usr/bin/env bash
# The settings dialog and the CPU affinity picker under Xvfb, driven by real
# mouse clicks (xdotool), with the settings in the registry of a fresh prefix
# and the stand-in service registered as velmosvc. Screenshots of each state
# go to build/test-artifacts/dialogs/.
set -uo pipefail
source "$(dirname "$0")/lib/display.bash"
source "$(dirname "$0")/lib/registry.bash"
source "$(dirname "$0")/lib/velmosvc.bash"
trap wine_env_stop EXIT

artifacts=$VELMO_ROOT/build/test-artifacts/dialogs
rm -rf "$artifacts"
mkdir -p "$artifacts"
logs=$VELMO_ROOT/build/wine/dialogs-logs
rm -rf "$logs"
mkdir -p "$logs"

wine_env_start dialogs || { not_ok "wine prefix"; exit 1; }
wine_env_display || { not_ok "display"; exit 1; }

key='HKLM\Software\Velmorin'
host() { wine_run dialoghost.exe "$@" 2>/dev/null | tr -d '\r'; }
# dialog_text TITLE ID: the control's text, markup included.
dialog_text() { host text "$@"; }
# click TITLE ID [LEADING]: a real mouse click on a control (or on the link
# that follows LEADING in it).
click() {
  local point=""
  find_point() { point=$(host point "$@") && [[ -n $point ]]; }
  if ! wait_until 10 find_point "$@"; then
    echo "    cannot find control: $*"
    return 1
  fi
  # A click that comes before the window is drawn can be lost.
  if ! wait_until 20 window_drawn "$1"; then
    echo "    \"$1\" was not drawn"
    return 1
  fi
  # shellcheck disable=SC2086
  xdotool mousemove $point click 1
}
text_is() { [[ $(dialog_text "$1" "$2") == "$3" ]]; }
# shot NAME TITLE: a screenshot once the window TITLE is drawn.
shot() { check "screenshot $1 shows \"$2\" drawn" screenshot "$artifacts/$1.png" "$2"; }
# window_shot NAME TITLE: the same, and the window alone in NAME-window.png
# (the user guide's pictures come from these).
window_shot() {
  shot "$1" "$2"
  check "picture $1-window of \"$2\" alone" window_screenshot "$artifacts/$1-window.png" "$2"
}

bin_w=$(windows_path "$VELMO_BIN")

browser_log=$logs/browser.txt
record_browser_pages "$browser_log"
opened_page() { grep -qxF "$1" "$browser_log" 2>/dev/null; }
"$WINE" sc create velmosvc binPath= "\"$bin_w\\standin_service.exe\" run" start= demand >/dev/null 2>&1
check "stand-in service registered as velmosvc" wait_until 10 service_is velmosvc STOPPED

# --- Settings dialog, service stopped, every click a real one -------------
"$WINE" reg delete "$key" /f >/dev/null 2>&1
wine_run dialoghost.exe settings >"$logs/settings.log" 2>&1 &
host_pid=$!
check "settings dialog opens" wait_until 20 has_window Velmorin
check "status link reads START while stopped" wait_until 10 text_is Velmorin 1008 'Service stopped. <a>START</a>'
expect_eq "version link" 'Current version: 0.0.6.8 <a>norwyn.example</a>' "$(dialog_text Velmorin 1006)"
window_shot settings-stopped 'Velmorin'

# With nothing stored the field holds the lower half of the machine's
# processors; the click on CPU 1 below flips it.
half=$(($(nproc --all) / 2))
picked_mask=$((((1 << half) - 1) ^ 2))
# As "reg export" writes a REG_QWORD: its eight bytes, lowest first.
picked_bytes=$(printf '%02x,' $(for ((b = 0; b < 8; b++)); do echo $((picked_mask >> 8 * b & 255)); done))
picked_bytes=${picked_bytes%,}

click Velmorin 1002
check "\"...\" opens the picker" wait_until 10 has_window 'Select CPU affinity'
shot affinity-picker 'Select CPU affinity'
click 'Select CPU affinity' 6001   # CPU 1
click 'Select CPU affinity' 1      # OK
check "picker closes on OK" wait_until 10 bash -c "! xdotool search --name '^Select CPU affinity\$' >/dev/null 2>&1"
check "picked mask shows in the field" wait_until 20 text_is Velmorin 1001 "$(printf '%016x' "$picked_mask")"

click Velmorin 1008 'Service stopped. ' bold
check "START starts the service" wait_until 40 service_is velmosvc RUNNING
service_is velmosvc RUNNING ||
  echo "# after START: the service is $(service_state velmosvc); the link reads \"$(dialog_text Velmorin 1008)\""
expect_eq "START stored the fields first" "hex(b):$picked_bytes" "$(reg_exported "$key" PriotizedAffinity)"
check "status link reads STOP while running" wait_until 10 text_is Velmorin 1008 'Service running. <a>STOP</a>'
window_shot settings-running 'Velmorin'

click Velmorin 1008 'Service running. ' bold
check "STOP stops the service" wait_until 20 service_is velmosvc STOPPED
# What a run that missed it saw, for the log.
service_is velmosvc STOPPED ||
  echo "# after STOP: the service is $(service_state velmosvc); the link reads \"$(dialog_text Velmorin 1008)\""
check "status link reads START again" wait_until 10 text_is Velmorin 1008 'Service stopped. <a>START</a>'

click Velmorin 1006 'Current version: 0.0.6.8 '
check "version link opens the product page" wait_until 20 opened_page https://norwyn.example/portfolio/velmorin

click Velmorin 1016               # NUMA Dissociater
click Velmorin 1                  # OK
check "OK closes the dialog" wait_until 10 bash -c "! kill -0 $host_pid 2>/dev/null"
wait "$host_pid"
expect_eq "OK ends the dialog with IDOK" 1 $?
expect_eq "NUMA fix stored" "dword:00000001" "$(reg_exported "$key" ApplyNUMAFix)"
expect_eq "prioritizer flag stored" "dword:00000000" "$(reg_exported "$key" EnableDLM)"

# --- Update offer ----------------------------------------------------------
wine_run dialoghost.exe settings -update-available >"$logs/update.log" 2>&1 &
host_pid=$!
check "update offer shows in the version link" wait_until 20 \
  text_is Velmorin 1006 'A product update is available! <a>Click here to update now</a>'
check "status polled" wait_until 10 text_is Velmorin 1008 'Service stopped. <a>START</a>'
window_shot settings-update-available 'Velmorin'
: >"$browser_log"
dbwin_start "$logs/trace.txt" || not_ok "debug-stream monitor ($dbwin_error)"
trace_mark
click Velmorin 1006 'A product update is available! '
check "update link leaves the dialog responsive" wait_until 60 text_is Velmorin 1016 \
  'NUMA Dissociater (fixes unknown Windows perf issue)'
expect_eq "update link opens no web page" "" "$(cat "$browser_log")"
check "update link starts the download" wait_until 10 trace_has 'IDC_SYSLINK_VISIT_NORWYN'
check "the download asks the update server" trace_has \
  'DownloadFile URL: https://update.norwyn.example/files/velmorinsetup.exe\n'
check "the unreachable server ends the download" wait_until 60 trace_has 'ERROR downloading file'
dbwin_stop
click Velmorin 2                  # Cancel
check "Cancel closes the dialog" wait_until 10 bash -c "! kill -0 $host_pid 2>/dev/null"

# --- Picker on its own: the save question and the empty selection ---------
wine_run dialoghost.exe affinity 1 >"$logs/affinity-save.log" 2>&1 &
host_pid=$!
check "picker opens" wait_until 20 has_window 'Select CPU affinity'
click 'Select CPU affinity' 6001  # CPU 1
click 'Select CPU affinity' 2     # Cancel
check "closing after a click asks to save" wait_until 10 text_is Velmorin 65535 'Save changes?'
shot affinity-save-changes 'Velmorin'
click Velmorin 6                  # Yes
check "Yes confirms the selection" wait_until 10 bash -c "! kill -0 $host_pid 2>/dev/null"
expect_eq "picker result after Yes" "result 1 mask 0000000000000003" "$(tr -d '\r' <"$logs/affinity-save.log")"

wine_run dialoghost.exe affinity 0 >"$logs/affinity-empty.log" 2>&1 &
host_pid=$!
check "picker opens with nothing ticked" wait_until 20 has_window 'Select CPU affinity'
click 'Select CPU affinity' 1     # OK
check "an empty selection is refused" \
  wait_until 10 text_is Velmorin 65535 'ERROR: You must choose at least one CPU!'
shot affinity-empty-selection 'Velmorin'
click Velmorin 1                  # the error box's OK
check "the picker stays open" wait_until 10 bash -c "! xdotool search --name '^Velmorin\$' >/dev/null 2>&1"
has_window 'Select CPU affinity' && ok "picker still open after the error" || not_ok "picker still open after the error"
click 'Select CPU affinity' 2     # Cancel, nothing clicked: no question
check "Cancel before any click ends at once" wait_until 10 bash -c "! kill -0 $host_pid 2>/dev/null"
expect_eq "picker result after Cancel" "result 0 mask 0000000000000000" "$(tr -d '\r' <"$logs/affinity-empty.log")"

# --- Picker on simulated chips: a preset chosen with the mouse ------------
# choose_line TITLE ID INDEX: a real click opens the drop-down list ID, a
# second one chooses its line INDEX.
choose_line() {
  local point=""
  click "$1" "$2" || return 1
  find_line() { point=$(host line "$@") && [[ -n $point ]]; }
  if ! wait_until 10 find_line "$@"; then
    echo "    the list of $2 did not open"
    return 1
  fi
  # shellcheck disable=SC2086
  xdotool mousemove $point click 1
}
# chip|picture|line|preset|mask|words: the masks and words are those of the
# chips' layouts (processors 0-15 are the stacked-cache die, or the
# performance cores).
for machine in \
  'dual-die, 96 MB stacked cache|affinity-dual-die|1|Largest cache|000000000000ffff|You ticked 16 logical processors: 8 cores, both threads of each, all on the 96 MB cache.' \
  'hybrid 8P+16E|affinity-hybrid|1|Fastest cores|000000000000ffff|You ticked 16 logical processors: 8 cores of the fastest class, both threads of each.'; do
  IFS='|' read -r chip name line preset mask words <<<"$machine"
  wine_run dialoghost.exe affinity 80000001 "$chip" >"$logs/$name.log" 2>&1 &
  host_pid=$!
  check "picker opens on the $chip chip" wait_until 60 has_window 'Select CPU affinity'
  check "... with no preset chosen" wait_until 10 text_is 'Select CPU affinity' 1022 '(ticked one by one)'
  check "choosing \"$preset\" with the mouse" choose_line 'Select CPU affinity' 1022 "$line"
  check "... shows it chosen" wait_until 10 text_is 'Select CPU affinity' 1022 "$preset"
  check "... and the words of its processors" wait_until 10 text_is 'Select CPU affinity' 1023 "$words"
  window_shot "$name" 'Select CPU affinity'
  click 'Select CPU affinity' 1     # OK
  check "OK ends the picker ($chip)" wait_until 10 bash -c "! kill -0 $host_pid 2>/dev/null"
  wait "$host_pid"
  expect_eq "picker result on the $chip chip" "result 1 mask $mask" "$(tr -d '\r' <"$logs/$name.log")"
done

# The picker of a selection over every group on a simulated machine of two
# groups of 64 (Wine has one group): the group selector above the boxes,
# group 1's page (processors 64-127) chosen with the mouse.
wine_run dialoghost.exe groups '0:1;1:3' '128 threads in two groups' >"$logs/affinity-groups.log" 2>&1 &
host_pid=$!
check "picker opens on the machine of two groups" wait_until 60 has_window 'Select CPU affinity'
check "... with its group selector on group 0" \
  wait_until 10 text_is 'Select CPU affinity' 1040 'Group 0 (64 logical processors)'
check "choosing group 1 with the mouse" choose_line 'Select CPU affinity' 1040 1
check "... shows group 1's boxes" wait_until 10 text_is 'Select CPU affinity' 6000 'CPU 64'
click 'Select CPU affinity' 6002    # CPU 66, processor 2 of group 1
check "... and the words count across the groups" wait_until 10 text_is 'Select CPU affinity' 1023 \
  'You ticked 4 logical processors: 3 cores, some with one thread only, across 2 last-level caches, in 2 processor groups.'
window_shot affinity-groups 'Select CPU affinity'
click 'Select CPU affinity' 1       # OK
check "OK ends the picker (two groups)" wait_until 10 bash -c "! kill -0 $host_pid 2>/dev/null"
wait "$host_pid"
expect_eq "picker result on the machine of two groups" "result 1 groups 0:0000000000000001;1:0000000000000007" \
  "$(tr -d '\r' <"$logs/affinity-groups.log")"

# --- Profiles dialog on the dual-die chip: add, edit with a preset, a bad
# pattern list refused, remove; each checked in the registry -------------
profiles='Velmorin profiles'
profiles_key="$key\\Profiles"
settext() { host settext "$@" >/dev/null; }
"$WINE" reg delete "$key" /f >/dev/null 2>&1
"$WINE" reg add "$profiles_key\\Encoder" /v Inclusions /t REG_SZ /d 'ffmpeg.exe;x264*.exe' /f >/dev/null
"$WINE" reg add "$profiles_key\\Encoder" /v PriotizedAffinity /t REG_QWORD /d 0xffff0000 /f >/dev/null
"$WINE" reg add "$profiles_key\\Encoder" /v ThreadCount /t REG_DWORD /d 8 /f >/dev/null
wine_run dialoghost.exe profiles 'dual-die, 96 MB stacked cache' >"$logs/profiles.log" 2>&1 &
host_pid=$!
check "profiles dialog opens" wait_until 60 has_window "$profiles"

click "$profiles" 1025              # Add...
check "Add opens the edit dialog" wait_until 10 has_window 'Add profile'
settext 'Add profile' 1028 'Game'
settext 'Add profile' 1029 'game*.exe'
settext 'Add profile' 1030 'launcher.exe'
settext 'Add profile' 1034 '4'
click 'Add profile' 1035            # Keep other programs off ...
click 'Add profile' 1               # OK
check "OK stores the profile and closes" wait_until 10 bash -c "! xdotool search --name '^Add profile\$' >/dev/null 2>&1"
game_key="$profiles_key\\Game"
expect_eq "the new profile's inclusions" 'game*.exe' "$(reg_value "$game_key" Inclusions)"
expect_eq "... its exclusions" 'launcher.exe' "$(reg_value "$game_key" Exclusions)"
expect_eq "... its thread count" 'dword:00000004' "$(reg_exported "$game_key" ThreadCount)"
expect_eq "... keep others off" 'dword:00000001' "$(reg_exported "$game_key" KeepOthersOff)"
expect_eq "... no mask of its own" '' "$(reg_exported "$game_key" PriotizedAffinity)"

# The new profile is the chosen row: Edit opens it.
click "$profiles" 1026              # Edit...
check "Edit opens the edit dialog" wait_until 10 has_window 'Edit profile'
check "... on the new profile" wait_until 10 text_is 'Edit profile' 1028 'Game'
click 'Edit profile' 1032           # "..."
check "\"...\" opens the picker" wait_until 10 has_window 'Select CPU affinity'
check "choosing \"Largest cache\" with the mouse" choose_line 'Select CPU affinity' 1022 1
check "... shows it chosen" wait_until 10 text_is 'Select CPU affinity' 1022 'Largest cache'
click 'Select CPU affinity' 1       # OK
check "the preset's processors in the mask field" wait_until 20 text_is 'Edit profile' 1031 000000000000ffff
check "... in the machine's words" wait_until 10 text_is 'Edit profile' 1033 \
  'The prioritized processors are 16 logical processors: 8 cores, both threads of each, all on the 96 MB cache.'
window_shot profile-edit 'Edit profile'
click 'Edit profile' 1              # OK
check "OK stores the edit and closes" wait_until 10 bash -c "! xdotool search --name '^Edit profile\$' >/dev/null 2>&1"
expect_eq "the preset's mask stored" 'hex(b):ff,ff,00,00,00,00,00,00' "$(reg_exported "$game_key" PriotizedAffinity)"
expect_eq "the thread count kept" 'dword:00000004' "$(reg_exported "$game_key" ThreadCount)"
window_shot profiles "$profiles"

click "$profiles" 1025              # Add...
check "Add opens the edit dialog again" wait_until 10 has_window 'Add profile'
settext 'Add profile' 1028 'Racer'
settext 'Add profile' 1029 ';;'
click 'Add profile' 1               # OK
check "a bad pattern list is refused with the reason" wait_until 10 text_is Velmorin 65535 \
  'Nothing was stored: the inclusion list holds no pattern: the profile would match no program.'
shot profile-refused Velmorin
click Velmorin 1                    # the warning's OK
check "the edit dialog stays open" wait_until 10 bash -c "! xdotool search --name '^Velmorin\$' >/dev/null 2>&1"
has_window 'Add profile' && ok "edit dialog still open after the refusal" || not_ok "edit dialog still open after the refusal"
click 'Add profile' 2               # Cancel
check "Cancel closes the edit dialog" wait_until 10 bash -c "! xdotool search --name '^Add profile\$' >/dev/null 2>&1"
check "nothing stored for the refused profile" key_absent "$profiles_key\\Racer"

click "$profiles" 1027              # Remove (the chosen row: Game)
remove_question=$'Remove the profile "Game"?\n\nThe programs it matches are then managed by the next profile that'
remove_question+=' matches them, or by the main settings.'
check "Remove asks first" wait_until 10 text_is Velmorin 65535 "$remove_question"
click Velmorin 6                    # Yes
check "Yes removes the profile" wait_until 10 key_absent "$game_key"
check "the other profile stays" reg_key_exists "$profiles_key\\Encoder"
click "$profiles" 2                 # Close
check "Close ends the profiles dialog" wait_until 10 bash -c "! kill -0 $host_pid 2>/dev/null"

# --- Status window, fed sample reports: each state a user can meet --------
status_text() { dialog_text 'Velmorin status' 1020; }
status_line() { [[ $(status_text | head -n1) == "$1" ]]; }
status_has_line() { status_text | grep -qxF -- "$1"; }
status_lacks_line() { ! status_text | grep -qxF -- "$1"; }
# closed_by_close_box: a real click on the window's close box ends the host.
closed_by_close_box() {
  local x y w h
  read -r x y w h <<<"$(host painted 'Velmorin status')"
  [[ -n ${h:-} ]] && xdotool mousemove $((x + w - 14)) $((y + 12)) click 1
  wait_until 5 bash -c "! kill -0 $host_pid 2>/dev/null"
}
for sample in running:'Service: running (process 1876)' off:'Service: running (process 1876)' \
  refused:'Service: running (process 1876)' no-answer:'Service: running (process 1876)' stopped:'Service: stopped' not-installed:'Service: not installed'; do
  name=${sample%%:*}
  wine_run dialoghost.exe status "$name" >"$logs/status-$name.log" 2>&1 &
  host_pid=$!
  check "status window opens ($name)" wait_until 60 has_window 'Velmorin status'
  check "status window shows its report ($name)" wait_until 10 status_line "${sample#*:}"
  [[ $name == running ]] && check "the running sample's pinned count" status_has_line 'Pinned threads: 3'
  if [[ $name == refused ]]; then
    check "the refused sample says the engine does not run" \
      status_has_line 'Thread management: not running: the service refused its settings'
    check "... with the stored mask" status_has_line '  PriotizedAffinity: 0000000000000004'
    check "... and not that thread management is off" status_lacks_line 'Thread management: off'
  fi
  shot "status-$name" 'Velmorin status'
  check "the close box closes the status window ($name)" wait_until 20 closed_by_close_box
  wait "$host_pid"
  expect_eq "status window host exit code ($name)" 0 $?
done

"$WINE" sc delete velmosvc >/dev/null 2>&1
