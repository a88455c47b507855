# Sourced by scripts/test and scripts/wine-env.sh: the one scale of every
# deadline the tests wait with. Each deadline is written as it would be on a
# quiet machine and multiplied by VELMO_TIMEOUT_SCALE, which is exported so
# that the Windows tests under Wine stretch theirs alike. A deadline is only
# reached when something is wrong, so a generous one costs nothing when
# things go well; the default holds on a 2-core machine kept at a load
# average of 20 to 28 by other work. VELMO_TIMEOUT_SCALE=1 gives the written
# deadlines, to see a hang sooner on a quiet machine.
export VELMO_TIMEOUT_SCALE=${VELMO_TIMEOUT_SCALE:-4}

# timeout_scale_valid: the scale is a whole number from 1 to 99; otherwise
# says so on stderr.
timeout_scale_valid() {
  [[ $VELMO_TIMEOUT_SCALE =~ ^[1-9][0-9]?$ ]] && return 0
  echo "VELMO_TIMEOUT_SCALE=$VELMO_TIMEOUT_SCALE: give a whole number from 1 to 99" >&2
  return 1
}

# scaled SECONDS: a deadline written for a quiet machine, as it applies here.
scaled() { echo $(($1 * VELMO_TIMEOUT_SCALE)); }
