#!/usr/bin/env bash
# Time and peak memory of one 24-megapixel JPEG compressed at level 75, at full size and with
# --long-edge 1920 (decoded at a reduced scale, then resampled), each the best of a few runs
# in a process of its own. The goal: the resized run takes at most half the time and a third
# of the peak memory of the full-size one.
#
#   bench/long_edge.sh [--pixmint BIN] [--runs N] [--edge N]
#
# The photo (6000x4000) is made once with ImageMagick from the corpus's largest JPEG under
# $PIXMINT_BENCH_DIR (default /tmp/pixmint-long-edge-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pixmint=${PIXMINT_BUILD_DIR:-$root/build}/pixmint
runs=3
edge=1920
while [ $# -gt 0 ]; do
  case "$1" in
    --pixmint) pixmint=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --edge) edge=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
corpus=${PIXMINT_CORPUS_DIR:-$root/../shared/corpus}
work=${PIXMINT_BENCH_DIR:-/tmp/pixmint-long-edge-bench}
mkdir -p "$work"
photo=$work/photo-24mp.jpg
if [ ! -e "$photo" ]; then
  convert "$corpus/jpg_elephants_3840.jpg" -resize '6000x4000!' -attenuate 0.4 +noise Gaussian -quality 92 "$photo"
fi

best() {  # label, flags...: prints label, best wall seconds, best peak RSS in MiB, output size
  local label=$1; shift
  local wall_best="" rss_best="" size=0
  for ((i = 0; i < runs; i++)); do
    local out; out=$(mktemp -d "$work/out.XXXXXX")
    local stats; stats=$(mktemp)
    XDG_DATA_HOME=$out/data /usr/bin/time -f '%M %e' -o "$stats" "$pixmint" compress -q --level 75 "$@" \
      --out "$out" "$photo" >/dev/null
    read -r rss wall < <(tail -n 1 "$stats")
    size=$(stat -c %s "$out/photo-24mp-compressed.jpg")
    if [ -z "$wall_best" ] || awk "BEGIN{exit !($wall < $wall_best)}"; then wall_best=$wall; fi
    if [ -z "$rss_best" ] || [ "$rss" -lt "$rss_best" ]; then rss_best=$rss; fi
    rm -rf "$out" "$stats"
  done
  printf '%-14s %8.2f %10d %10d\n' "$label" "$wall_best" $((rss_best / 1024)) "$size"
  echo "$wall_best $rss_best" > "$work/$label.last"
}

printf '%-14s %8s %10s %10s\n' run wall_s peak_MiB bytes
best full
best "edge-$edge" --long-edge "$edge"
read -r full_wall full_rss < "$work/full.last"
read -r edge_wall edge_rss < "$work/edge-$edge.last"
awk -v fw="$full_wall" -v fr="$full_rss" -v ew="$edge_wall" -v er="$edge_rss" \
  'BEGIN { printf "time ratio %.2f (goal <= 0.50), memory ratio %.2f (goal <= 0.33)\n", ew / fw, er / fr }'
