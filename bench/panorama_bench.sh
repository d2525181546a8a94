#!/usr/bin/env bash
# Times `quiltmere --panorama` beside OpenCV's cv::Stitcher (PANORAMA mode, same work and compose
# resolutions) and, when installed, Hugin's command-line pipeline (pto_gen, cpfind, autooptimiser,
# nona, enblend), on photograph-like JPEGs of one scene taken by a camera turned 18 degrees between
# shots; wall time and peak memory from /usr/bin/time, the same photos in the same run. Then the
# thumbnail reader against full decodes of 50 copies of the photos.
# Hugin is optional (apt-get install --no-install-recommends hugin-tools enblend; its recommends pull
# in the whole GUI), skipped when missing.
# Usage: bench/panorama_bench.sh [build folder] [photos] [width]   (default: build/release 4 4000)
# RUNS=n repeats the first two (see below). SKIP_HUGIN=1 leaves Hugin out (it takes several times as long as the rest), SKIP_THUMBS=1 the
# thumbnail reader.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
count=${2:-4}
width=${3:-4000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work_mp=0.6
compose_mp=10

export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/Brenholt"
printf '[AutoStitch]\nOCVwork_megapix=%s\nOCVcompose_megapix=%s\n' "$work_mp" "$compose_mp" \
  >"$XDG_CONFIG_HOME/Brenholt/Quiltmere 4.0.ini"

"$build/bench/panorama/panorama_photos" "$work" "$count" "$width"
cd "$work"
photos=(photo*.jpg)
echo "$count photos of ${width}x$((width * 3 / 4)), work ${work_mp} MP, compose ${compose_mp} MP"

# Wall seconds, CPU seconds (user + system) and peak kilobytes of a command.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o time.txt "$@" >/dev/null 2>err.txt || { echo "failed: $*"; cat err.txt; return 1; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' time.txt
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %10s %10s %12s\n' tool "wall s" "cpu s" "peak MB"
report() { printf '%-22s %10s %10s %12d\n' "$1" "$2" "$3" "$(($4 / 1024))"; }
# RUNS=n alternates the two n times and keeps each one's fastest run: on a shared machine the
# minimum is the figure least disturbed by other work.
q_wall=999999 c_wall=999999
for _ in $(seq 1 "${RUNS:-1}"); do
  read -r wall cpu kb < <(measure "$build/src/app/quiltmere" --panorama "${photos[@]}" -res:pano_q.jpg)
  report "quiltmere --panorama" "$wall" "$cpu" "$kb"
  if awk -v a="$wall" -v b="$q_wall" 'BEGIN { exit !(a < b) }'; then q_wall=$wall q_cpu=$cpu; fi
  read -r wall cpu kb < <(measure "$build/bench/panorama/cv_stitcher_ref" "$work_mp" "$compose_mp" pano_cv.jpg "${photos[@]}")
  report "cv::Stitcher" "$wall" "$cpu" "$kb"
  if awk -v a="$wall" -v b="$c_wall" 'BEGIN { exit !(a < b) }'; then c_wall=$wall c_cpu=$cpu; fi
done
awk -v q="$q_wall" -v c="$c_wall" 'BEGIN { printf "quiltmere / cv::Stitcher wall time: %.2f\n", q / c }'
awk -v q="$q_cpu" -v c="$c_cpu" 'BEGIN { printf "quiltmere / cv::Stitcher CPU time: %.2f\n", q / c }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -n "${SKIP_HUGIN:-}" ]; then
  echo "Hugin skipped (SKIP_HUGIN)"
elif command -v pto_gen >/dev/null && command -v enblend >/dev/null; then
  cat >hugin.sh <<'HUGIN'
set -e
pto_gen -o p.pto "$@"
cpfind --multirow -o p.pto p.pto
autooptimiser -a -m -l -s -o p.pto p.pto
pano_modify --canvas=AUTO --crop=AUTO -o p.pto p.pto
nona -m TIFF_m -o part p.pto
enblend -o pano_hugin.tif part*.tif
HUGIN
  read -r h_wall h_cpu h_kb < <(measure bash hugin.sh "${photos[@]}")
  report "Hugin pipeline" "$h_wall" "$h_cpu" "$h_kb"
  awk -v q="$q_wall" -v h="$h_wall" 'BEGIN { printf "Hugin / quiltmere wall time: %.2f\n", h / q }'
else
  echo "Hugin not installed (hugin-tools, enblend): skipped"
fi

# 50 photographs for the thumbnail list.
[ -z "${SKIP_THUMBS:-}" ] || exit 0
mkdir thumbs
for i in $(seq 1 50); do cp "${photos[$(( (i - 1) % count ))]}" "thumbs/t$i.jpg"; done
QT_QPA_PLATFORM=offscreen "$build/bench/panorama/thumbnail_bench" 150 thumbs/*.jpg
