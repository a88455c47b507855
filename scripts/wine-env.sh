# Sourced by scripts that drive Windows programs: a private Wine prefix under
# build/, a persistent wineserver (services die with the last process
# otherwise) and, for windows, an Xvfb display. Everything started here is
# recorded and ended by PID in wine_env_stop.

VELMO_ROOT=${VELMO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
WINE=$VELMO_ROOT/scripts/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
VELMO_BIN=$VELMO_ROOT/build/windows/bin
_wine_env_pids=()
source "$VELMO_ROOT/scripts/timeout-scale.sh"

# wine_env_start NAME: a fresh prefix build/wine/NAME, unpacked from the one
# cached template (made again when the Wine or font package or the way it is
# made changes), and its server. wine_env_stop removes it again when the run ended well.
wine_env_start() {
  local name=$1
  timeout_scale_valid || return 1
  wine_env_template || return 1
  export WINEPREFIX=$VELMO_ROOT/build/wine/$name
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  tar --zstd -C "$WINEPREFIX" -xf "$_wine_env_cache" || return 1
  # The server daemonizes: this returns once it is ready, and wine_env_stop
  # ends it through "wineserver -k" (its own pid is not ours to track).
  "$WINESERVER" -p
  # The server is ready once wine can run a trivial command and its answer
  # comes back; a prefix that cannot do that within the deadline is no use.
  # Into a file: the programs the first run starts beside it (the service
  # manager and its kind) keep its output open for as long as they run.
  local deadline=$((SECONDS + $(scaled 30))) said=$WINEPREFIX/ready.txt
  until "$WINE" cmd /c echo ready >"$said" 2>&1 && grep -q ready "$said"; do
    ((SECONDS < deadline)) || { echo "wine_env_start $name: Wine runs nothing here; it said: $(tr -d '\r' <"$said")" >&2; return 1; }
    sleep 1
  done
}

# wine_env_template: makes the template when it is missing or out of date.
# It mostly waits for Wine, so the suite calls it while the programs build.
_wine_env_cache=$VELMO_ROOT/build/wine/prefix-cache.tar.zst
wine_env_template() {
  local stamp
  stamp=$(dpkg-query -W -f='${Package} ${Version}\n' wine64 fonts-wine 2>/dev/null; declare -f _wine_env_make_template | md5sum)
  [[ -f $_wine_env_cache && $(cat "$_wine_env_cache.stamp" 2>/dev/null) == "$stamp" ]] ||
    _wine_env_make_template "$_wine_env_cache" "$stamp"
}

# _wine_env_make_template CACHE STAMP: a new prefix packed into CACHE, which
# replaces the old one only when complete (other runs may be reading it).
_wine_env_make_template() {
  # $BASHPID: the suite makes it from a background subshell, which shares $$.
  local template=$VELMO_ROOT/build/wine/.template-$BASHPID
  rm -rf "$template"
  mkdir -p "$VELMO_ROOT/build/wine"
  WINEPREFIX=$template "$WINE" wineboot -i >/dev/null 2>&1
  WINEPREFIX=$template "$WINESERVER" -w
  # Wine's own fonts (fonts-wine; Marlett draws the caption buttons): Wine 8
  # as Debian runs it does not load them from /usr/share/wine/fonts, but it
  # reads the prefix's font folder, which links them.
  ln -s /usr/share/wine/fonts/* "$template/drive_c/windows/Fonts/" 2>/dev/null
  # Wine's service manager gives a service process 10 s to connect (Windows
  # 30 s); a crowded machine can take longer to start one. Windows' budget
  # on the default scale of the deadlines (scripts/timeout-scale.sh). Wine
  # reads it as text.
  WINEPREFIX=$template "$WINE" reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_SZ \
    /d 120000 /f >/dev/null 2>&1
  WINEPREFIX=$template "$WINESERVER" -w
  tar --zstd -C "$template" -cf "$1.$BASHPID" . && mv "$1.$BASHPID" "$1" && printf '%s\n' "$2" >"$1.stamp"
  local rc=$?
  rm -rf "$template" "$1.$BASHPID"
  return $rc
}
# wine_env_display: an Xvfb display for programs with windows.
wine_env_display() {
  local n lock
  # Picking a free number and starting the server there is one step for
  # every run of this machine: two that look at once would pick the same.
  exec {lock}>"${TMPDIR:-/tmp}/velmo-xvfb.lock"
  flock "$lock"
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    # Without the lock: the server would hold it for as long as it runs.
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 {lock}>&- &
    _wine_env_pids+=($!)
    export DISPLAY=":$n"
    local deadline=$((SECONDS + $(scaled 10)))
    until xdpyinfo -display ":$n" >/dev/null 2>&1; do
      ((SECONDS < deadline)) || { echo "Xvfb did not start on :$n" >&2; exec {lock}>&-; return 1; }
      sleep 0.1
    done
    exec {lock}>&-
    # There is no window manager: unmanaged windows, or Wine waits 2 s for
    # one each time a window is hidden (every dialog that closes).
    if [[ -n ${WINEPREFIX:-} ]]; then
      "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    fi
    return 0
  done
  exec {lock}>&-
  echo "no free X display" >&2
  return 1
}

# wine_env_track PID: a background process of the caller, ended with the rest.
wine_env_track() { _wine_env_pids+=("$1"); }

# _wine_env_own_child PID: PID is a running child of this shell.
_wine_env_own_child() {
  local stat state ppid
  { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
  read -r state ppid _ <<<"${stat##*) }"
  [[ $ppid == "$BASHPID" ]]
}

# wine_env_keep: something failed; wine_env_stop leaves the prefix for a look.
wine_env_keep() { _wine_env_keep=1; }

# wine_env_stop [STATUS]: ends the server and every tracked process. The
# prefix (about 700 MB) is removed when STATUS (default: the status the
# caller had when calling, the script's exit status in an EXIT trap) is 0,
# nothing called wine_env_keep and KEEP_PREFIX is not 1.
wine_env_stop() {
  local status=${1:-$?}
  if [[ -n ${WINEPREFIX:-} ]]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
  local pid
  for pid in "${_wine_env_pids[@]}"; do
    # A process that ended long ago may have left its number to another
    # one (numbers go round in minutes on a busy machine): only a child of
    # this shell that still runs is ended.
    _wine_env_own_child "$pid" || continue
    kill "$pid" >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
  done
  _wine_env_pids=()
  if [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX && $status == 0 && -z ${_wine_env_keep:-} && ${KEEP_PREFIX:-} != 1 ]]; then
    "$WINESERVER" -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
}

# wine_run PROGRAM ARGS...: runs a program of build/windows/bin.
wine_run() {
  local exe=$1
  shift
  "$WINE" "$VELMO_BIN/$exe" "$@"
}
