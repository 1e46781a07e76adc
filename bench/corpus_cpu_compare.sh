#!/usr/bin/env bash
# The whole corpus at level 75 beside the reference command-line tools, in CPU time (user +
# system, from the kernel's accounting; steadier than wall clock on a busy machine).
#   ours: `pixmint compress --level 75` over every corpus file at once, and again per format
#         to show where the time goes (each of those runs includes starting the program);
#   reference, per file: JPEG cjpeg -quality 45 (our mozjpeg build), PNG pngquant --speed 1
#         --quality 0-50 then optipng -o2, WebP cwebp -q 45, GIF gifsicle -O3 --colors 64.
# Files no reference tool takes (TIFF, HDR, EXR, AVIF samples) are left out of both sides.
# Usage: bench/corpus_cpu_compare.sh BUILD_DIR [CORPUS] [RUNS]
set -euo pipefail
build=${1:?usage: corpus_cpu_compare.sh BUILD_DIR [CORPUS] [RUNS]}
corpus=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus}
runs=${3:-3}
pixmint=$build/pixmint
cjpeg=$build/third_party/mozjpeg/source/cjpeg
[[ -x $cjpeg ]] || cjpeg=cjpeg
for tool in pngquant optipng cwebp gifsicle; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup --dev)" >&2; exit 2; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# CPU seconds of one command (children included), best of $runs.
cpu() {
  local best="" t
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -o "$tmp/time" -f "%U %S" "$@" >/dev/null 2>&1 || true
    t=$(tail -1 "$tmp/time" | awk '{printf "%.3f", $1 + $2}')
    [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}' && best=$t
  done
  echo "$best"
}

reference() {
  local f=$1 out=$tmp/ref
  case $f in
    *.jpg) "$cjpeg" -quality 45 -outfile "$out.jpg" "$f" ;;
    *.png) pngquant --force --speed 1 --quality 0-50 --output "$out.png" "$f" || cp "$f" "$out.png"
           optipng -quiet -o2 -force "$out.png" ;;
    *.webp) cwebp -quiet -q 45 "$f" -o "$out.webp" ;;
    *.gif) gifsicle -O3 --colors 64 "$f" -o "$out.gif" ;;
  esac
}
export -f reference
export cjpeg tmp

declare -A ours_by refs_by
all=()
printf "%-6s %6s %10s %10s %7s\n" format files "ours s" "ref s" ratio
for ext in jpg png webp gif; do
  files=("$corpus"/*."$ext")
  all+=("${files[@]}")
  ours=$(cpu "$pixmint" compress -q --force --level 75 --out "$tmp/ours" "${files[@]}")
  ref=0
  for f in "${files[@]}"; do
    t=$(cpu bash -c 'reference "$0"' "$f")
    ref=$(awk -v a="$ref" -v b="$t" 'BEGIN{printf "%.3f", a + b}')
  done
  ours_by[$ext]=$ours
  refs_by[$ext]=$ref
  printf "%-6s %6d %10s %10s %7.2f\n" "$ext" "${#files[@]}" "$ours" "$ref" "$(awk -v a="$ours" -v b="$ref" 'BEGIN{print a / b}')"
done
total_ref=$(printf "%s\n" "${refs_by[@]}" | awk '{s += $1} END {printf "%.3f", s}')
whole=$(cpu "$pixmint" compress -q --force --level 75 --out "$tmp/ours" "${all[@]}")
printf "%-6s %6d %10s %10s %7.2f   (ours in one run over every file)\n" all "${#all[@]}" "$whole" "$total_ref" \
  "$(awk -v a="$whole" -v b="$total_ref" 'BEGIN{print a / b}')"
