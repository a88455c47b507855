#!/usr/bin/env bash
# The product's whole life on a fresh prefix, with the built programs and the
# built installer: silent install, the service started and pinning a busy
# thread, an update found by
# the tray program while its settings dialog is open, downloaded from the
# built-in update address (a local proxy answers for it), verified and
# started by the tray, the programs replaced and the service pinning again,
# the "updated" balloon at the next tray start, and a silent uninstall that
# leaves nothing behind and the busy thread free again. The newer installer is signed by a throw-away CA
# trusted in this prefix only.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/support/pki.sh"
source "$(dirname "${BASH_SOURCE[0]}")/support/installer.sh"

work=$VELMO_ROOT/build/e2e/installer_lifecycle
pki=$work/pki
jobs=()
server_pids=()
cleanup() {
  "$WINE" "$VELMO_BIN/dbwinmon.exe" -stop >/dev/null 2>&1
  stop_jobs "${jobs[@]}" "${server_pids[@]}"
  wine_env_stop
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$pki" "$work/v2"

setup=$VELMO_BIN/velmorinsetup.exe
[[ -s $setup ]] || { not_ok "installer built (it needs velmosvc and velmorinw in the build)"; exit 1; }
echo "# velmorinsetup.exe: $(stat -c %s "$setup") bytes"

# --- a newer release: the same programs signed, announced as 0.0.7.0 -------
make_ca root
make_leaf publisher root "/CN=Norwyn LLC/O=Norwyn LLC" "$codesign_ext"
for program in velmosvc velmorinw; do
  cp "$VELMO_BIN/$program.exe" "$work/v2/"
  sh "$VELMO_ROOT/installer/sign-file.sh" "$pki/publisher.chain.pem" "$pki/publisher.key" "$work/v2/$program.exe"
done
build_installer "$work/setup-2.exe" 0.0.7.0 "$work/v2" "-DSIGN_CERT=$pki/publisher.chain.pem" "-DSIGN_KEY=$pki/publisher.key"
start_update_proxy "$work/setup-2.exe" 0.0.7.0 || { not_ok "update server started"; exit 1; }

# --- a fresh prefix that trusts the test root and reaches the proxy --------
wine_env_start installer-lifecycle
wine_env_display
use_update_proxy
trace=$work/trace.txt
"$WINE" "$VELMO_BIN/dbwinmon.exe" -o "$(windows_path "$trace")" 2>"$work/dbwinmon.err" &
jobs+=($!)
wait_until 20 grep -qs "dbwinmon: capturing" "$work/dbwinmon.err" || { not_ok "debug-stream monitor started"; exit 1; }
# said TEXT: some program of the prefix wrote a trace line containing TEXT.
said() { cut -f2- "$trace" 2>/dev/null | grep -qF -- "$1"; }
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
expect_eq "install: service stopped until started" 1 "$(service_state)"
check "install: says why there is no log-on task" said "velmorinsetup: The log-on task could not be registered (velmorinw -install: 1)"

# A busy process for the service to manage: the busiest thread goes to
# processor 0, every other one keeps all processors.
busy_token=velmo-busy-$$
"$WINE" cmd /c "for /L %i in (1,1,2000000000) do @rem $busy_token" >/dev/null 2>&1 &
jobs+=($!)
# The Linux process in which Wine runs that cmd.exe (its command line starts
# with the Windows path; the token tells it from other test runs').
busy_pid() {
  local file
  for file in /proc/[0-9]*/cmdline; do
    if { tr '\0' ' ' <"$file"; } 2>/dev/null | grep -qE "^C:.windows.system32.cmd.exe .*@rem $busy_token"; then
      file=${file#/proc/}
      echo "${file%/cmdline}"
      return 0
    fi
  done
  return 1
}
wait_until 20 busy_pid >/dev/null || { not_ok "busy process started"; exit 1; }
busy=$(busy_pid)
machine='HKLM\Software\Velmorin'
"$WINE" reg add "$machine" /v EnableDLM /t REG_DWORD /d 1 /f >/dev/null 2>&1
"$WINE" reg add "$machine" /v ThreadCount /t REG_DWORD /d 1 /f >/dev/null 2>&1
"$WINE" reg add "$machine" /v RefreshRate /t REG_DWORD /d 200 /f >/dev/null 2>&1
"$WINE" reg add "$machine" /v PriotizedAffinity /t REG_QWORD /d 1 /f >/dev/null 2>&1
"$WINE" reg add "$machine" /v Inclusions /t REG_SZ /d cmd.exe /f >/dev/null 2>&1
all_cpus=0-$(($(nproc --all) - 1))
# affinities: the processor lists of the busy process's threads, sorted.
affinities() { sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/"$busy"/task/*/status 2>/dev/null | sort | paste -sd' '; }
# pinned: exactly one thread on processor 0, the others on all processors.
pinned() { [[ $(affinities | tr ' ' '\n' | grep -cx 0) == 1 && -z $(affinities | tr ' ' '\n' | grep -vx -e 0 -e "$all_cpus") ]]; }
released() { [[ -z $(affinities | tr ' ' '\n' | grep -vx "$all_cpus") ]]; }
check "busy process running, no thread pinned" released

tray -start
expect_eq "velmorinw -start: exit code 0" 0 "$?"
expect_eq "velmorinw -start: service running" 4 "$(service_state)"
check "service: the busy thread pinned to processor 0" wait_until 20 pinned

# --- the update, found and accepted while the settings dialog is open ----
tray >/dev/null 2>&1 &
jobs+=($!)
first_tray=$!
check "tray: settings dialog open" wait_until 20 eval '[[ -n $(xdotool search --name "^Velmorin\$" 2>/dev/null) ]]'
check "tray: update found" wait_until 30 said "UWM_SHOW_UPDATE_AVAILABLE_NOTIFICATION"
# A click on the balloon, as the shell reports it: UWM_TRAY_CALLBACK with NIN_BALLOONUSERCLICK.
check "tray: balloon clicked" "$WINE" "$VELMO_BIN/post_message.exe" VELMORINW velmorinw 1025 0 1029
check "tray: installer verified and started" wait_until 60 said "Launching installer ..."
check "installer: the tray asked to stop the service and close" wait_until 30 said "Instructing instance to terminate"
check "installer: the tray with its open dialog closed" wait_until 30 ended "$first_tray"
downloaded_setup_running() { grep -qsaF 'Velmorin\velmorinsetup.exe' /proc/[0-9]*/cmdline; }
check "installer: ran to its end" wait_until 60 eval '! downloaded_setup_running'
check "installer: finished without an error" said "velmorinsetup: Velmorin 0.0.7.0 is installed."
check "upgrade: new programs in place" same_programs "$work/v2"
expect_eq "upgrade: new version in the Programs list" 0.0.7.0 "$(reg_value "$uninstall_key" DisplayVersion)"
expect_eq "upgrade: service running again" 4 "$(service_state)"
check "upgrade: the busy thread pinned again" wait_until 20 pinned
expect_eq "upgrade: the next tray start is to announce it" 0x1 "$(reg_value 'HKCU\Software\Velmorin' UpdateFinished)"

# --- the next tray start announces the update ----------------------------
tray -tray >/dev/null 2>&1 &
jobs+=($!)
second_tray=$!
check "next tray start: 'Velmorin Updated' balloon" wait_until 30 said "UWM_SHOW_POST_UPDATE_NOTIFICATION"
expect_eq "next tray start: announced once" 0x0 "$(reg_value 'HKCU\Software\Velmorin' UpdateFinished)"

# --- silent uninstall with the service and the tray running --------------
"$WINE" "$(installed uninstall.exe)" /S >/dev/null 2>&1
uninstalled() { key_absent "$uninstall_key" && test ! -e "$(installed "")"; }
check "uninstall: finishes" wait_until 60 uninstalled
check "uninstall: the tray closed" wait_until 30 ended "$second_tray"
check "uninstall: said so" said "velmorinsetup: Velmorin is removed."
check "uninstall: the stopped service let the busy thread go" released
left=$(leftovers "$work/before.txt")
printf '# left behind by the uninstaller: %s\n' "${left:-nothing}"
expect_eq "uninstall: no file, service, registry key or task left" "" "$left"
