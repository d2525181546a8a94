#!/usr/bin/env bash
# Adds 50 JPEGs of 24 MP (6000 x 4000) to the thumbnail panel of a real main frame in auto mode
# through "Add Images..." (offscreen) and reports the GUI thread's CPU time and longest stall, the
# wall time until the entries are listed and until every picture is in, and thumbnails per second
# against full decodes of the same files. The photos are made once with ImageMagick from five
# photographs of the mate-backgrounds package, enlarged with a fine grain so that they compress
# like camera files (about 8 MB each), and copied to 50 names.
# Usage: bench/thumbnail_panel_bench.sh [build folder] [count]   (default: build/release 50)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
count=${2:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=offscreen

sources=(/usr/share/backgrounds/mate/nature/{Blinds,Dune,RainDrops,Storm,TwoWings}.jpg)
if [ ! -f "${sources[0]}" ]; then
  apt-get install -y --no-install-recommends mate-backgrounds >/dev/null
fi
mkdir "$work/photos"
for k in "${!sources[@]}"; do
  convert "${sources[$k]}" -resize '6000x4000^' -gravity center -extent 6000x4000 \
    -attenuate 0.5 +noise Gaussian -quality 92 "$work/base$k.jpg"
done
for i in $(seq 1 "$count"); do
  cp "$work/base$(( (i - 1) % ${#sources[@]} )).jpg" "$work/photos/photo$(printf %03d "$i").jpg"
done
echo "$count JPEGs of $(identify -format '%wx%h' "$work/base0.jpg"), $(du -sm "$work/photos" | cut -f1) MB in all"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/panorama/thumbnail_panel_bench" "$work"/photos/*.jpg
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
