#!/usr/bin/env bash
# Times a folder batch of 20 pairs of 12-megapixel photograph-like JPEGs (the generated photo scene
# that bench/cli_bench.sh uses) against a shell loop that runs the command line once per pair, in the
# same run: wall times, throughput ratio, and the batch's peak memory against one command-line run
# (all from /usr/bin/time -v).
# Usage: bench/batch_bench.sh [build folder] [pairs]   (default: build/release, built first; 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${2:-20}
if [ $# -eq 0 ]; then
  "$root/scripts/setup"
  "$root/scripts/build" release >/dev/null
fi
build=$(cd "${1:-$root/build/release}" && pwd)
quiltmere="$build/src/app/quiltmere"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" # the default settings, whatever the user has stored
cd "$work"
mkdir left right loop

# Four different scenes, each used by every fourth pair (rendering 40 large views would dominate).
for seed in 1 2 3 4; do
  "$build/examples/quiltmere_examples" "$work" --views 2 --size 4000x3000 --kind photo --seed "$seed" \
    --prefix "S$seed-" >/dev/null
done
for i in $(seq -w 1 "$pairs"); do
  seed=$(( (10#$i - 1) % 4 + 1 ))
  cp "S$seed-1.jpg" "left/p$i.jpg"
  cp "S$seed-2.jpg" "right/p$i.jpg"
done

# Wall seconds and peak resident kilobytes of a /usr/bin/time -v output file.
wall_of() { awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
            for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"; }
peak_of() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

/usr/bin/time -v bash -c '
  for f in left/*.jpg; do
    n=$(basename "$f" .jpg)
    "$1" -h "left/$n.jpg" "right/$n.jpg" "-res:loop/$n.jpg" >/dev/null || exit 1
  done' loop "$quiltmere" 2>loop.txt || { echo "the loop failed"; cat Quiltmere.log; exit 1; }
/usr/bin/time -v "$quiltmere" --batch left right out 2>batch.txt || { echo "the batch failed"; cat batch.txt; exit 1; }
/usr/bin/time -v "$quiltmere" -h left/p01.jpg right/p01.jpg -res:single.jpg 2>single.txt

done_pairs=$(grep -c '"status":"done"' out/quiltmere-batch.jsonl)
echo "pairs: $pairs (4000x3000 each), done by the batch: $done_pairs, results of the loop: $(ls loop | wc -l)"
awk -v lw="$(wall_of loop.txt)" -v bw="$(wall_of batch.txt)" -v n="$pairs" \
    -v bk="$(peak_of batch.txt)" -v sk="$(peak_of single.txt)" -v lk="$(peak_of loop.txt)" 'BEGIN {
  printf "| run | wall s | pairs/min | peak MB |\n|---|---|---|---|\n"
  printf "| shell loop of quiltmere -h | %.1f | %.2f | %.0f |\n", lw, n * 60 / lw, lk / 1024
  printf "| quiltmere --batch | %.1f | %.2f | %.0f |\n", bw, n * 60 / bw, bk / 1024
  printf "| one quiltmere -h run | | | %.0f |\n", sk / 1024
  printf "throughput batch / loop: %.2f (target >= 1.30)\n", lw / bw
  printf "peak memory batch / one run: %.2f (target <= 1.50)\n", bk / sk }'
