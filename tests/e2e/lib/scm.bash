# The Service Control Manager's view of a service, read once through sc query.
[[ -n ${_velmo_lib_scm:-} ]] && return 0
_velmo_lib_scm=1
source "$(dirname "${BASH_SOURCE[0]}")/wine.bash"

# scm_status NAME: "<state number> <state word>" (4 RUNNING, 1 STOPPED, ...),
# or nothing when there is no such service.
scm_status() {
  local out
  out=$("$WINE" sc query "$1" 2>/dev/null | tr -d '\r')
  [[ $out =~ STATE\ +:\ +([0-9]+)\ +([A-Z_]+) ]] && echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
}
# scm_state NAME: the state number, or "none".
scm_state() {
  local status
  status=$(scm_status "$1")
  if [[ -n $status ]]; then echo "${status%% *}"; else echo none; fi
}
# service_state NAME: the state word, or nothing.
service_state() {
  local status
  status=$(scm_status "$1")
  echo "${status#* }"
}
# service_is NAME STATE
service_is() { [[ $(service_state "$1") == "$2" ]]; }
