#!/usr/bin/env bash
# Two builds of quiltmere side by side in one run on the whole default job (bench/job_pair.sh's pair,
# JPEG result): the old and the new binary take turns for a number of rounds. Prints every run (wall
# and user seconds, the log's search and stitch seconds, and an md5 of the result's decoded pixels,
# which must agree), then the medians and, per round, new / old.
# Usage: bench/job_ab.sh OLD NEW [rounds (5)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" # the default settings, whatever the user has stored
cd "$work"
. "$root/bench/job_pair.sh"
make_pair
log_value() { sed -n "s/^$1 *= *\([0-9.]*\) sec.*/\1/p" Quiltmere.log | tail -1; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for round in $(seq "$rounds"); do
  for side in old new; do
    binary=$old
    [ "$side" = new ] && binary=$new
    rm -f Quiltmere.log
    /usr/bin/time -f '%e %U' -o time.txt "$binary" -h Photo1.jpg Photo2.jpg -res:Pano.jpg >/dev/null 2>&1
    echo "$side $(cat time.txt) $(log_value "Find ref. points time") $(log_value "Stitching time")" \
      "$(djpeg -ppm Pano.jpg | md5sum | cut -c1-12)"
  done
done | tee runs.txt
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - <<'PY'
import statistics
runs = [line.split() for line in open("runs.txt")]
old = [r for r in runs if r[0] == "old"]
new = [r for r in runs if r[0] == "new"]
print("%-7s %8s %8s %8s" % ("", "old", "new", "new/old"))
for column, name in ((1, "wall"), (2, "user"), (3, "search"), (4, "stitch")):
    a = statistics.median(float(r[column]) for r in old)
    b = statistics.median(float(r[column]) for r in new)
    paired = statistics.median(float(n[column]) / float(o[column]) for o, n in zip(old, new))
    print("%-7s %8.2f %8.2f %8.3f (median of the rounds' ratios)" % (name, a, b, paired))
if len({r[5] for r in runs}) != 1:
    raise SystemExit("the results' pixels differ")
PY
