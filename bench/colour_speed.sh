#!/usr/bin/env bash
# Cost of colour management on a 24-megapixel photo: the same JPEG (identical image data)
# without a profile, with an sRGB profile and with an Adobe RGB profile, each compressed by
# `pixmint compress --level 75` RUNS times; prints the median wall time of each and the ratios.
# The photo is a corpus photo scaled to 6000x4000 at bench time.
# Usage: bench/colour_speed.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: colour_speed.sh BUILD_DIR [RUNS]}
runs=${2:-7}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data
tool=$build/bench/colour_profile_tool
convert "$here/../../shared/corpus/jpg_elephants_3840.jpg" -resize 6000x4000! -strip -quality 92 "$tmp/none.jpg"
"$tool" embed "$tmp/none.jpg" /usr/share/color/icc/sRGB.icc "$tmp/srgb.jpg"
"$tool" embed "$tmp/none.jpg" /usr/share/color/icc/colord/AdobeRGB1998.icc "$tmp/adobe.jpg"

once() {  # file -> "wall cpu" seconds of one compression (cpu: user + system)
  local t
  t=$( { TIMEFORMAT='%R %U %S'; time "$build/pixmint" compress -q --force --level 75 --out "$tmp/out" "$1"; } 2>&1 )
  echo "$t" | awk '{ print $1, $2 + $3 }'
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# One warm-up run of each, then the three files in turn, so that a busy moment of the machine
# falls on all three alike.
for f in none srgb adobe; do once "$tmp/$f.jpg" >/dev/null; done
for _ in $(seq "$runs"); do
  for f in none srgb adobe; do once "$tmp/$f.jpg" >>"$tmp/$f.times"; done
done
for f in none srgb adobe; do
  declare "${f}_wall=$(awk '{ print $1 }' "$tmp/$f.times" | median)"
  declare "${f}_cpu=$(awk '{ print $2 }' "$tmp/$f.times" | median)"
done
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }'; }
echo "24 MP JPEG at level 75, median of $runs runs (wall time; processor time, user + system):"
printf '  no profile      %6.2f s  %6.2f s\n' "$none_wall" "$none_cpu"
printf '  sRGB profile    %6.2f s  %6.2f s   (%s %%, %s %%)\n' "$srgb_wall" "$srgb_cpu" "$(pct "$srgb_wall" "$none_wall")" "$(pct "$srgb_cpu" "$none_cpu")"
printf '  Adobe RGB       %6.2f s  %6.2f s   (%s %%, %s %%)\n' "$adobe_wall" "$adobe_cpu" "$(pct "$adobe_wall" "$none_wall")" "$(pct "$adobe_cpu" "$none_cpu")"
