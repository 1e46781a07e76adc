#!/usr/bin/env bash
# A 12-megapixel HEIC photo compressed to JPEG by `pixmint compress`, beside the same photo as
# a JPEG compressed to JPEG: wall and CPU time and the process's peak memory, each run in a
# process of its own, best of N. The HEIC's peak is also given as a multiple of its RGBA raster
# (4032 x 3024 x 4 bytes); the goal is at most 3. A 16x16 run gives the process's own floor.
#
#   bench/heic_photo.sh [--pixmint BIN] [--runs N] [--level N]
#
# The photo is made once under $PIXMINT_BENCH_DIR (default /tmp/pixmint-heic-bench) from the
# corpus's largest photo with ImageMagick (resized to 4032x3024, grain added, JPEG quality 92)
# and encoded to HEIC with libheif's heif-enc at quality 50, as phones write them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pixmint=${PIXMINT_BUILD_DIR:-$root/build}/pixmint
runs=3
level=75
while [ $# -gt 0 ]; do
  case "$1" in
    --pixmint) pixmint=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
corpus=${PIXMINT_CORPUS_DIR:-$root/../shared/corpus}
work=${PIXMINT_BENCH_DIR:-/tmp/pixmint-heic-bench}
mkdir -p "$work"
width=4032 height=3024
if [ ! -s "$work/photo.heic" ]; then
  convert "$corpus/jpg_saw_flickr.jpg" -resize "${width}x${height}!" -attenuate 0.3 +noise Gaussian \
    -quality 92 "$work/photo.jpg"
  heif-enc -q 50 -o "$work/photo.heic" "$work/photo.jpg" >/dev/null
  convert -size 16x16 gradient:red-blue -quality 92 "$work/tiny.jpg"
  heif-enc -q 50 -o "$work/tiny.heic" "$work/tiny.jpg" >/dev/null
fi

best() {  # file -> "wall_s cpu_s peak_KiB" of the fastest of $runs runs (peak: the largest)
  local file=$1 best_wall="" best_cpu="" peak=0
  for ((i = 0; i < runs; i++)); do
    local out; out=$(mktemp -d "$work/out.XXXXXX")
    local data; data=$(mktemp -d "$work/data.XXXXXX")
    local stats; stats=$(mktemp)
    XDG_DATA_HOME=$data /usr/bin/time -f '%e %U %S %M' -o "$stats" "$pixmint" compress --level "$level" \
      --out "$out" "$file" >/dev/null 2>&1
    [ -n "$(find "$out" -name '*-compressed.jpg')" ] || { echo "no JPEG written for $file" >&2; exit 1; }
    read -r wall user sys rss < <(tail -n 1 "$stats")
    local cpu; cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall=$wall best_cpu=$cpu
    fi
    [ "$rss" -gt "$peak" ] && peak=$rss
    rm -rf "$out" "$data" "$stats"
  done
  echo "$best_wall $best_cpu $peak"
}

raster_kib=$((width * height * 4 / 1024))
printf '%-22s %9s %8s %12s %14s\n' source wall_s cpu_s peak_MiB peak/raster
for f in tiny.heic photo.jpg photo.heic; do
  read -r wall cpu peak < <(best "$work/$f")
  ratio=$(awk -v p="$peak" -v r="$raster_kib" 'BEGIN { printf "%.2f", p / r }')
  printf '%-22s %9.2f %8.2f %12d %14s\n' "$f ($(($(stat -c %s "$work/$f") / 1024)) KiB)" "$wall" "$cpu" $((peak / 1024)) "$ratio"
done
echo "raster: ${width}x${height} RGBA = $((raster_kib / 1024)) MiB; goal for photo.heic: peak/raster <= 3"
