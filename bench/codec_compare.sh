# Shared by bench/codec_bench.sh and bench/owncodec_bench.sh (sourced, not run): builds the codec
# benchmark, makes a scratch folder $WORK, times reference commands with median_ms and prints the
# side-by-side table with report_ratios. Expects the caller's first argument to be the build folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD=${1:-build/release}
RUNS=${RUNS:-5} # 2 or more: the table reads the benchmark's median rows
cmake --build "$BUILD" --target codec_bench >/dev/null
BIN=$BUILD/bench/codec_bench

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
declare -A REF

# "wall cpu" medians in milliseconds of RUNS runs of a shell command; cpu is the children's user +
# system time (from bash's `times`). The CPU figures are the steadier ones on a shared machine.
median_ms() {
    local walls=() cpus=()
    for _ in $(seq "$RUNS"); do
        local t0 t1 children
        t0=$(date +%s%N)
        children=$( (bash -c "$1" >/dev/null 2>&1; times) | tail -1)
        t1=$(date +%s%N)
        walls+=($(((t1 - t0) / 1000000)))
        cpus+=($(awk '{ n = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); n += p[1] * 60000 + p[2] * 1000 }
                        printf "%d", n }' <<<"$children"))
    done
    local median='{a[NR]=$1} END {print a[int((NR+1)/2)]}'
    echo "$(printf '%s\n' "${walls[@]}" | sort -n | awk "$median") $(printf '%s\n' "${cpus[@]}" | sort -n | awk "$median")"
}

# Runs our benchmark on the files in $WORK for the given extensions and prints, per Load/Save and
# extension, ours against REF[Load/ext] and REF[Save/ext] (ratio below 1: we are faster).
report_ratios() {
    local exts="$*" filter keys=()
    filter="/(${exts// /|})(/|\$)"
    QM_CODEC_BENCH_DIR=$WORK "$BIN" --benchmark_filter="$filter" --benchmark_repetitions="$RUNS" \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$WORK/bench.csv"
    for ext in "$@"; do keys+=("Load/$ext" "Save/$ext"); done
    printf '\n%-10s %10s %10s %10s %10s %10s %10s\n' work "ours wall" "ref wall" ratio "ours cpu" "ref cpu" ratio
    for key in "${keys[@]}"; do
        read -r ourWall ourCpu < <(awk -F, -v k="\"BM_$key/real_time_median\"" '$1 == k {print $3, $4}' "$WORK/bench.csv")
        read -r refWall refCpu <<<"${REF[$key]}"
        awk -v k="$key" -v ow="$ourWall" -v rw="$refWall" -v oc="$ourCpu" -v rc="$refCpu" \
            'BEGIN {printf "%-10s %10.0f %10.0f %10.2f %10.0f %10.0f %10.2f\n", k, ow, rw, ow / rw, oc, rc, oc / rc}'
    done
}
