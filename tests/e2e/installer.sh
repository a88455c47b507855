#!/usr/bin/env bash
# The installer on its own, with stand-ins for the two programs that record
# how they were called: refusal without administrator rights and of a folder
# whose name holds a tray switch, a fresh silent install, a second run, a run
# while another runs, an upgrade with the service and the tray running that
# the tray program's own update code downloads (through a local proxy
# standing in for the update server), verifies and starts, programs that
# cannot be replaced (nothing changes), and a silent uninstall that leaves
# nothing behind. Installers are signed by a throw-away CA.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/installer.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/velmosvc.bash"

work=$VELMO_ROOT/build/e2e/installer
PKI=$work/pki
trap wine_env_stop EXIT
rm -rf "$work"
mkdir -p "$PKI" "$work/v1" "$work/v2"

# --- two versions of the programs and their installers --------------------
for program in velmosvc velmorinw; do
  cp "$VELMO_BIN/installer_standin.exe" "$work/v1/$program.exe"
  # Bytes after the image leave the program working and tell the versions apart.
  { cat "$work/v1/$program.exe"; printf 'version 0.0.7.0'; } >"$work/v2/$program.exe"
done
make_ca root
# The revocation list is fetched through the proxy too, whatever the host.
crl_base=http://crl.norwyn.example/crl
make_leaf publisher root "/CN=Norwyn LLC/O=Norwyn LLC" "$codesign_ext"
publish_crl root "$work/www/crl"
# How long setup waits for the closed programs to end: a deadline like the
# others (the tray that does not close waits it out).
signing=("-DSIGN_CERT=$PKI/publisher.chain.pem" "-DSIGN_KEY=$PKI/publisher.key" "-DFILE_WAIT_SECONDS=$(scaled 3)")
build_installer "$work/setup-1.exe" 0.0.6.8 "$work/v1" "${signing[@]}"
build_installer "$work/setup-2.exe" 0.0.7.0 "$work/v2" "${signing[@]}"
build_installer "$work/setup-user.exe" 0.0.6.8 "$work/v1" -DTEST_ACCOUNT_TYPE=User
# The setup that waits for a tray that does not close must still be waiting
# while a second setup starts, is refused and is looked at: its wait is the
# long deadline, not the short one.
build_installer "$work/setup-held.exe" 0.0.6.8 "$work/v1" "${signing[@]:0:2}" "-DFILE_WAIT_SECONDS=$(scaled 30)"
signed() { osslsigncode verify -CAfile "$PKI/root.pem" -CRLfile "$PKI/root.crl.pem" -in "$1" >/dev/null 2>&1; }
check "installer is signed" signed "$work/setup-2.exe"
echo "# installer size: $(stat -c %s "$work/setup-2.exe") bytes (stand-in programs)"

start_update_proxy "$work/setup-2.exe" 0.0.7.0 ||
  { not_ok "update server started"; echo "    $update_server_error"; exit 1; }

wine_env_start installer
wine_env_display
use_update_proxy
export VELMO_STANDIN_LOG='C:\standin-calls.txt'
user_key='HKCU\Software\Velmorin'
call_log=$WINEPREFIX/drive_c/standin-calls.txt
# calls: what the stand-ins were asked to do since the last look, one a line.
calls() { { tr -d '\r' <"$call_log" | paste -sd, -; } 2>/dev/null; rm -f "$call_log"; }
# start_tray MODE: a stand-in tray (-tray, or -hold: one that will not close).
start_tray() {
  "$WINE" "$(installed velmorinw.exe)" "$1" >/dev/null 2>&1 &
  tray_pid=$!
  wine_env_track "$tray_pid"
  wait_until 20 grep -qs -- "velmorinw $1" "$call_log"
}
file_list >"$work/before.txt"

# --- without administrator rights nothing happens -------------------------
expect_eq "without administrator rights: exit code 740" 740 "$(run_traced user "$work/setup-user.exe" /S)"
check "without administrator rights: clear message" traced user "velmorinsetup: Velmorin setup needs administrator rights."
check "without administrator rights: no folder" test ! -e "$(installed "")"
check "without administrator rights: not registered" key_absent "$uninstall_key"
expect_eq "without administrator rights: no program run" "" "$(calls)"

# --- a folder whose name the tray program would take for a switch --------
expect_eq "folder holding a switch: exit code 161" 161 "$(run_traced folder "$work/setup-1.exe" /S '/D=C:\tools-start\Velmorin')"
check "folder holding a switch: clear message" traced folder \
  'velmorinsetup: The folder C:\\tools-start\\Velmorin contains \"-start\", which Velmorin'
check "folder holding a switch: nothing written" test ! -e "$WINEPREFIX/drive_c/tools-start"
expect_eq "folder holding a switch: no program run" "" "$(calls)"

# --- fresh install ----------------------------------------------------------
expect_eq "fresh install: exit code 0" 0 "$(run_traced fresh "$work/setup-1.exe" /S)"
expect_eq "fresh install: registers the service, then the log-on task" "velmosvc -install,velmorinw -install" "$(calls)"
check "fresh install: programs in place" same_programs "$work/v1"
check "fresh install: uninstaller in place and signed" signed "$(installed uninstall.exe)"
expect_eq "fresh install: version in the Programs list" 0.0.6.8 "$(reg_value "$uninstall_key" DisplayVersion)"
expect_eq "fresh install: quiet uninstall command" '"C:\Program Files\Velmorin\uninstall.exe" /S' \
  "$(reg_value "$uninstall_key" QuietUninstallString)"
expect_eq "fresh install: service runs the installed program" '"C:\Program Files\Velmorin\velmosvc.exe"' \
  "$(reg_value "$service_key" ImagePath)"
expect_eq "fresh install: service registered, not started" 1 "$(scm_state velmosvc)"
check "fresh install: says why there is no log-on task" traced fresh \
  "velmorinsetup: The log-on task could not be registered (velmorinw -install: 1): Wine's Task Scheduler has no log-on trigger."
check "fresh install: Start menu entry" test -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmorin.lnk"

# --- the same installer again -----------------------------------------------
expect_eq "second run: exit code 0" 0 "$(run_traced again "$work/setup-1.exe" /S)"
expect_eq "second run: closes the installed programs first, leaves the stopped service stopped" \
  "velmorinw -updateprep,velmosvc -install,velmorinw -install" "$(calls)"
check "second run: service already registered is no failure" traced again "velmorinsetup: The Velmorin service is registered already."
check "second run: programs in place" same_programs "$work/v1"

# --- upgrade through the tray program's update download, with the service
# and the tray running ---------------------------------------------------------
"$WINE" "$(installed velmorinw.exe)" -start >/dev/null 2>&1
start_tray -tray
tray=$tray_pid
calls >/dev/null
"$WINE" "$VELMO_BIN/update_probe.exe" install https://update.norwyn.example "Norwyn LLC" >/dev/null 2>&1
expect_eq "update download: the signed installer is accepted and started" 0 "$?"
# The downloaded installer runs on its own.
check "upgrade: the installer ran to its end" wait_until 60 eval '! downloaded_setup_running'
expect_eq "upgrade: -updateprep first, the service started again last" \
  "velmorinw -updateprep,velmosvc -install,velmorinw -install,velmorinw -start" "$(calls)"
expect_eq "upgrade: new version in the Programs list" 0.0.7.0 "$(reg_value "$uninstall_key" DisplayVersion)"
expect_eq "upgrade: service runs again" 4 "$(scm_state velmosvc)"
check "upgrade: the running tray was closed" wait_until 10 ended "$tray"
check "upgrade: new programs in place" same_programs "$work/v2"
expect_eq "upgrade: the next tray start is to announce it" 0x1 "$(reg_value "$user_key" UpdateFinished)"
expect_eq "upgrade: nothing left beside them" uninstall.exe,velmorinw.exe,velmosvc.exe "$(ls "$(installed "")" | paste -sd,)"

# --- programs that cannot be replaced: the installed version stays --------
start_tray -hold
holder=$tray_pid
calls >/dev/null
"$WINE" reg add "$user_key" /v UpdateFinished /t REG_DWORD /d 1 /f >/dev/null 2>&1
run_traced held "$work/setup-held.exe" /S >"$work/held.code" &
first_setup=$!
# While that one waits for the held file, a second setup refuses to start.
wait_until 20 grep -qs 'velmorinw -updateprep' "$call_log"
expect_eq "setup while another runs: exit code 183" 183 "$(run_traced concurrent "$work/setup-1.exe" /S)"
check "setup while another runs: clear message" traced concurrent "velmorinsetup: Another Velmorin setup is running."
expect_eq "setup while another runs: leaves the running one's update announcement alone" 0x1 \
  "$(reg_value "$user_key" UpdateFinished)"
wait "$first_setup"
expect_eq "tray that does not close: exit code 170" 170 "$(cat "$work/held.code")"
check "tray that does not close: clear message" traced held "velmorinsetup: Velmorin is still running and its files cannot be replaced."
check "tray that does not close: installed programs unchanged" same_programs "$work/v2"
expect_eq "tray that does not close: version unchanged" 0.0.7.0 "$(reg_value "$uninstall_key" DisplayVersion)"
expect_eq "tray that does not close: service started again" 4 "$(scm_state velmosvc)"
expect_eq "tray that does not close: the failed update is not announced" 0x0 "$(reg_value "$user_key" UpdateFinished)"
kill "$holder"
wait "$holder" 2>/dev/null

# A program that cannot be moved aside (a folder in the way) after the other
# one was: both stay at the installed version.
mkdir -p "$(installed velmorinw.exe.old)/in-the-way"
expect_eq "program that cannot be moved aside: exit code 1603" 1603 "$(run_traced blocked "$work/setup-1.exe" /S)"
check "program that cannot be moved aside: clear message" traced blocked "velmorinsetup: The Velmorin programs could not be written"
check "program that cannot be moved aside: both programs unchanged" same_programs "$work/v2"
check "program that cannot be moved aside: no new copy left" test ! -e "$(installed velmosvc.exe.new)" -a ! -e "$(installed velmorinw.exe.new)"
expect_eq "program that cannot be moved aside: service started again" 4 "$(scm_state velmosvc)"
rm -rf "$(installed velmorinw.exe.old)"

# --- uninstall with the service and the tray running ----------------------
"$WINE" reg add 'HKLM\Software\Velmorin' /v ThreadCount /t REG_DWORD /d 8 /f >/dev/null 2>&1
"$WINE" reg add "$user_key" /v UpdateFinished /t REG_DWORD /d 0 /f >/dev/null 2>&1
downloads=$WINEPREFIX/drive_c/users/$(id -un)/Temp/Velmorin
mkdir -p "$downloads" && cp "$work/setup-2.exe" "$downloads/velmorinsetup.exe"
start_tray -tray
tray=$tray_pid
calls >/dev/null
# The uninstaller runs on from a copy of itself and returns at once.
"$WINE" "$(installed uninstall.exe)" /S >/dev/null 2>&1
check "uninstall: finishes" wait_until 30 uninstalled
expect_eq "uninstall: closes the programs, removes the task and settings, then the service" \
  "velmorinw -terminate,velmorinw -uninstall,velmosvc -remove" "$(calls)"
check "uninstall: the running tray was closed" wait_until 10 ended "$tray"
left=$(leftovers "$work/before.txt" | grep -v '^file: ./standin-calls.txt$')
printf '# left behind by the uninstaller: %s\n' "${left:-nothing}"
expect_eq "uninstall: nothing left behind" "" "$left"

# --- a download folder that is a link: the uninstaller does not follow it --
expect_eq "reinstall: exit code 0" 0 "$(run_traced reinstall "$work/setup-1.exe" /S)"
elsewhere=$work/elsewhere
mkdir -p "$elsewhere" && cp "$work/setup-2.exe" "$elsewhere/velmorinsetup.exe"
rm -rf "$downloads" && ln -s "$elsewhere" "$downloads"
"$WINE" "$(installed uninstall.exe)" /S >/dev/null 2>&1
check "linked download folder: the uninstall finishes" wait_until 30 uninstalled
check "linked download folder: the file it leads to stays" test -e "$elsewhere/velmorinsetup.exe"
rm -f "$downloads"
