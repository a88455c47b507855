#!/usr/bin/env bash
# The processor time of a service cycle under Wine against the floor of what
# a cycle cannot avoid (tools/cycle_floor.cpp), in alternating windows of one
# run, so that other load on the machine falls on both alike.
#
#   bench/wine_cycle_cost.sh [THREADS]     (default 1000; 250 and 4000 too)
#
# Environment: VELMOSVC=<path of a velmosvc.exe> measures another build (the
# default is build/windows/bin's); PAIRS (default 5) window pairs; WINDOW
# (default 30) seconds per window at least, and CYCLES (default 8) cycles at
# least: a loaded machine stretches a window until it holds that many.
# Each window counts, from one cycle's end to a later one's, the user plus
# system time of the measured process and the wineserver (which does the
# work of most calls under Wine) and the cycles ended: the service's from its
# "Managing N threads (of ...)" trace lines, the floor's from its output.
# Prints per pair the milliseconds per cycle of each and service ÷ floor,
# then the mean and range of the ratios.
set -uo pipefail
source "$(dirname "$0")/lib/wine_bench.bash"

threads=${1:-1000}
pairs=${PAIRS:-5}
window=${WINDOW:-30}
min_cycles=${CYCLES:-8}
ms_per_tick=$((1000 / $(getconf CLK_TCK)))

bench_start bench-cycle-cost "$threads"

# measure COUNTER PID: sets $ticks and $cycles over $window seconds and
# $min_cycles cycles at least, both read just after a cycle ended.
measure() {
  local counter=$1 pid=$2 t0 c0
  after_next_cycle "$counter" || return 1
  t0=$(cpu_ticks "$pid" "$wineserver_pid") c0=$($counter)
  cycles_window "$counter" "$window" "$min_cycles" || return 1
  ticks=$(($(cpu_ticks "$pid" "$wineserver_pid") - t0)) cycles=$(($($counter) - c0))
}

ratios=()
for pair in $(seq 1 "$pairs"); do
  service_start || exit 1
  measure service_cycles "$service_pid" || { echo "the service's cycles stopped" >&2; exit 1; }
  service_ticks=$ticks service_n=$cycles eligible=$(service_threads)
  service_stop || { echo "the service did not stop" >&2; exit 1; }

  bench_floor_start || { echo "cycle_floor did not start" >&2; exit 1; }
  measure floor_cycles "$floor_pid" || { echo "cycle_floor's cycles stopped" >&2; exit 1; }
  floor_ticks=$ticks floor_n=$cycles
  bench_floor_stop

  ratio=$(awk -v s="$service_ticks" -v sn="$service_n" -v f="$floor_ticks" -v fn="$floor_n" \
    'BEGIN { printf "%.2f", (s / sn) / (f > 0 ? f / fn : 1e-9) }')
  ratios+=("$ratio")
  printf 'pair %d: service %.1f ms/cycle (%d cycles, %s eligible threads), floor %.1f ms/cycle (%d cycles, %s threads), service/floor %s\n' \
    "$pair" "$(awk -v t="$service_ticks" -v n="$service_n" -v m="$ms_per_tick" 'BEGIN { print t * m / n }')" "$service_n" "$eligible" \
    "$(awk -v t="$floor_ticks" -v n="$floor_n" -v m="$ms_per_tick" 'BEGIN { print t * m / n }')" "$floor_n" "$(floor_threads)" "$ratio"
done
printf '%s\n' "${ratios[@]}" | awk '{ s += $1; if (NR == 1 || $1 < lo) lo = $1; if (NR == 1 || $1 > hi) hi = $1 }
  END { printf "service/floor over %d pairs: mean %.2f, range %.2f-%.2f\n", NR, s / NR, lo, hi }'
