#!/usr/bin/env bash
# Times our JPEG, PNG and TIFF load and save against the reference tools on the same 12-megapixel
# photograph-like files, side by side in one run, and prints the ratios (ours / reference; below 1
# means we are faster).
#   bench/codec_bench.sh [build-dir]       (default build/release; the codec_bench target is built)
# Reference work: djpeg / cjpeg -quality 90, pngtopnm / pnmtopng, tifftopnm / pnmtotiff -lzw
# -predictor=2. Each figure is the median of RUNS runs (default 5), wall-clock and CPU time.
source "$(dirname "$0")/codec_compare.sh"
echo "Generating the test photograph in $WORK ..."
convert -seed 7 -size 1000x750 plasma:fractal -resize 4000x3000 -attenuate 0.4 +noise Gaussian -depth 8 \
    "$WORK/photo.ppm"
cjpeg -quality 90 -outfile "$WORK/photo.jpg" "$WORK/photo.ppm"
pnmtopng "$WORK/photo.ppm" >"$WORK/photo.png" 2>/dev/null
# tiffcp gives the file ordinary strips of about 8 KB (pnmtotiff writes one row per strip).
pnmtotiff -lzw -predictor=2 "$WORK/photo.ppm" >"$WORK/strips1.tif" 2>/dev/null
tiffcp -c lzw:2 "$WORK/strips1.tif" "$WORK/photo.tif"
rm "$WORK/strips1.tif"

# The reference decoders write their raster to a file, so that on both sides the decoded 36 MB end
# up in fresh memory (our load keeps the image; page faults are a sizeable part of a load).
W=$WORK
REF[Load/jpg]=$(median_ms "djpeg -outfile $W/ref.ppm $W/photo.jpg")
REF[Save/jpg]=$(median_ms "cjpeg -quality 90 -outfile $W/ref.jpg $W/photo.ppm")
REF[Load/png]=$(median_ms "pngtopnm $W/photo.png >$W/ref.ppm")
REF[Save/png]=$(median_ms "pnmtopng $W/photo.ppm >$W/ref.png")
REF[Load/tif]=$(median_ms "tifftopnm $W/photo.tif >$W/ref.ppm")
REF[Save/tif]=$(median_ms "pnmtotiff -lzw -predictor=2 $W/photo.ppm >$W/ref.tif")
rm -f "$W/ref.ppm"

report_ratios jpg png tif
echo
echo "File sizes (photo.*: the reference tools' files we load; ours.* and ref.*: what each side saved):"
ls -l "$WORK"/photo.* "$WORK"/ours.* "$WORK"/ref.* | awk '{print $5, $9}' | sed "s|$WORK/||"
