# Sourced by scripts/build and scripts/demo: a build's progress, one line per
# file, from ninja's status lines.

# build_progress START [all]: reads a build's output and prints one line per
# compiled or linked file, with the seconds since START (a $SECONDS value):
# "    12s  [3/40] compiled engine/thread_prioritizer.cpp". With "all", the
# lines that are not ninja's (warnings, errors) pass as they are.
build_progress() {
  local start=$1 all=${2:-} line
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+/[0-9]+)\]\ (Building|Linking)\ [A-Z+]+\ (object|executable|static\ library)\ (.*)$ ]]; then
      local what=${BASH_REMATCH[4]} done=linked
      [[ ${BASH_REMATCH[2]} == Building ]] && done=compiled
      what=${what/CMakeFiles\/*.dir\//}
      printf '   %4ds  [%s] %s %s\n' $((SECONDS - start)) "${BASH_REMATCH[1]}" "$done" "${what%.o*}"
    elif [[ -n $all && ! $line =~ ^\[[0-9]+/[0-9]+\]\  ]]; then
      printf '%s\n' "$line"
    fi
  done
}
