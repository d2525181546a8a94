#!/usr/bin/env bash
# The pane edits of bench/edit_bench.cpp as ratios to the memcpy of the same bytes, 1 and 2 threads,
# all from one run: the median of RUNS repetitions of each, by wall clock and by the calling
# thread's CPU time (which a busy machine disturbs less; with 2 threads it is that thread's share),
# and the load average before and after, since other work on the machine moves every figure.
#   bench/edit_ratios.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
RUNS=${RUNS:-5}
cmake --build "$BUILD" --target edit_bench >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bench/edit_bench" --benchmark_filter='Memcpy|Rotate|Mirror|Flip' --benchmark_repetitions="$RUNS" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ {
        split($1, part, "/"); name = substr(part[1], 5); threads = part[2]
        if (name == "Memcpy") { base[threads] = $3; cbase[threads] = $4 }
        row[++n] = name; th[n] = threads; t[n] = $3; c[n] = $4
    }
    END {
        printf "%-18s %7s %9s %10s %7s %9s\n", "edit", "threads", "wall ms", "memcpy ms", "ratio", "cpu ratio"
        for (i = 1; i <= n; ++i)
            if (row[i] != "Memcpy")
                printf "%-18s %7s %9.0f %10.0f %7.2f %9.2f\n", row[i], th[i], t[i], base[th[i]],
                       t[i] / base[th[i]], c[i] / cbase[th[i]]
    }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
