# TAP-like result lines that scripts/test counts ("ok - name" / "not ok -
# name") and waits with deadlines.
[[ -n ${_velmo_lib_tap:-} ]] && return 0
_velmo_lib_tap=1
source "$(dirname "${BASH_SOURCE[0]}")/wine.bash"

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

# wait_until SECONDS COMMAND...: polls until the command succeeds or time is
# up: SECONDS as on a quiet machine, stretched by the one scale of every
# deadline (scripts/timeout-scale.sh). With VELMO_WAIT_LOG set, each wait
# adds a line to that file, to see how near a loaded machine comes to the
# deadlines: SECONDS, the seconds it took, 0 when met or 1 when missed, the
# script and the command's first words.
wait_until() {
  local written=$1 start=$SECONDS deadline=$((SECONDS + $(scaled "$1"))) missed=0
  shift
  until "$@"; do
    ((SECONDS < deadline)) || { missed=1; break; }
    sleep 0.1
  done
  [[ -z ${VELMO_WAIT_LOG:-} ]] || echo "$written $((SECONDS - start)) $missed ${0##*/} ${*:1:3}" >>"$VELMO_WAIT_LOG"
  return $missed
}
