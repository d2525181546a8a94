#!/usr/bin/env bash
# The whole default job (automatic search, 4x smoothing, blending, JPEG result) on a pair of
# 12-megapixel pictures cut from a real photograph, timed in one run beside OpenCV's cv::Stitcher in
# SCANS mode and Hugin's command-line pipeline set up for flat originals: wall time and peak memory
# from /usr/bin/time, the faster of two rounds in which the commands take turns. Then the same job
# with "Refine reference points at full resolution": its own time against the search's, and the search
# time with and without it (cli_steps_bench's two search steps, taking turns), and how far image 2's
# corners land from where the true transform puts them (found points against the transform the pair
# was made with).
#
# Given an earlier quiltmere binary as well, it takes turns with the others on the default job and
# gets a row of its own, so that a before/after comparison comes from the same run.
#
# The pair comes from bench/job_pair.sh; Hugin (hugin-tools, enblend) is installed when missing.
# Usage: bench/job_compare.sh [build folder [earlier quiltmere]]   (default: build/release, built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
earlier=${2:+$(realpath "$2")}
if [ $# -eq 0 ]; then
  "$root/scripts/setup"
  "$root/scripts/build" release quiltmere cv_scans_ref cli_steps_bench >/dev/null
fi
build=$(cd "$build" && pwd)
if ! command -v pto_gen >/dev/null || ! command -v enblend >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends hugin-tools enblend >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" # the default settings, whatever the user has stored
settings="$XDG_CONFIG_HOME/Brenholt/Quiltmere 4.0.ini"
mkdir -p "$(dirname "$settings")"
cd "$work"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# The pair, and the transform it was made with.
. "$root/bench/job_pair.sh"
make_pair

# Where image 2's pixel (x, y) lies in image 1 by the true transform.
true_corners() {
  awk -v a="$angle" -v k="$k" -v cx="$cx" -v cy="$cy" -v nx="$nx" -v ny="$ny" -v top="$top" 'BEGIN {
    r = a * atan2(0, -1) / 180; c = cos(r); s = sin(r)
    split("0 3999 0 3999", xs, " "); split("0 0 2999 2999", ys, " ")
    for (i = 1; i <= 4; i++) {
      u = xs[i] + 0.5 - nx; v = ys[i] + 0.5 - ny
      printf "%.3f %.3f\n", cx + (c * u + s * v) / k - 0.5, cy + (-s * u + c * v) / k - 0.5 - top
    } }'
}
true_corners >true.txt

# Image 2's corners in image 1 by the similarity through the two found point pairs of a log.
found_corners() {
  sed -n 's/^p\([12][12]\) = (\(-\?[0-9]*\), \(-\?[0-9]*\)).*/\1 \2 \3/p' "$1" | tail -4 | awk '
    { x[$1] = $2; y[$1] = $3 }
    END {
      # p1 = m p2 + t with m a complex number: (p12 - p11) / (p22 - p21).
      dx2 = x["22"] - x["21"]; dy2 = y["22"] - y["21"]; dx1 = x["12"] - x["11"]; dy1 = y["12"] - y["11"]
      n = dx2 * dx2 + dy2 * dy2
      mr = (dx1 * dx2 + dy1 * dy2) / n; mi = (dy1 * dx2 - dx1 * dy2) / n
      tx = x["11"] - (mr * x["21"] - mi * y["21"]); ty = y["11"] - (mi * x["21"] + mr * y["21"])
      split("0 3999 0 3999", xs, " "); split("0 0 2999 2999", ys, " ")
      for (i = 1; i <= 4; i++)
        printf "%.3f %.3f\n", mr * xs[i] - mi * ys[i] + tx, mi * xs[i] + mr * ys[i] + ty
    }'
}
# The largest distance between the corners of two files, in pixels.
corner_error() {
  paste "$1" "$2" | awk '{ d = sqrt(($1 - $3) ^ 2 + ($2 - $4) ^ 2); if (d > m) m = d } END { printf "%.2f", m }'
}

# Hugin for flat originals: a narrow rectilinear field of view, so that turning a picture moves it
# like a shift; image 2 may turn, shift and change its field of view (the scale) against image 1.
# The output's field of view is fitted to the pictures (left alone, nona would render a 179-degree
# canvas of millions of columns); a memory limit keeps a misfit from taking the machine down.
cat >hugin.sh <<'HUGIN'
set -e
ulimit -v 6000000
pto_gen -p 0 -f 10 -o p.pto Photo1.jpg Photo2.jpg
cpfind --linearmatch -o p.pto p.pto
cpclean -o p.pto p.pto
pto_var --unlink v1 -o p.pto p.pto
pto_var --opt y1,p1,r1,v1 -o p.pto p.pto
autooptimiser -n -o p.pto p.pto
pano_modify --projection=0 --fov=AUTO --canvas=AUTO --crop=AUTO -o p.pto p.pto
nona -m TIFF_m -o part p.pto
enblend --compression=92 -o Pano_hugin.jpg part*.tif
rm -f part*.tif
HUGIN

# The faster wall time and the larger peak of every command over the rounds, kept as
# "<wall> <peak KB>" in best[key]. The commands take turns within a round, so that a machine that
# speeds up or slows down during the run favours none of them.
declare -A best
faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
record() {
  local key=$1 wall kb
  shift
  /usr/bin/time -f '%e %M' -o time.txt "$@" >out.txt 2>err.txt || { echo "failed: $*" >&2; cat err.txt >&2; return 1; }
  read -r wall kb <time.txt
  if [ -n "${best[$key]:-}" ]; then
    read -r bw bkb <<<"${best[$key]}"
    faster "$wall" "$bw" || wall=$bw
    [ "$bkb" -gt "$kb" ] && kb=$bkb
  fi
  best[$key]="$wall $kb"
}
log_value() { sed -n "s/^$1 *= *\([0-9.]*\) sec.*/\1/p" Quiltmere.log | tail -1; }

quiltmere=("$build/src/app/quiltmere" -h Photo1.jpg Photo2.jpg -res:Pano.jpg)
# Keeps the stage times of the job whose search was the fastest so far, without and with the
# refinement (q_search and q_stitch, r_search); the log goes to off.log or on.log and the result to
# Pano_off.jpg or Pano_on.jpg.
note_search() {
  local found
  found=$(log_value "Find ref. points time")
  if [ "$1" = off ]; then
    if [ -z "${q_search:-}" ] || faster "$found" "$q_search"; then
      q_search=$found q_stitch=$(log_value "Stitching time")
    fi
  elif [ -z "${r_search:-}" ] || faster "$found" "$r_search"; then
    r_search=$found
  fi
  cp Quiltmere.log "$1.log"
  cp Pano.jpg "Pano_$1.jpg"
}
# One job without and one with the refinement, in the order of the first argument ("off on" or
# "on off", so that neither always follows the same command); given "timed" as the second, their wall
# times and peaks are recorded too (as q and r).
both_jobs() {
  local side key
  for side in $1; do
    rm -f Quiltmere.log "$settings"
    [ "$side" = on ] && printf '[MultiscaleSurfDetector]\nIsRefineRefPoints=1\n' >"$settings"
    if [ "${2:-}" = timed ]; then
      key=q
      [ "$side" = on ] && key=r
      record "$key" "${quiltmere[@]}"
    else
      "${quiltmere[@]}" >/dev/null 2>&1
    fi
    note_search "$side"
  done
  rm -f "$settings"
}
# The earlier binary's wall time and peak (as e), and its stage times from its faster search
# (e_search, e_stitch).
earlier_job() {
  rm -f Quiltmere.log
  record e "$earlier" -h Photo1.jpg Photo2.jpg -res:Pano_earlier.jpg
  local found
  found=$(log_value "Find ref. points time")
  if [ -z "${e_search:-}" ] || faster "$found" "$e_search"; then
    e_search=$found e_stitch=$(log_value "Stitching time")
  fi
}
hugin_failed=""
for order in "off on" "on off"; do
  both_jobs "$order" timed
  [ -z "$earlier" ] || earlier_job
  record c "$build/bench/job_compare/cv_scans_ref" Pano_cv.jpg Photo1.jpg Photo2.jpg
  record h bash hugin.sh || hugin_failed=1
done
# The refinement costs milliseconds against a search of a quarter of a second, and the log gives
# hundredths: the two searches timed in one process instead, taking turns over twelve repetitions,
# the refinement's own time from the job's result beside them.
QM_BENCH_IMAGE1="$work/Photo1.jpg" QM_BENCH_IMAGE2="$work/Photo2.jpg" "$build/bench/cli_steps_bench" \
  --benchmark_filter='^BM_Search(Refined)?/' --benchmark_repetitions=12 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >refine.csv
# A median row's column: 3 the search's wall time, 11 the refinement's own (refine_ms).
median_ms() { awk -F, -v n="\"BM_$1/iterations:2/real_time_median\"" -v c="$2" '$1 == n { print $c }' refine.csv; }
s_off=$(median_ms Search 3) s_on=$(median_ms SearchRefined 3) s_refine=$(median_ms SearchRefined 11)
found_corners off.log >off.txt
found_corners on.log >on.txt
read -r q_wall q_kb <<<"${best[q]}"
read -r r_wall r_kb <<<"${best[r]}"
read -r c_wall c_kb <<<"${best[c]}"
h_wall=0 h_kb=0
[ -z "$hugin_failed" ] && read -r h_wall h_kb <<<"${best[h]}"

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "pair: 4000x3000 each, image 2 turned by $angle degrees and scaled by $k; result $(identify -format '%wx%h' Pano.jpg)"
printf '| %-52s | %7s | %8s | %-22s |\n' "" "wall s" "peak MB" "quiltmere's wall / it"
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..54})" "---------" "----------" "------------------------"
row() { awk -v n="$1" -v w="$2" -v kb="$3" -v q="$q_wall" 'BEGIN {
  printf "| %-52s | %7.2f | %8.0f | %22.2f |\n", n, w, kb / 1024, q / w }'; }
row "quiltmere -h (search ${q_search} s, stitch ${q_stitch} s)" "$q_wall" "$q_kb"
row "quiltmere -h, refinement on (search ${r_search} s)" "$r_wall" "$r_kb"
if [ -n "$earlier" ]; then
  read -r e_wall e_kb <<<"${best[e]}"
  row "earlier quiltmere -h (search ${e_search} s, stitch ${e_stitch} s)" "$e_wall" "$e_kb"
fi
row "OpenCV cv::Stitcher SCANS" "$c_wall" "$c_kb"
if [ "$h_wall" != 0 ]; then row "Hugin pipeline for flat originals" "$h_wall" "$h_kb"; else h_wall=0; echo "Hugin pipeline failed"; fi
echo
awk -v q="$q_wall" -v c="$c_wall" -v h="$h_wall" -v qk="$q_kb" -v ck="$c_kb" 'BEGIN {
  printf "quiltmere / OpenCV wall: %.2f (target <= 0.5)   Hugin / quiltmere wall: %.1f (target >= 10)\n", q / c, h / q
  printf "quiltmere / OpenCV peak memory: %.2f (target <= 0.3)\n", qk / ck }'
awk -v off="$s_off" -v on="$s_on" -v own="$s_refine" 'BEGIN {
  printf "refinement: %.1f ms of its own, %.1f %% of the search (target <= 10 %%); search %.0f ms -> %.0f ms with it (medians of 12)\n",
    own, own / off * 100, off, on }'
echo "image 2 corners, largest distance from the true transform: quiltmere $(corner_error off.txt true.txt) px," \
  "with refinement $(corner_error on.txt true.txt) px (target <= 0.7)"
sed -n '/^Refined pair/p' on.log
if [ -n "$earlier" ]; then
  awk -v w="$e_wall" -v q="$q_wall" -v es="$e_search" -v qs="$q_search" -v et="$e_stitch" -v qt="$q_stitch" 'BEGIN {
    printf "earlier / now: wall %.2fx, search %.2fx, stitch %.2fx\n", w / q, es / qs, et / qt }'
  if [ "$(djpeg -ppm Pano_off.jpg | md5sum)" = "$(djpeg -ppm Pano_earlier.jpg | md5sum)" ]; then
    echo "the earlier binary's result has the same pixels"
  else
    echo "the earlier binary's result differs in its pixels"
  fi
fi
