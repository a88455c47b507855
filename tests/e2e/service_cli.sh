#!/usr/bin/env bash
# velmosvc's command line against Wine's real SCM: banner, usage, switches,
# install and remove with their console texts and exit codes, and the event
# source that comes and goes with the service.
source "$(dirname "$0")/lib/velmosvc.bash"
source "$(dirname "$0")/lib/registry.bash"
trap wine_env_stop EXIT
wine_env_start service-cli || { not_ok "wine environment"; exit 1; }

# The two switches that register and remove the service, as they have always
# read, then those that show what it does and its settings, and the one
# that shows the machine's processors.
usage=$' -install  to install the service.\n -remove   to remove the service.'
usage+=$'\n -status   to show what the service is doing (-status -json for scripts).'
usage+=$'\n -explain  [seconds] to show what the service would do, changing nothing.'
usage+=$'\n -config   to show every setting: as stored, and as the service uses it.'
usage+=$'\n -set      NAME VALUE to change one setting (as an administrator).'
usage+=$'\n -topology to show the machine\'s processors and the presets (-topology -json for scripts).'
event_source='EventLog\Application\velmosvc'
event_source_key="HKLM\\System\\CurrentControlSet\\Services\\$event_source"
program_path=$($WINE winepath -w "$VELMO_BIN/velmosvc.exe" | tr -d '\r')

velmosvc
mapfile -t head_lines < <(head -n 4 <<<"$svc_out")
check "banner: a line feed, then one line naming the product" \
  test -z "${head_lines[0]}" -a "${head_lines[1]:0:10}" == " Velmorin "
check "build line carries the version and the build date" \
  grep -qE '^ build 0\.0\.6\.8 prototype [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}$' <<<"${head_lines[2]}"
expect_eq "no argument from a console: usage, then the dispatcher's failure" \
  "Parameters:"$'\n'"$usage"$'\n'"Service failed to run w/err 0x00000427" "$(svc_body)"
expect_eq "no argument from a console exits with 1063" 1063 "$svc_rc"

velmosvc -install
expect_eq "-install prints the installed line" "velmosvc is installed." "$(svc_body)"
expect_eq "-install exits with 0" 0 "$svc_rc"
image_path=$(reg_service_value velmosvc ImagePath)
expect_eq "registered with the quoted own path" "\"$program_path\"" "${image_path#* }"
expect_eq "registered as own process" "REG_DWORD 0x10" "$(reg_service_value velmosvc Type)"
expect_eq "registered for automatic start" "REG_DWORD 0x2" "$(reg_service_value velmosvc Start)"
expect_eq "registered with normal error control" "REG_DWORD 0x1" "$(reg_service_value velmosvc ErrorControl)"
expect_eq "registered with its display name" "REG_SZ Velmorin Service" "$(reg_service_value velmosvc DisplayName)"
expect_eq "-install does not start the service" 1 "$(scm_state velmosvc)"
expect_eq "-install names the program as the event source's message file" "REG_EXPAND_SZ $program_path" \
  "$(reg_service_value "$event_source" EventMessageFile)"
expect_eq "-install: the source writes errors, warnings and information" "REG_DWORD 0x7" \
  "$(reg_service_value "$event_source" TypesSupported)"

# As after an earlier version, which registered no event source: -install
# over the service's own registration adds it, a copy elsewhere does not.
"$WINE" reg delete "$event_source_key" /f >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/other" && cp "$VELMO_BIN/velmosvc.exe" "$WINEPREFIX/drive_c/other/"
VELMOSVC_EXE='C:\other\velmosvc.exe' velmosvc -install
expect_eq "-install of another copy: service exists, exit 1073" "CreateService failed w/err 0x00000431:1073" \
  "$(svc_body):$svc_rc"
check "-install of another copy adds no event source" key_absent "$event_source_key"

velmosvc -install
expect_eq "second -install: service exists" "CreateService failed w/err 0x00000431" "$(svc_body)"
expect_eq "second -install exits with 1073" 1073 "$svc_rc"
expect_eq "second -install leaves the registration alone" 1 "$(scm_state velmosvc)"
expect_eq "second -install of the registered program adds the missing event source" "REG_EXPAND_SZ $program_path" \
  "$(reg_service_value "$event_source" EventMessageFile)"

velmosvc -remove
expect_eq "-remove of a stopped service: only the removed line" "velmosvc is removed." "$(svc_body)"
expect_eq "-remove exits with 0" 0 "$svc_rc"
expect_eq "-remove unregisters" none "$(scm_state velmosvc)"
check "-remove deletes the event source" key_absent "$event_source_key"

velmosvc -remove
expect_eq "-remove when not registered" "OpenService failed w/err 0x00000424" "$(svc_body)"
expect_eq "-remove when not registered exits with 1060" 1060 "$svc_rc"

# A service deleted some other way leaves its event source behind.
"$WINE" reg add "$event_source_key" /v TypesSupported /t REG_DWORD /d 7 /f >/dev/null 2>&1
check "a left event source to remove" reg_key_exists "$event_source_key"
velmosvc -remove
expect_eq "-remove of a left event source: the same text and exit code" "OpenService failed w/err 0x00000424:1060" \
  "$(svc_body):$svc_rc"
check "-remove deletes a left event source" key_absent "$event_source_key"

for switch in /INSTALL -Install; do
  velmosvc "$switch"
  expect_eq "$switch installs" "velmosvc is installed.:0:1" "$(svc_body):$svc_rc:$(scm_state velmosvc)"
  velmosvc /Remove
  expect_eq "/Remove after $switch removes" "velmosvc is removed.:0:none" "$(svc_body):$svc_rc:$(scm_state velmosvc)"
done

for switch in --install -install-now -uninstall -remove-all; do
  velmosvc "$switch" extra
  expect_eq "$switch does nothing and says nothing, exit 87" ":87:none" "$(svc_body):$svc_rc:$(scm_state velmosvc)"
done

velmosvc install -remove
expect_eq "a first argument without '-' or '/' runs as the service; later ones are ignored" \
  "Parameters:"$'\n'"$usage"$'\n'"Service failed to run w/err 0x00000427:1063:none" "$(svc_body):$svc_rc:$(scm_state velmosvc)"
