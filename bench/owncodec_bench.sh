#!/usr/bin/env bash
# Times our BMP, TGA, PCX, PNM and Sun raster load and save against netpbm on the same 12-megapixel
# 24-bit files, side by side in one run, and prints the ratios (ours / netpbm; below 1 means we
# are faster).
#   bench/owncodec_bench.sh [build-dir]     (default build/release; the codec_bench target is built)
# Reference work: bmptopnm / ppmtobmp, tgatoppm / ppmtotga -rgb -norle, pcxtoppm / ppmtopcx -24bit,
# pamtopnm / pamtopnm (reading and writing raw PPM), rasttopnm / pnmtorast -standard. Figures are
# medians of RUNS runs (default 5) in milliseconds, wall-clock and CPU time. The netpbm encoders also
# read the PPM they convert; ours start from an image in memory.
source "$(dirname "$0")/codec_compare.sh"
W=$WORK
echo "Generating the test picture in $W ..."
# ImageMagick by its own path: a `convert` earlier on PATH may be something else.
CONVERT=$(command -v /usr/bin/convert || command -v convert)
"$CONVERT" -seed 3 -size 1000x750 plasma:fractal -resize 4000x3000 -depth 8 "$W/photo.ppm"
ppmtobmp "$W/photo.ppm" >"$W/photo.bmp" 2>/dev/null
ppmtotga -rgb -norle "$W/photo.ppm" >"$W/photo.tga" 2>/dev/null
ppmtopcx -24bit "$W/photo.ppm" >"$W/photo.pcx" 2>/dev/null
pnmtorast -standard "$W/photo.ppm" >"$W/photo.ras" 2>/dev/null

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

report_ratios bmp tga pcx ppm ras
