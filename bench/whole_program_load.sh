#!/usr/bin/env bash
# The whole program at 2160p60 with the virtual card's capture on, alone and beside
# memory-bound neighbours (each copies a 64 MiB buffer in a loop): three quarters of the cores,
# then every core. For each run it prints the process's CPU share, frames displayed per second,
# late and dropped frames, and the longest silence in the played audio.
#
#   bench/whole_program_load.sh [SDI_BRIDGE]    default build/release/server/sdi-bridge
#
# SECONDS_OF_PLAY (default 10) sets the measured stretch; PERF=1 records each run with perf and
# prints where the time goes (perf then slows the program a little). Builds nothing but the
# neighbour; needs root (network namespace).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build/release/server/sdi-bridge}")
seconds=${SECONDS_OF_PLAY:-10}

# A private network namespace, so that port 9999 collides with nothing.
if [[ -z ${WHOLE_PROGRAM_LOAD_NETNS:-} ]]; then
  exec env WHOLE_PROGRAM_LOAD_NETNS=1 unshare -n bash "$0" "$program"
fi
ip link set lo up

work=$(mktemp -d)
neighbours=()
stop_neighbours() {
  for pid in "${neighbours[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${neighbours[@]}"; do wait "$pid" 2>/dev/null || true; done
  neighbours=()
}
trap 'stop_neighbours; rm -rf "$work"' EXIT
cc -O2 -o "$work/memory_neighbour" "$here/load/memory_neighbour.c"

cores=$(nproc)
echo "program $program, $cores cores, ${seconds} s of play per run"
for count in 0 $((cores * 3 / 4)) "$cores"; do
  label="$count neighbours"
  # Other work on the machine shows here; the neighbours' own load lags behind it.
  echo "load average before $label: $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((i = 0; i < count; ++i)); do
    "$work/memory_neighbour" &
    neighbours+=($!)
  done
  perf_args=()
  [[ ${PERF:-0} == 1 ]] && perf_args=(--perf "$work/perf-$count.data")
  python3 "$here/load/play_and_measure.py" "$program" --label "$label" --seconds "$seconds" \
    "${perf_args[@]}"
  stop_neighbours
  if [[ ${PERF:-0} == 1 ]]; then
    echo "where the time goes (share of the process's samples, callees included):"
    perf report -i "$work/perf-$count.data" --children --fields overhead_children,sym \
      --percent-limit 2 --stdio -g none 2>/dev/null |
      grep -v -e '^#' -e '^$' -e 'clone3' -e 'start_thread' -e '\] 0x' -e '(inlined)' |
      head -25 || true # head may close the pipe early
  fi
done
