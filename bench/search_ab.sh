#!/usr/bin/env bash
# Two builds of search_bench side by side in one run: every chosen stage alternates between the old
# and the new binary for a number of rounds; prints every round, then per stage the median CPU time
# of each and new / old, and the load average before and after.
# Usage: bench/search_ab.sh OLD NEW [rounds (3)] [filter ('(Matching|WholeSearch)/1/')]
set -euo pipefail
old=$1
new=$2
rounds=${3:-3}
filter=${4:-(Matching|WholeSearch)/1/}
results=$(mktemp)
trap 'rm -f "$results"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# One stage per call: the CSV report of a call needs the same counters in every stage.
mapfile -t stages < <("$old" --benchmark_list_tests=true --benchmark_filter="$filter" 2>/dev/null)
for round in $(seq "$rounds"); do
  for stage in "${stages[@]}"; do
    for side in old new; do
      binary=$old
      [ "$side" = new ] && binary=$new
      "$binary" --benchmark_filter="^$stage\$" --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null |
        awk -F, -v side="$side" -v round="$round" '/^"BM_/ {
            gsub(/"/, "", $1); label = $8; gsub(/"/, "", label);
            printf "%s %s %s %.1f %s\n", round, side, $1, $4, label }' | tee -a "$results"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median CPU ms over $rounds rounds: stage old new new/old"
awk '{ key = $3 " " $2; n[key]++; v[key, n[key]] = $4; stages[$3] = 1 }
     function median(key,    i, j, t, m) {
         m = n[key];
         for (i = 1; i <= m; i++) a[i] = v[key, i];
         for (i = 2; i <= m; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
         return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
     END { for (s in stages) { o = median(s " old"); w = median(s " new");
               printf "%s %.1f %.1f %.3f\n", s, o, w, w / o } }' "$results" | sort
