#!/usr/bin/env bash
# Peak memory and wall time of `pixmint compress` against the batch's length: the curve
# must stay flat. Two sets: a mix cycling through the corpus, and 24-megapixel photos.
#
#   bench/batch_memory.sh [--pixmint BIN] [--lengths "10 100 1000"] [--photos "12 36"] [--level N]
#
# Inputs are made once under $PIXMINT_BENCH_DIR (default /tmp/pixmint-batch-bench); the
# mixed set links the corpus files under distinct names, the photos are made with
# ImageMagick from the corpus's largest JPEG. Statistics go to a private data folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pixmint=${PIXMINT_BUILD_DIR:-$root/build}/pixmint
lengths="10 100 1000"
photos="12 36"
level=75
while [ $# -gt 0 ]; do
  case "$1" in
    --pixmint) pixmint=$2; shift 2 ;;
    --lengths) lengths=$2; shift 2 ;;
    --photos) photos=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
corpus=${PIXMINT_CORPUS_DIR:-$root/../shared/corpus}
work=${PIXMINT_BENCH_DIR:-/tmp/pixmint-batch-bench}
mkdir -p "$work/mixed" "$work/photos"

max() { local m=0; for n in "$@"; do [ "$n" -gt "$m" ] && m=$n; done; echo "$m"; }

# The mixed set: corpus files in turn, each under a name of its own.
mapfile -t sources < <(find "$corpus" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.png' -o -name '*.webp' -o -name '*.gif' \) | sort)
want=$(max $lengths)
for ((i = 0; i < want; i++)); do
  src=${sources[$((i % ${#sources[@]}))]}
  name=$(printf '%04d-%s' "$i" "$(basename "$src")")
  [ -e "$work/mixed/$name" ] || ln -s "$src" "$work/mixed/$name"
done

# The photos: 6000x4000, a few distinct ones made with ImageMagick (slow), the rest copies
# of them under names of their own.
want=$(max $photos)
distinct=4
for ((i = 0; i < want; i++)); do
  out=$(printf '%s/photos/photo-%03d.jpg' "$work" "$i")
  [ -e "$out" ] && continue
  if [ "$i" -lt "$distinct" ]; then
    convert "$corpus/jpg_elephants_3840.jpg" -resize '6000x4000!' -modulate "100,$((90 + i * 5)),$((95 + i * 3))" \
      -attenuate 0.4 +noise Gaussian -quality 92 "$out"
  else
    cp "$(printf '%s/photos/photo-%03d.jpg' "$work" $((i % distinct)))" "$out"
  fi
done

run() {  # set, count, files...
  local set=$1 count=$2; shift 2
  local out; out=$(mktemp -d "$work/out.XXXXXX")
  local data; data=$(mktemp -d "$work/data.XXXXXX")
  local stats; stats=$(mktemp)
  local status=0
  XDG_DATA_HOME=$data /usr/bin/time -f '%M %e' -o "$stats" "$pixmint" compress --level "$level" --out "$out" "$@" \
    >/dev/null 2>&1 || status=$?
  read -r rss wall < <(tail -n 1 "$stats")
  local written; written=$(find "$out" -type f | wc -l)
  printf '%-8s %6d %9.1f %12d %8d %7d\n' "$set" "$count" "$wall" $((rss / 1024)) "$written" "$status"
  rm -rf "$out" "$data" "$stats"
}

printf '%-8s %6s %9s %12s %8s %7s\n' set files wall_s peak_rss_MiB written status
for n in $lengths; do
  mapfile -t files < <(find "$work/mixed" -maxdepth 1 -name '*.*' | sort | head -n "$n")
  run mixed "$n" "${files[@]}"
done
for n in $photos; do
  mapfile -t files < <(find "$work/photos" -maxdepth 1 -name '*.jpg' | sort | head -n "$n")
  run photos "$n" "${files[@]}"
done
