#!/usr/bin/env bash
# A colour page from SANE's test backend, 200 x 200 mm (the largest area it has) at 375 dpi: 2952 x
# 2952 pixels, the 8.7 megapixels of an A4 page at 300 dpi. Times scanimage writing the page to a
# PNM file against "TWAIN Acquire..." bringing it into a pane of the main frame (scan_bench: three
# commands in one program), alternately three times in one go (RUNS=n: n times; on a shared machine
# more rounds find the quiet moments); the best run of each counts.
# Usage: [RUNS=n] bench/scan_bench.sh [build folder]   (default: build/release, built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
if [ $# -eq 0 ]; then
  "$root/scripts/setup"
  "$root/scripts/build" release scan_bench >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sane" "$work/config"
echo test >"$work/sane/dll.conf"
export SANE_CONFIG_DIR="$work/sane" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen

options=(mode=Color resolution=375 test-picture="Color pattern" br-x=200 br-y=200)
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
best_scanimage="" best_pane=""
for run in $(seq 1 "${RUNS:-3}"); do
  start=$(date +%s.%N)
  # Debian's scanimage now and then hangs in its library's exit after the page is written: such a
  # run does not count.
  if timeout 20 scanimage -d test:0 --format=pnm --mode=Color --resolution=375 --test-picture="Color pattern" \
    -x 200 -y 200 -o "$work/page.pnm"; then
    end=$(date +%s.%N)
    best_scanimage=$(best "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')" "$best_scanimage")
  else
    end=""
  fi
  lines=$("$build/bench/acquire/scan_bench" test:0 "${options[@]}" 2>/dev/null)
  scanned=$([ -n "$end" ] && awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f s", e - s }' || echo "did not exit (not counted)")
  echo "run $run: scanimage $scanned; into the pane:" $lines
  for pane in $(echo "$lines" | sed 's/.*_pane_seconds=\([0-9.]*\).*/\1/'); do
    best_pane=$(best "$pane" "$best_pane")
  done
done
echo "scanimage's page: $(head -c 40 "$work/page.pnm" | sed -n 3p) pixels"
echo "best: scanimage to file ${best_scanimage} s, scan into pane ${best_pane} s," \
  "ratio pane/scanimage $(awk -v a="$best_pane" -v b="$best_scanimage" 'BEGIN { printf "%.2f", a / b }')"
