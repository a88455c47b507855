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
# deadline (scripts/timeout-scale.sh).
wait_until() {
  local deadline=$((SECONDS + $(scaled "$1")))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
