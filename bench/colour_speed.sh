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

median() {  # file -> median wall seconds over $runs runs
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$build/pixmint" compress -q --force --level 75 --out "$tmp/out" "$1"
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

# Interleaved warm-up so that caches and the CPU clock treat all three alike.
for f in none srgb adobe; do median "$tmp/$f.jpg" >/dev/null; done
none=$(median "$tmp/none.jpg")
srgb=$(median "$tmp/srgb.jpg")
adobe=$(median "$tmp/adobe.jpg")
echo "24 MP JPEG at level 75, median of $runs runs:"
printf '  no profile      %.3f s\n' "$none"
printf '  sRGB profile    %.3f s  (%+.1f %%)\n' "$srgb" "$(awk -v a="$srgb" -v b="$none" 'BEGIN { print (a / b - 1) * 100 }')"
printf '  Adobe RGB       %.3f s  (%+.1f %%)\n' "$adobe" "$(awk -v a="$adobe" -v b="$none" 'BEGIN { print (a / b - 1) * 100 }')"
