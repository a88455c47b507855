#!/usr/bin/env bash
# velmosvc's command line against Wine's real SCM: banner, usage, switches,
# install and remove with their console texts and exit codes.
source "$(dirname "$0")/lib/velmosvc.bash"
trap wine_env_stop EXIT
wine_env_start service-cli || { not_ok "wine environment"; exit 1; }

usage=$' -install  to install the service.\n -remove   to remove the service.'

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
expect_eq "registered with the quoted own path" \
  "\"$($WINE winepath -w "$VELMO_BIN/velmosvc.exe" | tr -d '\r')\"" "${image_path#* }"
expect_eq "registered as own process" "REG_DWORD 0x10" "$(reg_service_value velmosvc Type)"
expect_eq "registered for automatic start" "REG_DWORD 0x2" "$(reg_service_value velmosvc Start)"
expect_eq "registered with normal error control" "REG_DWORD 0x1" "$(reg_service_value velmosvc ErrorControl)"
expect_eq "registered with its display name" "REG_SZ Velmorin Service" "$(reg_service_value velmosvc DisplayName)"
expect_eq "-install does not start the service" 1 "$(scm_state velmosvc)"

velmosvc -install
expect_eq "second -install: service exists" "CreateService failed w/err 0x00000431" "$(svc_body)"
expect_eq "second -install exits with 1073" 1073 "$svc_rc"
expect_eq "second -install leaves the registration alone" 1 "$(scm_state velmosvc)"

velmosvc -remove
expect_eq "-remove of a stopped service: only the removed line" "velmosvc is removed." "$(svc_body)"
expect_eq "-remove exits with 0" 0 "$svc_rc"
expect_eq "-remove unregisters" none "$(scm_state velmosvc)"

velmosvc -remove
expect_eq "-remove when not registered" "OpenService failed w/err 0x00000424" "$(svc_body)"
expect_eq "-remove when not registered exits with 1060" 1060 "$svc_rc"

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
