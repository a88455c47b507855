# The local update server (tools/update_server.py) of a test: started in the
# background, ended with the prefix, and waited for until it listens.
[[ -n ${_velmo_lib_update_server:-} ]] && return 0
_velmo_lib_update_server=1
source "$(dirname "${BASH_SOURCE[0]}")/tap.bash"

# update_server_start PORT_FILE LOG ARGS...: the server with ARGS, which
# writes its port to PORT_FILE once it listens; a fixed port (--port N) that
# another run on this machine holds is waited for. When it does not start,
# false, and $update_server_error says why (the server's last words).
update_server_start() {
  local port_file=$1 log=$2 pid
  shift 2
  rm -f "$port_file"
  python3 "$VELMO_ROOT/tools/update_server.py" --port-file "$port_file" --bind-wait "$(scaled 120)" "$@" >"$log" 2>&1 &
  pid=$!
  wine_env_track "$pid"
  # A server that ended has failed: there is no use waiting for it.
  wait_until 120 eval "test -s '$port_file' || ! kill -0 $pid 2>/dev/null"
  test -s "$port_file" && return 0
  update_server_error=$(grep -v '^ *$' "$log" | tail -n1)
  update_server_error=${update_server_error:-no port after $(scaled 120) s}
  return 1
}
