#!/usr/bin/env bash
# Times `quiltmere -h` with the automatic search and default settings on two 12-megapixel
# photograph-like JPEGs, end to end (wall time and peak memory from /usr/bin/time -v), beside the
# timed steps of the same images in the same run: decoding both, the search, the stitch job and
# encoding the result (cli_steps_bench).
# Usage: bench/cli_bench.sh [build folder]   (default: build/release, built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
if [ $# -eq 0 ]; then
  "$root/scripts/setup"
  "$root/scripts/build" release >/dev/null
fi
build=$(cd "$build" && pwd) # the commands run in the work folder
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" # the default settings, whatever the user has stored

"$build/examples/quiltmere_examples" "$work" --views 2 --size 4000x3000 --kind photo --prefix Photo >/dev/null
cd "$work"

# The whole command, twice; the faster run counts.
best_wall=""
peak_kb=0
for run in 1 2; do
  rm -f Pano.jpg
  /usr/bin/time -v "$build/src/app/quiltmere" -h Photo1.jpg Photo2.jpg -res:Pano.jpg 2>time.txt || {
    echo "quiltmere failed:"; cat Quiltmere.log; exit 1; }
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
         for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' time.txt)
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
  [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
  if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then best_wall=$wall; fi
done
cat Quiltmere.log

QM_BENCH_IMAGE1="$work/Photo1.jpg" QM_BENCH_IMAGE2="$work/Photo2.jpg" \
  "$build/bench/cli_steps_bench" --benchmark_filter='^BM_(DecodeBoth|Search|Composite|EncodeResult)/' \
  --benchmark_format=csv 2>/dev/null >steps.csv
steps_ms=$(awk -F, '/^"BM_/ { gsub(/"/, "", $1); printf "%s=%s ", $1, $3; s += $3 } END { printf "sum=%.1f", s }' steps.csv)
steps_sum=$(echo "$steps_ms" | sed 's/.*sum=//')

size=$(identify -format '%w %h' Pano.jpg)
read -r rw rh <<<"$size"
# Decoded bytes: two 24-bit inputs plus the 24-bit result, rows padded to 4 bytes.
budget=$(awk -v rw="$rw" -v rh="$rh" 'function b(w, h) { return int((w * 3 + 3) / 4) * 4 * h }
         BEGIN { printf "%.0f", b(4000, 3000) * 2 + b(rw, rh) }')

echo
echo "command: quiltmere -h Photo1.jpg Photo2.jpg -res:Pano.jpg (4000x3000 each, result ${rw}x${rh})"
echo "steps (ms, mean of 2): $steps_ms"
awk -v wall="$best_wall" -v steps="$steps_sum" -v kb="$peak_kb" -v budget="$budget" 'BEGIN {
  printf "whole command: %.2f s   steps: %.2f s   ratio: %.2f (target <= 1.20)\n", wall, steps / 1000, wall / (steps / 1000)
  printf "peak memory: %.0f MB   decoded inputs + result: %.0f MB   ratio: %.2f (target <= 2.00)\n",
         kb / 1024, budget / 1048576, kb * 1024 / budget }'
