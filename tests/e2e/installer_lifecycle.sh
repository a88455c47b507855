#!/usr/bin/env bash
# The product's whole life on a fresh prefix, with the built programs and the
# built installer: silent install, the service started and pinning the
# workload's busy threads, an update found by the tray program while its
# settings dialog is open, downloaded from the built-in update address (a
# local proxy answers for it), verified and started by the tray, the programs
# replaced and the service pinning again, the "updated" balloon at the next
# tray start, and a silent uninstall that leaves nothing behind and the
# workload's threads free again. The newer installer is signed by a throw-away
# CA trusted in this prefix only.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/installer.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/velmosvc.bash"

work=$VELMO_ROOT/build/e2e/installer_lifecycle
PKI=$work/pki
trap 'dbwin_stop; wine_env_stop' EXIT
rm -rf "$work"
mkdir -p "$PKI" "$work/v2"

setup=$VELMO_BIN/velmorinsetup.exe
[[ -s $setup ]] || { not_ok "installer built (it needs velmosvc and velmorinw in the build)"; exit 1; }
echo "# velmorinsetup.exe: $(stat -c %s "$setup") bytes"

# --- a newer release: the same programs signed, announced as 0.0.7.0 -------
make_ca root
# The revocation list is fetched through the proxy too, whatever the host.
crl_base=http://crl.norwyn.example/crl
make_leaf publisher root "/CN=Norwyn LLC/O=Norwyn LLC" "$codesign_ext"
publish_crl root "$work/www/crl"
for program in velmosvc velmorinw; do
  sign publisher "$work/v2/$program.exe" "$VELMO_BIN/$program.exe"
done
build_installer "$work/setup-2.exe" 0.0.7.0 "$work/v2" "-DSIGN_CERT=$PKI/publisher.chain.pem" "-DSIGN_KEY=$PKI/publisher.key"
start_update_proxy "$work/setup-2.exe" 0.0.7.0 ||
  { not_ok "update server started"; echo "    $update_server_error"; exit 1; }

# --- a fresh prefix that trusts the test root and reaches the proxy --------
wine_env_start installer-lifecycle
wine_env_display
use_update_proxy
dbwin_start "$work/trace.txt" || { not_ok "debug-stream monitor started ($dbwin_error)"; exit 1; }
# said TEXT: some program of the prefix wrote a trace line containing TEXT.
said() { trace_lines | grep -qF -- "$1"; }
file_list >"$work/before.txt"
tray() { "$WINE" "$(installed velmorinw.exe)" "$@"; }

# --- silent install, service started --------------------------------------
expect_eq "install: exit code 0" 0 "$(run_traced install "$setup" /S)"
check "install: the built programs in place" same_programs "$VELMO_BIN"
expect_eq "install: the programs' version in the Programs list" \
  "$(sed -n 's/^#define APP_VERSION L"\(.*\)"$/\1/p' "$VELMO_ROOT/common/product.h")" "$(reg_value "$uninstall_key" DisplayVersion)"
expect_eq "install: the publisher in the Programs list" "Norwyn LLC" "$(reg_value "$uninstall_key" Publisher)"
expect_eq "install: service registered for the installed program" '"C:\Program Files\Velmorin\velmosvc.exe"' \
  "$(reg_value "$service_key" ImagePath)"
expect_eq "install: service stopped until started" 1 "$(scm_state velmosvc)"
event_source='EventLog\Application\velmosvc'
expect_eq "install: the installed program is the event source's message file" \
  'REG_EXPAND_SZ C:\Program Files\Velmorin\velmosvc.exe' "$(reg_service_value "$event_source" EventMessageFile)"
check "install: says why there is no log-on task" said "velmorinsetup: The log-on task could not be registered (velmorinw -install: 1)"

# The workload for the service to manage: its two busiest threads go to
# processor 0, every other thread keeps all processors.
machine='HKLM\Software\Velmorin'
"$WINE" reg add "$machine" /v EnableDLM /t REG_DWORD /d 1 /f >/dev/null 2>&1
"$WINE" reg add "$machine" /v ThreadCount /t REG_DWORD /d 2 /f >/dev/null 2>&1
"$WINE" reg add "$machine" /v RefreshRate /t REG_DWORD /d 200 /f >/dev/null 2>&1
"$WINE" reg add "$machine" /v PriotizedAffinity /t REG_QWORD /d 1 /f >/dev/null 2>&1
"$WINE" reg add "$machine" /v Inclusions /t REG_SZ /d workload.exe /f >/dev/null 2>&1
start_workload 3 2 300 || { not_ok "workload started"; exit 1; }
full=$(all_cpus)
pinned() {
  proc_threads "$workload_pid" | awk -v full="$full" '
    $3 == "0" { pinned++; if ($4 !~ /^busy-/) bad = 1; next }
    $3 != full { bad = 1 }
    END { exit !(pinned == 2 && !bad) }'
}
check "workload running, no thread pinned" all_restored

tray -start
expect_eq "velmorinw -start: exit code 0" 0 "$?"
expect_eq "velmorinw -start: service running" 4 "$(scm_state velmosvc)"
check "service: two busy workload threads pinned to processor 0" wait_until 20 pinned

# --- the update, found and accepted while the settings dialog is open ----
tray >/dev/null 2>&1 &
wine_env_track $!
first_tray=$!
check "tray: settings dialog open" wait_until 20 eval '[[ -n $(xdotool search --name "^Velmorin\$" 2>/dev/null) ]]'
check "tray: update found" wait_until 30 said "UWM_SHOW_UPDATE_AVAILABLE_NOTIFICATION"
# A click on the balloon, as the shell reports it: UWM_TRAY_CALLBACK with NIN_BALLOONUSERCLICK.
check "tray: balloon clicked" "$WINE" "$VELMO_BIN/traymsg.exe" 1025 0 1029
check "tray: installer verified and started" wait_until 60 said "Launching installer ..."
check "installer: the tray asked to stop the service and close" wait_until 30 said "Instructing instance to terminate"
check "installer: the tray with its open dialog closed" wait_until 30 ended "$first_tray"
check "installer: ran to its end" wait_until 60 eval '! downloaded_setup_running'
check "installer: finished without an error" said "velmorinsetup: Velmorin 0.0.7.0 is installed."
check "upgrade: new programs in place" same_programs "$work/v2"
expect_eq "upgrade: new version in the Programs list" 0.0.7.0 "$(reg_value "$uninstall_key" DisplayVersion)"
expect_eq "upgrade: service running again" 4 "$(scm_state velmosvc)"
expect_eq "upgrade: the event source still names the installed program" \
  'REG_EXPAND_SZ C:\Program Files\Velmorin\velmosvc.exe' "$(reg_service_value "$event_source" EventMessageFile)"
check "upgrade: two busy workload threads pinned again" wait_until 20 pinned
expect_eq "upgrade: the next tray start is to announce it" 0x1 "$(reg_value 'HKCU\Software\Velmorin' UpdateFinished)"

# --- the next tray start announces the update ----------------------------
tray -tray >/dev/null 2>&1 &
wine_env_track $!
second_tray=$!
check "next tray start: 'Velmorin Updated' balloon" wait_until 30 said "UWM_SHOW_POST_UPDATE_NOTIFICATION"
expect_eq "next tray start: announced once" 0x0 "$(reg_value 'HKCU\Software\Velmorin' UpdateFinished)"

# --- silent uninstall with the service and the tray running --------------
"$WINE" "$(installed uninstall.exe)" /S >/dev/null 2>&1
check "uninstall: finishes" wait_until 60 uninstalled
check "uninstall: the tray closed" wait_until 30 ended "$second_tray"
check "uninstall: said so" said "velmorinsetup: Velmorin is removed."
check "uninstall: the event source is gone" key_absent "HKLM\\System\\CurrentControlSet\\Services\\$event_source"
check "uninstall: the stopped service gave every workload thread all processors back" all_restored
left=$(leftovers "$work/before.txt")
printf '# left behind by the uninstaller: %s\n' "${left:-nothing}"
expect_eq "uninstall: no file, service, registry key or task left" "" "$left"
