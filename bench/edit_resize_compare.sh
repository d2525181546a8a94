#!/usr/bin/env bash
# Halving a 100-megapixel 24-bit picture: our bicubic Resample against ImageMagick's
# `convert -resize 50%` on the same PPM file, on 1 and on 2 threads, in one run. ImageMagick's
# figure is its resize command less its plain read-and-write of the same file (`convert in out`),
# so both sides count the resize only. Prints milliseconds and the ratio ours / ImageMagick's.
#   bench/edit_resize_compare.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
RUNS=${RUNS:-3}
cmake --build "$BUILD" --target edit_bench >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# ImageMagick's default policy is far below a 100-megapixel picture; this run's own policy lifts it.
cat >"$WORK/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH=$WORK
convert -size 10000x10000 gradient:navy-orange -attenuate 0.4 +noise Uniform -depth 8 "$WORK/in.ppm"

median_ms() { # median wall time of RUNS runs of a command
    local times=()
    for _ in $(seq "$RUNS"); do
        local t0 t1
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        times+=($(((t1 - t0) / 1000000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

printf '%-8s %12s %12s %8s\n' threads "ours ms" "magick ms" ratio
for threads in 1 2; do
    export MAGICK_THREAD_LIMIT=$threads
    io=$(median_ms convert "$WORK/in.ppm" "$WORK/copy.ppm")
    full=$(median_ms convert "$WORK/in.ppm" -resize 50% "$WORK/half.ppm")
    ours=$(QM_EDIT_BENCH_FILE=$WORK/in.ppm "$BUILD/bench/edit_bench" \
        --benchmark_filter="BM_ResizeHalfBicubic/$threads/" --benchmark_repetitions="$RUNS" \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '/ResizeHalf/ {plain = $3} /_median/ {median = $3} END {printf "%d", median ? median : plain}')
    magick=$((full - io))
    printf '%-8s %12s %12s %8s\n' "$threads" "$ours" "$magick" "$(awk -v a="$ours" -v b="$magick" 'BEGIN {printf "%.2f", a / b}')"
done
