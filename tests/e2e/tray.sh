#!/usr/bin/env bash
# velmorinw as a user meets it, under Wine and Xvfb: the maintenance switches
# against the registered service, the single instance, the tray icon's
# messages, the menu, the update cycle against a local update server, and the
# balloons. Trace texts come through the debug-stream monitor.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/display.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/process.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/registry.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/scm.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/signing.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/update_server.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/velmosvc.bash"

work=$VELMO_ROOT/build/e2e/tray
artifacts=$VELMO_ROOT/build/test-artifacts/tray
PKI=$work/pki
www=$work/www
trap 'dbwin_stop; wine_env_stop' EXIT
rm -rf "$work" "$artifacts"
mkdir -p "$PKI" "$www/versioninfo/velmorin" "$www/files" "$artifacts"

# --- a signed test installer, served with a version answer ---------------
port=$(sed -n 's/^VELMO_TEST_UPDATE_PORT:STRING=//p' "$VELMO_ROOT/build/windows/CMakeCache.txt")
make_ca trusted-root
crl_base=http://127.0.0.1:$port/crl
make_leaf publisher trusted-root "/CN=Norwyn LLC/O=Norwyn LLC" "$codesign_ext"
publish_crl trusted-root "$www/crl"
sign publisher "$www/files/velmorinsetup.exe" "$VELMO_BIN/fake_installer.exe"
announce() { printf '%s' "$1" >"$www/versioninfo/velmorin/index.html"; }
announce $'0.0.7.0\r\n'
update_server_start "$work/port" "$work/server.log" --root "$www" --port "$port" ||
  { not_ok "update server on 127.0.0.1:$port"; echo "    $update_server_error"; exit 1; }

wine_env_start tray || { not_ok "wine prefix"; exit 1; }
wine_env_display || { not_ok "display"; exit 1; }
trust_root_in_prefix trusted-root "$work"

record_browser_pages "$work/browser.txt"

# --- trace ------------------------------------------------------------------
trace=$WINEPREFIX/drive_c/trace.txt
dbwin_start "$trace" || { not_ok "debug-stream monitor ($dbwin_error)"; exit 1; }
# mark: the trace so far; traced_since MARK TEXT: a message since the mark
# is exactly TEXT; count_since MARK TEXT: how many.
mark() { wc -l <"$trace"; }
lines_since() { tail -n +"$(($1 + 1))" "$trace" | cut -f2-; }
traced_since() { lines_since "$1" | grep -qxF -- "$2"; }
count_since() { lines_since "$1" | grep -cxF -- "$2"; }
wait_traced() { wait_until "${3:-15}" traced_since "$1" "$2"; }

# --- the service: the real velmosvc, registered in this prefix ------------
wine_run velmosvc.exe -install >/dev/null 2>&1
check "velmosvc registered and stopped" service_is velmosvc STOPPED

# The program looks for its switches in its whole command line, its own path
# included: it runs from a folder whose path holds none, wherever the
# checkout is.
tray_dir=$WINEPREFIX/drive_c/velmorin
mkdir -p "$tray_dir"
cp "$VELMO_BIN/velmorinw_localupdate.exe" "$tray_dir/velmorinw.exe"
tray() { "$WINE" 'C:\velmorin\velmorinw.exe' "$@" >/dev/null 2>&1; }
no_window() { ! has_window "$1"; }

# --- maintenance switches: exit code, trace, effect ------------------------
m=$(mark); tray -install; rc=$?
expect_eq "-install fails under Wine with exit code 1" 1 "$rc"
check "-install reports the Task Scheduler's error" wait_traced "$m" 'ERROR Task Scheduler 80004001'
check "-install reports the caller's message" wait_traced "$m" \
  'ERROR: Could not create startup task. Make sure Task Scheduler service is started.'

m=$(mark); tray -tray -install; rc=$?
expect_eq "-install wins over -tray (exit 1, no tray run)" 1 "$rc"
check "-install -tray: the task error" wait_traced "$m" 'ERROR Task Scheduler 80004001'
expect_eq "-install -tray prints no -tray line" 0 "$(count_since "$m" 'velmorinw -tray')"

"$WINE" reg add 'HKCU\Software\Velmorin' /v UpdateFinished /t REG_DWORD /d 0 /f >/dev/null 2>&1
"$WINE" reg add 'HKLM\Software\Velmorin' /v ThreadCount /t REG_DWORD /d 1 /f >/dev/null 2>&1
m=$(mark); tray -uninstall; rc=$?
expect_eq "-uninstall (not taken for -install) exits 0" 0 "$rc"
check "-uninstall traces its line" wait_traced "$m" 'Uninstalling by -uninstall'
check "-uninstall removes the user key" bash -c "! \"$WINE\" reg query 'HKCU\\Software\\Velmorin' >/dev/null 2>&1"
check "-uninstall removes the machine key" bash -c "! \"$WINE\" reg query 'HKLM\\Software\\Velmorin' >/dev/null 2>&1"

m=$(mark); tray -start; rc=$?
expect_eq "-start exits 0" 0 "$rc"
check "-start traces its line" wait_traced "$m" 'velmorinw -start'
check "-start leaves the service running" service_is velmosvc RUNNING
m=$(mark); tray -stop; rc=$?
expect_eq "-stop exits 0" 0 "$rc"
check "-stop traces its line as written" wait_traced "$m" 'velmorinw -stio'
check "-stop leaves the service stopped" service_is velmosvc STOPPED
tray -stop; rc=$?
expect_eq "-stop of a stopped service exits 0" 0 "$rc"
tray x-starting-now; rc=$?
expect_eq "a switch inside a longer word counts (-start)" 0 "$rc"
check "the service runs after x-starting-now" service_is velmosvc RUNNING
"$WINE" net stop velmosvc >/dev/null 2>&1
wait_until 20 service_is velmosvc STOPPED

# A command line near the system's limit still finds its switch at the end.
long=$(printf 'x%.0s' $(seq 1 30000))
m=$(mark); tray "$long" -stop; rc=$?
expect_eq "a 30,000-character command line with -stop at its end exits 0" 0 "$rc"
check "and is taken as -stop" wait_traced "$m" 'velmorinw -stio'

m=$(mark); tray -terminate; rc=$?
expect_eq "-terminate without an instance exits 0" 0 "$rc"
check "-terminate traces its first line" wait_traced "$m" 'Closing velmorinw and stopping service'
expect_eq "-terminate without an instance closes nothing" 0 "$(count_since "$m" 'Instructing instance to terminate')"

# --- a tray run with -tray: the icon only -----------------------------------
"$WINE" net start velmosvc >/dev/null 2>&1
wait_until 20 service_is velmosvc RUNNING
m=$(mark)
tray -tray &
first=$!
wine_env_track $first
check "-tray: the icon is added" wait_traced "$m" 'UWM_ADD_ICON' 30
check "-tray: the tooltip gets the state" wait_traced "$m" 'UWM_SERVICE_STATE_CHANGE'
check "first check finds the announced 0.0.7.0" wait_traced "$m" 'Update available. Signaling.'
check "update balloon shown" wait_traced "$m" 'UWM_SHOW_UPDATE_AVAILABLE_NOTIFICATION'
expect_eq "-tray opens no settings dialog" 0 "$(count_since "$m" 'VelmorinDialogThread')"
check "-tray traced" traced_since "$m" 'velmorinw -tray'

# Stopping the service from outside reaches the tooltip within a poll.
m=$(mark)
"$WINE" net stop velmosvc >/dev/null 2>&1
check "a stop from outside changes the tooltip state" wait_traced "$m" 'UWM_SERVICE_STATE_CHANGE' 10

# A second start forwards a click to the first and ends with 0.
m=$(mark); tray -tray; rc=$?
expect_eq "a second instance exits 0" 0 "$rc"
check "the second instance forwards to the first" wait_traced "$m" \
  'Existing instance found, invoking settings dialog of it, then exiting new instance'
check "the first instance opens its settings dialog" wait_until 20 has_window Velmorin
check "screenshot of the settings dialog drawn" screenshot "$artifacts/settings-from-second-instance.png" Velmorin
click_point() { local p; p=$(wine_run dialoghost.exe point "$@" 2>/dev/null | tr -d '\r') && [[ -n $p ]] && xdotool mousemove $p click 1; }
check "Cancel clicked" wait_until 10 click_point Velmorin 2
check "the dialog closes" wait_until 10 no_window Velmorin

# The update cycle: an equal version resets the offer; a fence message shows
# that the result was handled without a signal.
announce 0.0.6.8
m=$(mark); wine_run traymsg.exe 1030
check "a check of an equal version finishes" wait_traced "$m" 'Update check finished. Handling results.'
wine_run traymsg.exe TaskbarCreated
check "taskbar re-created: the icon is added again" wait_traced "$m" 'UWM_ADD_ICON'
check "taskbar re-created is traced" traced_since "$m" 'TaskbarCreateMessage'
expect_eq "an equal version signals no update" 0 "$(count_since "$m" 'Update available. Signaling.')"

# A failed check shows nothing; the next check is handled again.
announce ''
m=$(mark); wine_run traymsg.exe 1030
check "an empty answer fails the check" wait_traced "$m" 'ERROR checking update'
announce 0.0.7.1
wine_run traymsg.exe 1030
check "the next check after a failure is handled" wait_traced "$m" 'Update available. Signaling.'
expect_eq "the failed check was never handled" 1 "$(count_since "$m" 'Update check finished. Handling results.')"

# A click on the update balloon downloads, verifies and starts the installer.
record=$WINEPREFIX/drive_c/users/$(id -un)/Temp/Velmorin/installer-record.txt
m=$(mark); wine_run traymsg.exe 1025 0 0x405   # NIN_BALLOONUSERCLICK
check "balloon click traced" wait_traced "$m" 'NIM_BALLOONUSERCLICK'
check "the signed installer was started" wait_until 30 test -s "$record"
check "the installer got /S" grep -q '/S' "$record"
check "UpdateFinished is 1 after the launch" wait_until 20 bash -c \
  "\"$WINE\" reg query 'HKCU\\Software\\Velmorin' /v UpdateFinished 2>/dev/null | grep -q 0x1"

# The menu, then "Exit": the program ends and the service is left alone.
# The service manages a workload for the status window: its two busy threads
# share processor 0, and the machine's other work keeps the rest.
settings_key='HKLM\Software\Velmorin'
"$WINE" reg add "$settings_key" /v EnableDLM /t REG_DWORD /d 1 /f >/dev/null
"$WINE" reg add "$settings_key" /v ThreadCount /t REG_DWORD /d 2 /f >/dev/null
"$WINE" reg add "$settings_key" /v PriotizedAffinity /t REG_QWORD /d 0x1 /f >/dev/null
"$WINE" reg add "$settings_key" /v Inclusions /t REG_SZ /d "workload.exe" /f >/dev/null
"$WINE" net start velmosvc >/dev/null 2>&1
wait_until 20 service_is velmosvc RUNNING
xdotool mousemove 400 300
wine_run traymsg.exe 1025 0 0x205   # WM_RBUTTONUP
check "the menu shows" wait_until 10 wine_run traymsg.exe menu-shown
import -window root "$artifacts/menu.png"

# "Show pinned threads" is the second item: Down twice selects it. The keys
# are posted to the menu (X keys would be lost while another window has the
# focus). The window asks the real service itself, and follows it.
show_status_from_menu() {
  wait_until 20 wine_run traymsg.exe menu-keys down down return && wait_until 20 has_window 'Velmorin status'
}
status_text() { wine_run dialoghost.exe text 'Velmorin status' 1020 | tr -d '\r'; }
status_line_is() { [[ $(status_text | head -n1) =~ $1 ]]; }
status_has_line() { status_text | grep -qxF -- "$1"; }
check "\"Show pinned threads\" opens the status window" show_status_from_menu
check "the status window shows the running service" wait_until 10 status_line_is '^Service: running \(process [0-9]+\)$'
check "the status window shows the service's settings" wait_until 10 status_has_line 'Inclusions: workload.exe'
check "the status window shows no pinned thread yet" wait_until 10 status_has_line 'Pinned threads: 0'
check "workload started" start_workload 2 1 300
check "the status window counts the two pinned workload threads" wait_until 30 status_has_line 'Pinned threads: 2'
# The window refreshes every second: its cycle count, the time and the
# usage figures may change between two grabs (20 of each 1000 pixels).
check "screenshot of the status window drawn, service running" \
  screenshot "$artifacts/status-running.png" 'Velmorin status' 20
# The user guide's picture: the window alone, without the balloons beside it.
check "picture of the status window alone, service running" \
  window_screenshot "$artifacts/status-running-window.png" 'Velmorin status' 20
kill "$workload_pid" 2>/dev/null
"$WINE" net stop velmosvc >/dev/null 2>&1
check "the status window follows a stop from outside" wait_until 20 status_line_is '^Service: stopped$'
check "screenshot of the status window drawn, service stopped" \
  screenshot "$artifacts/status-stopped.png" 'Velmorin status'
"$WINE" net start velmosvc >/dev/null 2>&1
check "the status window follows a start from outside" wait_until 20 status_line_is '^Service: running '
wine_run traymsg.exe 1025 0 0x205   # the menu again, for "Exit"
# "Exit" is the last item: Up selects it.
exit_from_menu() { wait_until 20 wine_run traymsg.exe menu-keys up return && wait_until 20 ended "$first"; }
check "Exit ends the program" exit_from_menu
check "Exit leaves the service running" service_is velmosvc RUNNING
check "the status window ends with the program" bash -c "! xdotool search --name '^Velmorin status\$' >/dev/null 2>&1"

# The next start, without -tray, opens its settings dialog at once, and
# announces the update once and clears the flag.
m=$(mark)
tray &
second=$!
wine_env_track $second
check "UpdateFinished=1: the updated balloon shows" wait_traced "$m" 'UWM_SHOW_POST_UPDATE_NOTIFICATION' 30
check "without -tray the settings dialog opens at start" wait_until 20 has_window Velmorin
m2=$(mark); tray; rc=$?
expect_eq "a second instance without -tray exits 0" 0 "$rc"
check "it forwards to the first" wait_traced "$m2" \
  'Existing instance found, invoking settings dialog of it, then exiting new instance'
check "UpdateFinished is 0 afterwards" bash -c \
  "\"$WINE\" reg query 'HKCU\\Software\\Velmorin' /v UpdateFinished 2>/dev/null | grep -q 0x0"
wine_run traymsg.exe 1025 0 0x405
check "a click on the updated balloon opens the change log" wait_until 10 grep -qF \
  'https://norwyn.example/portfolio/velmorin/#changes' "$work/browser.txt"

# -terminate with a running instance: the service stops, the instance ends.
m=$(mark); tray -terminate; rc=$?
expect_eq "-terminate with an instance exits 0" 0 "$rc"
check "-terminate instructs the instance" wait_traced "$m" 'Instructing instance to terminate'
check "the instance ends" wait_until 20 bash -c "! kill -0 $second 2>/dev/null"
check "-terminate stopped the service" service_is velmosvc STOPPED
expect_eq "the updated balloon showed once" 1 "$(count_since 0 'UWM_SHOW_POST_UPDATE_NOTIFICATION')"
