# Sourced by scripts that drive Windows programs: a private Wine prefix under
# build/, a persistent wineserver (services die with the last process
# otherwise) and, for windows, an Xvfb display. Everything started here is
# recorded and ended by PID in wine_env_stop.

VELMO_ROOT=${VELMO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
VELMO_BIN=$VELMO_ROOT/build/windows/bin
_wine_env_pids=()

# wine_env_start NAME: makes (or reuses a cached copy of) a fresh prefix
# build/wine/NAME and starts its server.
wine_env_start() {
  local name=$1 cache=$VELMO_ROOT/build/wine/prefix-cache.tar.zst
  export WINEPREFIX=$VELMO_ROOT/build/wine/$name
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  if [[ ! -f $cache ]]; then
    WINEPREFIX=$VELMO_ROOT/build/wine/.template
    rm -rf "$WINEPREFIX"
    "$WINE" wineboot -i >/dev/null 2>&1
    "$WINESERVER" -w
    tar --zstd -C "$WINEPREFIX" -cf "$cache.tmp" . && mv "$cache.tmp" "$cache"
    rm -rf "$WINEPREFIX"
    export WINEPREFIX=$VELMO_ROOT/build/wine/$name
  fi
  tar --zstd -C "$WINEPREFIX" -xf "$cache"
  # The server daemonizes: this returns once it is ready, and wine_env_stop
  # ends it through "wineserver -k" (its own pid is not ours to track).
  "$WINESERVER" -p
  # The server is ready once wine can run a trivial command.
  "$WINE" cmd /c exit >/dev/null 2>&1
}

# wine_env_display: an Xvfb display for programs with windows.
wine_env_display() {
  local n
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    _wine_env_pids+=($!)
    export DISPLAY=":$n"
    local deadline=$((SECONDS + 10))
    until xdpyinfo -display ":$n" >/dev/null 2>&1; do
      ((SECONDS < deadline)) || { echo "Xvfb did not start on :$n" >&2; return 1; }
      sleep 0.1
    done
    # There is no window manager: unmanaged windows, or Wine waits 2 s for
    # one each time a window is hidden (every dialog that closes).
    if [[ -n ${WINEPREFIX:-} ]]; then
      "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    fi
    return 0
  done
  echo "no free X display" >&2
  return 1
}

# wine_env_track PID: a background process of the caller, ended with the rest.
wine_env_track() { _wine_env_pids+=("$1"); }

wine_env_stop() {
  if [[ -n ${WINEPREFIX:-} ]]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
  local pid
  for pid in "${_wine_env_pids[@]}"; do
    kill "$pid" >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
  done
  _wine_env_pids=()
}

# wine_run PROGRAM ARGS...: runs a program of build/windows/bin.
wine_run() {
  local exe=$1
  shift
  "$WINE" "$VELMO_BIN/$exe" "$@"
}
