#!/usr/bin/env bash
# Times our JPEG, PNG and TIFF load and save against the reference tools on the same 12-megapixel
# photograph-like files, side by side in one run, and prints the ratios (ours / reference; below 1
# means we are faster).
#   bench/codec_bench.sh [build-dir]       (default build/release; the codec_bench target is built)
# Reference work: djpeg / cjpeg -quality 90, pngtopnm / pnmtopng, tifftopnm / pnmtotiff -lzw
# -predictor=2. Each figure is the median of RUNS runs (default 5), wall-clock and CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
RUNS=${RUNS:-5}
cmake --build "$BUILD" --target codec_bench >/dev/null
BIN=$BUILD/bench/codec_bench

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
echo "Generating the test photograph in $WORK ..."
convert -seed 7 -size 1000x750 plasma:fractal -resize 4000x3000 -attenuate 0.4 +noise Gaussian -depth 8 \
    "$WORK/photo.ppm"
cjpeg -quality 90 -outfile "$WORK/photo.jpg" "$WORK/photo.ppm"
pnmtopng "$WORK/photo.ppm" >"$WORK/photo.png" 2>/dev/null
# tiffcp gives the file ordinary strips of about 8 KB (pnmtotiff writes one row per strip).
pnmtotiff -lzw -predictor=2 "$WORK/photo.ppm" >"$WORK/strips1.tif" 2>/dev/null
tiffcp -c lzw:2 "$WORK/strips1.tif" "$WORK/photo.tif"
rm "$WORK/strips1.tif"

# "wall cpu" medians in milliseconds of RUNS runs of a shell command; cpu is user + system time
# (from bash's `times`, millisecond precision). The CPU figures are the steadier ones on a machine
# shared with other work.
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
    local wall cpu
    wall=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    echo "$wall $cpu"
}

# The reference decoders write their raster to a file, so that on both sides the decoded 36 MB end
# up in fresh memory (our load keeps the image; page faults are a sizeable part of a load).
declare -A REF
W=$WORK
REF[Load/jpg]=$(median_ms "djpeg -outfile $W/ref.ppm $W/photo.jpg")
REF[Save/jpg]=$(median_ms "cjpeg -quality 90 -outfile $W/ref.jpg $W/photo.ppm")
REF[Load/png]=$(median_ms "pngtopnm $W/photo.png >$W/ref.ppm")
REF[Save/png]=$(median_ms "pnmtopng $W/photo.ppm >$W/ref.png")
REF[Load/tif]=$(median_ms "tifftopnm $W/photo.tif >$W/ref.ppm")
REF[Save/tif]=$(median_ms "pnmtotiff -lzw -predictor=2 $W/photo.ppm >$W/ref.tif")
rm -f "$W/ref.ppm"

# Ours: Google Benchmark medians over RUNS repetitions (real time and the benchmark thread's CPU time).
QM_CODEC_BENCH_DIR=$WORK "$BIN" --benchmark_filter='/(jpg|png|tif)(/|$)' --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >"$WORK/bench.csv"

printf '\n%-10s %10s %10s %10s %10s %10s %10s\n' work "ours wall" "ref wall" ratio "ours cpu" "ref cpu" ratio
for key in Load/jpg Save/jpg Load/png Save/png Load/tif Save/tif; do
    read -r ourWall ourCpu < <(awk -F, -v k="\"BM_$key/real_time_median\"" '$1 == k {print $3, $4}' "$WORK/bench.csv")
    read -r refWall refCpu <<<"${REF[$key]}"
    awk -v k="$key" -v ow="$ourWall" -v rw="$refWall" -v oc="$ourCpu" -v rc="$refCpu" \
        'BEGIN {printf "%-10s %10.0f %10.0f %10.2f %10.0f %10.0f %10.2f\n", k, ow, rw, ow / rw, oc, rc, oc / rc}'
done
echo
echo "File sizes (photo.*: the reference tools' files we load; ours.* and ref.*: what each side saved):"
ls -l "$WORK"/photo.* "$WORK"/ours.* "$WORK"/ref.* | awk '{print $5, $9}' | sed "s|$WORK/||"
