#!/usr/bin/env bash
# Output bytes of `pixmint compress` on the corpus against recorded sha256 sums: every GIF at
# levels 0, 50, 75 and 100, every other file at level 75. Speed work must leave them alone;
# an intended change of output records new sums with --record.
# Usage: bench/corpus_output_hashes.sh BUILD_DIR [CORPUS] [--record]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: corpus_output_hashes.sh BUILD_DIR [CORPUS] [--record]}
corpus=${2:-$here/../../shared/corpus}
sums=$here/corpus_output_hashes.txt
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for level in 0 50 75 100; do
  "$build/pixmint" compress -q --level "$level" --out "$tmp/$level" "$corpus"/*.gif
done
others=()
for f in "$corpus"/*; do [[ -f $f && $f != *.gif && $f != *.txt ]] && others+=("$f"); done
"$build/pixmint" compress -q --level 75 --out "$tmp/75" "${others[@]}" || true
for level in 0 50 75 100; do (cd "$tmp/$level" && sha256sum -- * | sed "s/^/$level /"); done > "$tmp/now.txt"

if [[ ${3:-} == --record ]]; then
  cp "$tmp/now.txt" "$sums"
  echo "recorded $(wc -l < "$sums") sums in $sums"
elif diff "$sums" "$tmp/now.txt"; then
  echo "all $(wc -l < "$sums") outputs unchanged"
else
  echo "outputs differ (< recorded, > now)" >&2
  exit 1
fi
