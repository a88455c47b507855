# Windows on the Xvfb display: finding them, screenshots once they are drawn,
# and the web pages programs open.
[[ -n ${_velmo_lib_display:-} ]] && return 0
_velmo_lib_display=1
source "$(dirname "${BASH_SOURCE[0]}")/tap.bash"

# A window with exactly this title is on the display (xdotool).
has_window() { [[ -n $(xdotool search --name "^$1\$" 2>/dev/null) ]]; }

# screenshot FILE TITLE [CHANGING]: the whole display, once the dialog TITLE
# shows on it as drawn: mapped on the display, nothing of it left to paint
# (dialoghost painted), and its area as the display has it holds more than a
# few colours and is the same in two grabs a moment apart (an area not drawn
# yet is one colour, or what lay beneath until the drawing arrives) but for at
# most one pixel in a hundred: a window that shows live numbers may change
# them between two grabs, and on a loaded machine the grabs are seconds
# apart. A window that changes more by itself gives CHANGING: how many of
# each thousand of its pixels the two grabs may differ in.
screenshot() {
  local area
  area=$(mktemp --suffix=.png)
  if ! wait_until 20 _window_drawn "$2" "$area" "${3:-0}"; then
    echo "    \"$2\" was not drawn within $(scaled 20) s"
    rm -f "$area"
    return 1
  fi
  rm -f "$area"
  import -window root "$1"
}
# window_screenshot FILE TITLE [CHANGING]: the window TITLE alone (the
# pictures of the user guide), once it is drawn as screenshot waits for it.
window_screenshot() {
  if ! wait_until 20 _window_drawn "$2" "$1" "${3:-0}"; then
    echo "    \"$2\" was not drawn within $(scaled 20) s"
    return 1
  fi
}
# window_drawn TITLE: the dialog TITLE is drawn, as screenshot waits for it.
window_drawn() {
  local area rc
  area=$(mktemp --suffix=.png)
  _window_drawn "$1" "$area" 0
  rc=$?
  rm -f "$area"
  return $rc
}
# _window_drawn TITLE AREA CHANGING: AREA gets the first of the two grabs.
_window_drawn() {
  local rect x y w h second differing allowed drawn=1
  [[ -n $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null) ]] || return 1
  rect=$("$WINE" "$VELMO_BIN/dialoghost.exe" painted "$1" 2>/dev/null | tr -d '\r')
  read -r x y w h <<<"$rect" && [[ -n ${h:-} ]] || return 1
  second=$2.second.png
  _window_area() { import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"; }
  if _window_area "$2" && (($(identify -format %k "$2") > 8)); then
    sleep 0.2
    if _window_area "$second"; then
      # The count of differing pixels, "0" or "1234" or "4e+06"; allowed in
      # ten-thousandths of the area.
      differing=$(compare -metric AE "$2" "$second" null: 2>&1)
      allowed=$((${3:-0} * 10 > 100 ? ${3:-0} * 10 : 100))
      [[ $differing =~ ^[0-9.e+]+$ ]] &&
        (($(awk -v n="$differing" 'BEGIN { printf "%d", n }') * 10000 <= allowed * w * h)) && drawn=0
    fi
  fi
  rm -f "$second"
  return $drawn
}

# record_browser_pages FILE: web pages that programs open through Wine's
# browser launcher go to a stand-in that appends each address to FILE.
record_browser_pages() {
  local browser=$1.browser
  : >"$1"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$1" >"$browser"
  chmod +x "$browser"
  "$WINE" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$browser" /f >/dev/null 2>&1
}
