#!/usr/bin/env bash
# Times our BMP, TGA, PCX, PNM and Sun raster load and save against netpbm on the same 12-megapixel
# 24-bit files, side by side in one run, and prints the ratios (ours / netpbm; below 1 means we
# are faster).
#   bench/owncodec_bench.sh [build-dir]     (default build/release; the codec_bench target is built)
# Reference work: bmptopnm / ppmtobmp, tgatoppm / ppmtotga -rgb -norle, pcxtoppm / ppmtopcx -24bit,
# pamtopnm / pamtopnm (reading and writing raw PPM), rasttopnm / pnmtorast -standard. Figures are
# medians of RUNS runs (default 5) in milliseconds, wall-clock and CPU time. The netpbm encoders also
# read the PPM they convert; ours start from an image in memory.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
RUNS=${RUNS:-5}
cmake --build "$BUILD" --target codec_bench >/dev/null
BIN=$BUILD/bench/codec_bench

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
W=$WORK
echo "Generating the test picture in $W ..."
# ImageMagick by its own path: a `convert` earlier on PATH may be something else.
CONVERT=$(command -v /usr/bin/convert || command -v convert)
"$CONVERT" -seed 3 -size 1000x750 plasma:fractal -resize 4000x3000 -depth 8 "$W/photo.ppm"
ppmtobmp "$W/photo.ppm" >"$W/photo.bmp" 2>/dev/null
ppmtotga -rgb -norle "$W/photo.ppm" >"$W/photo.tga" 2>/dev/null
ppmtopcx -24bit "$W/photo.ppm" >"$W/photo.pcx" 2>/dev/null
pnmtorast -standard "$W/photo.ppm" >"$W/photo.ras" 2>/dev/null

# "wall cpu" medians of RUNS runs of a shell command; cpu is the children's user + system time.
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

declare -A REF
REF[Load/bmp]=$(median_ms "bmptopnm $W/photo.bmp >$W/ref.ppm")
REF[Save/bmp]=$(median_ms "ppmtobmp $W/photo.ppm >$W/ref.bmp")
REF[Load/tga]=$(median_ms "tgatoppm $W/photo.tga >$W/ref.ppm")
REF[Save/tga]=$(median_ms "ppmtotga -rgb -norle $W/photo.ppm >$W/ref.tga")
REF[Load/pcx]=$(median_ms "pcxtoppm $W/photo.pcx >$W/ref.ppm")
REF[Save/pcx]=$(median_ms "ppmtopcx -24bit $W/photo.ppm >$W/ref.pcx")
REF[Load/ppm]=$(median_ms "pamtopnm $W/photo.ppm >$W/ref.ppm")
REF[Save/ppm]=$(median_ms "pamtopnm $W/photo.ppm >$W/ref2.ppm")
REF[Load/ras]=$(median_ms "rasttopnm $W/photo.ras >$W/ref.ppm")
REF[Save/ras]=$(median_ms "pnmtorast -standard $W/photo.ppm >$W/ref.ras")

QM_CODEC_BENCH_DIR=$W "$BIN" --benchmark_filter='/(bmp|tga|pcx|ppm|ras)(/|$)' --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >"$W/bench.csv"

printf '\n%-10s %10s %10s %10s %10s %10s %10s\n' work "ours wall" "ref wall" ratio "ours cpu" "ref cpu" ratio
for key in Load/bmp Save/bmp Load/tga Save/tga Load/pcx Save/pcx Load/ppm Save/ppm Load/ras Save/ras; do
    read -r ourWall ourCpu < <(awk -F, -v k="\"BM_$key/real_time_median\"" '$1 == k {print $3, $4}' "$W/bench.csv")
    read -r refWall refCpu <<<"${REF[$key]}"
    awk -v k="$key" -v ow="$ourWall" -v rw="$refWall" -v oc="$ourCpu" -v rc="$refCpu" \
        'BEGIN {printf "%-10s %10.0f %10.0f %10.2f %10.0f %10.0f %10.2f\n", k, ow, rw, ow / rw, oc, rc, oc / rc}'
done
