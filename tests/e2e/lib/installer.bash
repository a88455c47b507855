# Building installers from a folder of programs, running them, and reading
# what they left on the machine of the current prefix.
[[ -n ${_velmo_lib_installer:-} ]] && return 0
_velmo_lib_installer=1
source "$(dirname "${BASH_SOURCE[0]}")/tap.bash"
source "$(dirname "${BASH_SOURCE[0]}")/process.bash"
source "$(dirname "${BASH_SOURCE[0]}")/registry.bash"
source "$(dirname "${BASH_SOURCE[0]}")/scm.bash"
source "$(dirname "${BASH_SOURCE[0]}")/signing.bash"
source "$(dirname "${BASH_SOURCE[0]}")/update_server.bash"

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmorin'
service_key='HKLM\System\CurrentControlSet\Services\velmosvc'

installed() { echo "$WINEPREFIX/drive_c/Program Files/Velmorin/$1"; }
# same_programs DIR: the installed programs are those of DIR.
same_programs() { cmp -s "$(installed velmosvc.exe)" "$1/velmosvc.exe" && cmp -s "$(installed velmorinw.exe)" "$1/velmorinw.exe"; }
# The uninstaller runs on from a copy of itself in a temporary "~nsu"
# folder; Wine shows its command line to Linux.
uninstaller_running() { grep -qsaiF '\~nsu' /proc/[0-9]*/cmdline; }
# uninstalled: the Programs entry and the program folder are gone, and the
# uninstaller has ended (until then it may still remove what a new setup
# writes).
uninstalled() { key_absent "$uninstall_key" && test ! -e "$(installed "")" && ! uninstaller_running; }
# The tray program's downloaded installer runs; Wine shows its command line
# to Linux.
downloaded_setup_running() { grep -qsaF 'Velmorin\velmorinsetup.exe' /proc/[0-9]*/cmdline; }

# build_installer OUT VERSION PROGRAMS_DIR [makensis options...]
build_installer() {
  makensis -V2 -WX "-DVERSION=$2" "-DPUBLISHER=Norwyn LLC" "-DPROGRAMS_DIR=$3" "-DOUTFILE=$1" "${@:4}" \
    "$VELMO_ROOT/installer/velmorinsetup.nsi" >/dev/null
}

# run_traced NAME PROGRAM ARGS...: runs a Windows program through cmd and
# prints its exit code (a Unix exit status would keep only the low byte); its
# debug text lands in $work/NAME.trace.
run_traced() {
  local name=$1 program
  program=$(windows_path "$2")
  shift 2
  # The arguments go into the batch file as they are: cmd would split a
  # batch parameter at "=" (as in /D=folder).
  printf '@"%s" %s\r\n@echo exit code %%ERRORLEVEL%%\r\n' "$program" "$*" >"$work/$name.cmd"
  WINEDEBUG=-all,warn+seh "$WINE" cmd /c "$(windows_path "$work/$name.cmd")" >"$work/$name.out" 2>"$work/$name.trace"
  tr -d '\r' <"$work/$name.out" | sed -n 's/^exit code //p'
}

# file_list: every file and folder under drive_c, one a line.
file_list() { (cd "$WINEPREFIX/drive_c" && find . | sort); }

# deleted_at_restart: the files the system deletes at the next restart (as
# an uninstaller's copy of itself asks), as paths under drive_c like
# file_list's.
deleted_at_restart() {
  "$WINE" reg export 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    "$(windows_path "$work/pending.reg")" /y >/dev/null 2>&1
  python3 "$(dirname "${BASH_SOURCE[0]}")/pending_deletes.py" "$work/pending.reg"
}

# leftovers BEFORE_LIST: what exists now that did not before (files and
# folders, apart from those the system deletes at the next restart, WinINet's
# own stores, which every program that goes online shares, and the system's
# cache of revocation lists, which every signature check shares), and any
# registry key, service or value that names the product.
leftovers() {
  comm -13 "$1" <(file_list) | grep -vxF -f <(deleted_at_restart; echo ./.placeholder) |
    grep -v '^\./users/[^/]*/AppData/Local/Microsoft/Windows/INet' |
    grep -vE '^\./users/[^/]*/AppData/LocalLow/Microsoft(/CryptnetUrlCache(/.*)?)?$' | sed 's/^/file: /'
  local key
  for key in 'HKLM\Software\Velmorin' 'HKCU\Software\Velmorin' "$uninstall_key" "$service_key"; do
    reg_key_exists "$key" && echo "registry: $key"
  done
  [[ $(scm_state velmosvc) == none ]] || echo "service: velmosvc"
  local root
  for root in 'HKLM\Software' 'HKCU\Software' 'HKLM\System\CurrentControlSet\Services'; do
    "$WINE" reg export "$root" "$(windows_path "$work/export.reg")" /y >/dev/null 2>&1
    iconv -f UTF-16 -t UTF-8 "$work/export.reg" 2>/dev/null | tr -d '\r' | grep -i velmo |
      while IFS= read -r line; do printf 'registry under %s: %s\n' "$root" "$line"; done
  done
  true
}

# start_update_proxy INSTALLER VERSION: the update server's two resources
# (VERSION announced, INSTALLER served), answered for the built-in update
# address by a local proxy whose TLS certificate comes from the test root
# "$PKI/root"; ended with the prefix. Call before the prefix is made; then
# use_update_proxy in it.
start_update_proxy() {
  make_leaf server root "/CN=update.norwyn.example" \
    'subjectAltName=DNS:update.norwyn.example\nextendedKeyUsage=serverAuth'
  mkdir -p "$work/www/files" "$work/www/versioninfo/velmorin"
  cp "$1" "$work/www/files/velmorinsetup.exe"
  printf '%s\r\n' "$2" >"$work/www/versioninfo/velmorin/index.html"
  update_server_start "$work/proxy.port" "$work/proxy.log" --root "$work/www" --proxy \
    --cert "$PKI/server.pem" --key "$PKI/server.key"
}

# use_update_proxy: the current prefix trusts the test root and goes online
# through the proxy.
use_update_proxy() {
  local settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
  trust_root_in_prefix root "$work"
  "$WINE" reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
  "$WINE" reg add "$settings" /v ProxyServer /t REG_SZ /d "127.0.0.1:$(cat "$work/proxy.port")" /f >/dev/null 2>&1
}
