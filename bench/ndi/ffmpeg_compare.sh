#!/usr/bin/env bash
# Times FFmpeg's p216le-to-v210 path (swscale, then its v210 encoder, one thread) on the same
# pattern frames that ndi_bench converts, and prints it beside the runtime's conversion and a
# memcpy of the output size.
# Usage: bench/ndi/ffmpeg_compare.sh [BUILD_DIR]    (default: build/release)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
bench=$build/bench/ndi/ndi_bench

if ! command -v ffmpeg >/dev/null; then
  apt-get update
  apt-get install -y --no-install-recommends ffmpeg
fi
if [[ ! -x $bench ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" -j"$(nproc)" --target ndi_bench
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_filter='^BM_(P216ToV210|Memcpy)/' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$work/bench.csv" 2>/dev/null

# Median real time of one benchmark, in microseconds.
median_us() {
  awk -F, -v name="\"$1_median\"" '
    $1 == name {
      scale = ($5 == "ns") ? 0.001 : ($5 == "ms") ? 1000 : ($5 == "s") ? 1e6 : 1
      print $3 * scale
    }' "$work/bench.csv"
}

printf '%-10s %14s %12s %10s %16s %14s\n' size 'v210 (us)' 'memcpy (us)' 'v210/copy' \
  'ffmpeg (us/fr)' 'ffmpeg/v210'
# Four distinct frames, looped to 200 and 60 frames.
for run in "1920 1080 49" "3840 2160 14"; do
  read -r width height loops <<<"$run"
  size=${width}x$height
  frames=4
  "$bench" --write-p216 "$width" "$height" "$frames" "$work/in.raw"
  rtime=$(ffmpeg -nostdin -hide_banner -benchmark -threads 1 -filter_threads 1 \
    -stream_loop "$loops" -f rawvideo -pix_fmt p216le -s "$size" -i "$work/in.raw" \
    -threads 1 -c:v v210 -f rawvideo -y /dev/null 2>&1 |
    sed -n 's/.*bench:.*rtime=\([0-9.]*\)s.*/\1/p')
  total=$((frames * (loops + 1)))
  convert=$(median_us "BM_P216ToV210/$width/$height")
  copy=$(median_us "BM_Memcpy/$width/$height")
  awk -v size="$size" -v convert="$convert" -v copy="$copy" -v rtime="$rtime" -v total="$total" \
    'BEGIN {
      ffmpeg = rtime * 1e6 / total
      printf "%-10s %14.0f %12.0f %10.2f %16.0f %14.1f\n", size, convert, copy, convert / copy,
        ffmpeg, ffmpeg / convert
    }'
done
