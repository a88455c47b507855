# Sourced by the end-to-end scripts: TAP-like result lines that scripts/test
# counts ("ok - name" / "not ok - name"), waits with deadlines, and the Wine
# environment.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"

ok() { echo "ok - $*"; }
# A failed check keeps the prefix for a look (wine_env_stop).
not_ok() {
  wine_env_keep
  echo "not ok - $*"
}

# check NAME COMMAND...: ok when the command succeeds.
check() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else not_ok "$name"; fi
}

# expect_eq NAME EXPECTED ACTUAL
expect_eq() {
  if [[ "$2" == "$3" ]]; then
    ok "$1"
  else
    not_ok "$1"
    printf '    expected: %q\n    actual:   %q\n' "$2" "$3"
  fi
}

# wait_until SECONDS COMMAND...: polls until the command succeeds or time is up.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# A window with exactly this title is on the display (xdotool).
has_window() { [[ -n $(xdotool search --name "^$1\$" 2>/dev/null) ]]; }

# screenshot FILE TITLE: the whole display, once the dialog TITLE shows on it
# as drawn: mapped on the display, nothing of it left to paint (dialoghost
# painted), and its area as the display has it holds more than a few colours
# and is the same in two grabs a moment apart (an area not drawn yet is one
# colour, or what lay beneath until the drawing arrives).
screenshot() {
  if ! wait_until 20 _window_drawn "$2" "$1"; then
    echo "    \"$2\" was not drawn within 20 s"
    return 1
  fi
  import -window root "$1"
}
_window_drawn() {
  local rect x y w h crop first drawn=1
  [[ -n $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null) ]] || return 1
  rect=$("$WINE" "$VELMO_BIN/dialoghost.exe" painted "$1" 2>/dev/null | tr -d '\r')
  read -r x y w h <<<"$rect" && [[ -n ${h:-} ]] || return 1
  crop=$2.area.png
  _window_area() { import -window root -crop "${w}x${h}+${x}+${y}" +repage "$crop" && md5sum <"$crop"; }
  if first=$(_window_area) && (($(identify -format %k "$crop") > 8)); then
    sleep 0.2
    [[ $(_window_area) == "$first" ]] && drawn=0
  fi
  rm -f "$crop"
  return $drawn
}

# service_state NAME: the SCM's state word (RUNNING, STOPPED, ...) or nothing.
service_state() { "$WINE" sc query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
# service_is NAME STATE
service_is() { [[ $(service_state "$1") == "$2" ]]; }

# record_browser_pages FILE: web pages that programs open through Wine's
# browser launcher go to a stand-in that appends each address to FILE.
record_browser_pages() {
  local browser=$1.browser
  : >"$1"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$1" >"$browser"
  chmod +x "$browser"
  "$WINE" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$browser" /f >/dev/null 2>&1
}
