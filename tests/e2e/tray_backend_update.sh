#!/usr/bin/env bash
# The tray program's update download with real signatures: installers signed
# at test time by throw-away CAs (one trusted inside this prefix only, one
# not), served by a local server over HTTP and HTTPS together with the CAs'
# revocation lists (one signer revoked, one whose list cannot be fetched),
# driven by update_probe.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/process.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/registry.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/signing.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/tap.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/update_server.bash"

work=$VELMO_ROOT/build/e2e/tray_backend_update
pki=$work/pki
www=$work/www
trap wine_env_stop EXIT
rm -rf "$work"
mkdir -p "$pki" "$www"

# --- servers ----------------------------------------------------------------
start_server() { # NAME [CERT]
  local args=(--root "$www")
  [[ -n ${2:-} ]] && args+=(--cert "$pki/$2.pem" --key "$pki/$2.key")
  update_server_start "$work/$1.port" "$work/$1.log" "${args[@]}" ||
    { not_ok "$1 server started"; echo "    $update_server_error"; exit 1; }
}
start_server http
http=http://127.0.0.1:$(cat "$work/http.port")

# --- certificates: nothing here outlives the test's build folder ----------
# The code-signing certificates name a revocation list on the HTTP server;
# "offline-publisher" names one on a port where nothing listens.
PKI=$pki
make_ca trusted-root
make_ca untrusted-root
make_leaf server trusted-root "/CN=localhost" "$serverauth_ext"
make_leaf bad-server untrusted-root "/CN=localhost" "$serverauth_ext"
crl_base=$http/crl
make_leaf publisher trusted-root "/CN=Norwyn LLC/O=Norwyn LLC" "$codesign_ext"
make_leaf revoked-publisher trusted-root "/CN=Norwyn LLC/O=Norwyn LLC" "$codesign_ext"
make_leaf other-publisher trusted-root "/CN=Other Maker Inc/O=Other Maker Inc" "$codesign_ext"
make_leaf unrooted-publisher untrusted-root "/CN=Norwyn LLC/O=Norwyn LLC" "$codesign_ext"
crl_base=http://127.0.0.1:$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')/crl
make_leaf offline-publisher trusted-root "/CN=Norwyn LLC/O=Norwyn LLC" "$codesign_ext"
publish_crl trusted-root "$www/crl" revoked-publisher
publish_crl untrusted-root "$www/crl"

# --- installers: www/<case>/files/velmorinsetup.exe -----------------------
installer=$VELMO_BIN/fake_installer.exe
put() { mkdir -p "$www/$1/files"; cp "$2" "$www/$1/files/velmorinsetup.exe"; }
sign publisher "$work/good.exe" "$installer" && put good "$work/good.exe"
sign other-publisher "$work/other.exe" "$installer" && put other-publisher "$work/other.exe"
sign unrooted-publisher "$work/unrooted.exe" "$installer" && put untrusted-root "$work/unrooted.exe"
sign revoked-publisher "$work/revoked.exe" "$installer" && put revoked "$work/revoked.exe"
sign offline-publisher "$work/offline.exe" "$installer" && put revocation-offline "$work/offline.exe"
put unsigned "$installer"
# One byte of the signed code changed after signing.
python3 - "$work/good.exe" "$work/tampered.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0x1010] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
put tampered "$work/tampered.exe"
# A signed file that cannot be started as a program: the DLL flag set.
python3 - "$installer" "$work/dll.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
characteristics = struct.unpack_from("<I", data, 0x3C)[0] + 4 + 18
data[characteristics + 1] |= 0x20  # IMAGE_FILE_DLL
open(sys.argv[2], "wb").write(data)
PY
sign publisher "$work/signed-dll.exe" "$work/dll.exe" && put not-a-program "$work/signed-dll.exe"
mkdir -p "$www/good/versioninfo/velmorin"
printf '0.0.7.0\r\n' >"$www/good/versioninfo/velmorin/index.html"
verified() { osslsigncode verify -CAfile "$pki/trusted-root.pem" -in "$1" >/dev/null 2>&1; }
check "test installer is signed" verified "$work/good.exe"

start_server https server
start_server https-untrusted bad-server
https=https://localhost:$(cat "$work/https.port")
https_untrusted=https://localhost:$(cat "$work/https-untrusted.port")

# --- the prefix trusts the test root, and only this prefix ---------------
wine_env_start tray-backend-update
trust_root_in_prefix trusted-root "$work"

# --- the cases ------------------------------------------------------------
user=$(id -un)
velmorin_dir=$WINEPREFIX/drive_c/users/$user/Temp/Velmorin
record=$velmorin_dir/installer-record.txt
user_key='HKCU\Software\Velmorin'
update_finished() { reg_value "$user_key" UpdateFinished; }
set_update_finished() { "$WINE" reg add "$user_key" /v UpdateFinished /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
started() { [[ -e $record ]] && echo started || echo "not started"; }
# probe NAME ARGS...: runs update_probe; its debug text lands in NAME.trace.
probe() {
  local name=$1
  shift
  WINEDEBUG=-all,warn+seh "$WINE" "$VELMO_BIN/update_probe.exe" "$@" >"$work/$name.out" 2>"$work/$name.trace"
}

declare -A reason=(
  [unsigned]="ERROR installer signature not valid - 800b0100"
  [tampered]="ERROR installer signature not valid - 80096010"
  [untrusted-root]="ERROR installer signature not trusted - 800b0109"
  [other-publisher]="ERROR installer signed by "
  [revoked]="ERROR installer signature revoked or its revocation not checkable - 800b010c"
  [revocation-offline]="ERROR installer signature revoked or its revocation not checkable - 80092013"
)
for name in unsigned tampered untrusted-root other-publisher revoked revocation-offline; do
  rm -f "$record"
  set_update_finished 5
  probe "$name" install "$http/$name" "Norwyn LLC"
  expect_eq "$name installer is refused" "1 not started" "$? $(started)"
  expect_eq "$name installer leaves UpdateFinished untouched" 0x5 "$(update_finished)"
  check "$name installer: reason in the trace" traced "$name" "${reason[$name]}"
done

# Signed and trusted, but the process cannot be created: the flag goes back to 0.
rm -f "$record"
set_update_finished 5
probe not-a-program install "$http/not-a-program" "Norwyn LLC"
expect_eq "installer that cannot be started: false" 1 "$?"
expect_eq "installer that cannot be started: UpdateFinished back to 0" 0x0 "$(update_finished)"
check "installer that cannot be started: launch error in the trace" traced not-a-program "ERROR Launching C:"

expected_command='"C:\users\'"$user"'\Temp\\Velmorin\velmorinsetup.exe" /S'
for scheme in http https; do
  rm -f "$record"
  set_update_finished 5
  base=$http
  [[ $scheme == https ]] && base=$https
  probe "good-$scheme" install "$base/good" "Norwyn LLC"
  expect_eq "good installer over $scheme is started" 0 "$?"
  wait_until 20 test -s "$record"
  expect_eq "good installer over $scheme runs with its quoted path and /S" "$expected_command" "$(cat "$record" 2>/dev/null)"
  expect_eq "good installer over $scheme sets UpdateFinished" 0x1 "$(update_finished)"
  check "good installer over $scheme: launch in the trace" traced "good-$scheme" "Launching installer ..."
done

probe check-https check "$https/good"
check "version check over HTTPS with the test root trusted" grep -q '^signalled 0.0.7.0' "$work/check-https.out"
probe check-untrusted check "$https_untrusted/good"
check "version check to a server of an untrusted root fails" grep -q '^not signalled' "$work/check-untrusted.out"
check "untrusted server: connect error in the trace" traced check-untrusted "ERROR - AS_ERROR_CONNECT_GENERAL"

# A "Velmorin" folder that is a link is not followed.
rm -rf "$velmorin_dir" "$work/elsewhere"
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere" "$velmorin_dir"
set_update_finished 5
probe linked install "$http/good" "Norwyn LLC"
expect_eq "linked folder: refused" 1 "$?"
expect_eq "linked folder: nothing written through the link" "" "$(ls -A "$work/elsewhere")"
expect_eq "linked folder: UpdateFinished untouched" 0x5 "$(update_finished)"
check "linked folder: create error in the trace" traced linked "ERROR creating file"
rm -f "$velmorin_dir"
