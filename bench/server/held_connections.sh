#!/usr/bin/env bash
# Starts the program with few descriptors, holds more connections to it than it can accept,
# and reports over a few seconds of holding how many "accept:" lines it wrote on standard
# error and how much CPU it used. Runs in a network namespace of its own (needs root).
# Usage: bench/server/held_connections.sh [BINARY]    (default: build/release/server/sdi-bridge)
# LIMIT (descriptors, default 64), HELD (connections, default 96) and SECONDS_HELD (default 3)
# change the set-up.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(realpath "${1:-$root/build/release/server/sdi-bridge}")
limit=${LIMIT:-64}
held=${HELD:-96}
seconds=${SECONDS_HELD:-3}

if [[ -z ${HELD_CONNECTIONS_NETNS:-} ]]; then
  exec env HELD_CONNECTIONS_NETNS=1 unshare --net "$0" "$binary"
fi
ip link set lo up

work=$(mktemp -d)
NDI_SIM_SOURCES= DECKLINK_SIM_DEVICES='Card A|PAL' \
  prlimit --nofile="$limit" "$binary" </dev/null >"$work/out" 2>"$work/err" &
pid=$!
disown "$pid"
trap 'kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT

for _ in $(seq 200); do
  grep -q Ready "$work/out" && break
  sleep 0.05
done
grep -q Ready "$work/out" || { echo "no Ready:"; cat "$work/err"; exit 1; }

for ((i = 0; i < held; i++)); do
  exec {fd}<>/dev/tcp/127.0.0.1/9999
done

accept_lines() { grep -c '^accept:' "$work/err" || true; }
# utime + stime of the program, in clock ticks (comm has no blank, so fields keep their places).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }

lines_before=$(accept_lines)
ticks_before=$(cpu_ticks)
sleep "$seconds"
lines_after=$(accept_lines)
ticks_after=$(cpu_ticks)

hz=$(getconf CLK_TCK)
awk -v lines=$((lines_after - lines_before)) -v ticks=$((ticks_after - ticks_before)) \
  -v hz="$hz" -v s="$seconds" -v limit="$limit" -v held="$held" 'BEGIN {
    printf "descriptor limit %d, %d connections held for %d s: %d \"accept:\" lines, " \
      "%.2f s CPU (%.0f%% of one core)\n", limit, held, s, lines, ticks / hz, 100 * ticks / hz / s
  }'
