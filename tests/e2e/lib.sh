# Sourced by the end-to-end scripts: TAP-like result lines that scripts/test
# counts ("ok - name" / "not ok - name"), waits with deadlines, and the Wine
# environment.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"

ok() { echo "ok - $*"; }
not_ok() { echo "not ok - $*"; }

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
