# The service's process killed hard and the journal of pinned threads it
# leaves, for the scripts that show what a later start makes of it.
[[ -n ${_velmo_lib_journal:-} ]] && return 0
_velmo_lib_journal=1
source "$(dirname "${BASH_SOURCE[0]}")/velmosvc.bash"

journal_key='HKLM\System\CurrentControlSet\Services\velmosvc\PinJournal'
# pinned_count: the workload's threads on processor 0 alone.
pinned_count() { proc_threads "$workload_pid" | awk '$3 == "0"' | wc -l; }
pinned_count_is() { [[ $(pinned_count) -eq $1 ]]; }

# install_and_pin: installs the service with two threads to pin every 200 ms,
# starts a workload and the service, and waits until the two busy threads
# are pinned.
install_and_pin() {
  velmosvc -install
  expect_eq "install" "velmosvc is installed.:0" "$(svc_body):$svc_rc"
  store_pinning_settings 200
  start_workload 3 2 900 || { not_ok "workload started"; exit 1; }
  "$WINE" net start velmosvc >/dev/null 2>&1
  check "two busy threads pinned" wait_until 30 pinned_count_is 2
}

service_pid() { prefix_pid 'velmosvc\.exe'; }
service_gone() { ! service_pid >/dev/null; }
# kill_service: ends the service's process the hard way, as a crash would.
kill_service() {
  local pid
  pid=$(service_pid) || return 1
  kill -9 "$pid" && wait_until 20 service_gone
}
# journal_value: the journal's bytes in hexadecimal, as reg prints them.
journal_value() {
  "$WINE" reg query "$journal_key" /v PinnedThreadMasks 2>/dev/null |
    tr -d '\r' | sed -n 's/^ *PinnedThreadMasks *REG_BINARY *//p' | grep .
}
journal_gone() { ! journal_value >/dev/null; }
# set_rate MS: the stored refresh rate.
set_rate() { "$WINE" reg add 'HKLM\Software\Velmorin' /v RefreshRate /t REG_DWORD /d "$1" /f >/dev/null; }
