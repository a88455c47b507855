# Programs run for a test: whether one has ended, and what it traced.
[[ -n ${_velmo_lib_process:-} ]] && return 0
_velmo_lib_process=1

# ended PID: a background job has ended.
ended() { ! kill -0 "$1" 2>/dev/null; }

# traced NAME TEXT: a debug line of the run whose Wine debug output went to
# $work/NAME.trace begins with TEXT.
traced() { grep -qF "OutputDebugStringA \"$2" "$work/$1.trace"; }
