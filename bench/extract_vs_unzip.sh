#!/usr/bin/env bash
# Extraction benchmark: bramble-cli extracting a KEL archive against `unzip -o -q` extracting a zip
# (zip -6) of the same files, side by side in one run; peak memory from /usr/bin/time -v; listing
# time of the 1001-entry archive. Not run in CI.
#   usage: bench/extract_vs_unzip.sh [BUILD_DIR]   (a Release build; default build/release)
# Goals: time ratio <= 1.0; peak memory < 2 x largest entry (50 MiB) + 64 MiB; listing < 50 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$build/bin/bramble-cli
tool=$build/bin/bramble-bench-tool
for need in "$cli" "$tool"; do
  [ -x "$need" ] || { echo "missing $need: build the targets bramble-cli and bramble-bench-tool" >&2; exit 2; }
done
for prog in zip unzip /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "corpus in $work ..."
"$tool" corpus "$work/corpus"
"$tool" pack "$work/corpus" "$work/corpus.kel"
(cd "$work/corpus" && zip -6 -q -r "$work/corpus.zip" .)
ls -l "$work/corpus.kel" "$work/corpus.zip" | awk '{print $5, $9}'

# seconds and peak KiB of one command
measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || true
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$wall $rss"
}

rounds=${ROUNDS:-3}
best_kel=999999; best_zip=999999; peak_kel=0; peak_zip=0
for i in $(seq "$rounds"); do
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  read -r t m < <(measure "$cli" extract "$work/corpus.kel" "$work/out/kel" --yes)
  best_kel=$(echo "$t $best_kel" | awk '{print ($1<$2)?$1:$2}'); [ "$m" -gt "$peak_kel" ] && peak_kel=$m
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  read -r t m < <(measure unzip -o -q "$work/corpus.zip" -d "$work/out/zip")
  best_zip=$(echo "$t $best_zip" | awk '{print ($1<$2)?$1:$2}'); [ "$m" -gt "$peak_zip" ] && peak_zip=$m
done
cmp -s "$work/corpus/big.log" "$work/out/zip/big.log" || echo "warning: unzip output differs" >&2
rm -rf "$work/out"; mkdir -p "$work/out"
"$cli" extract "$work/corpus.kel" "$work/out/corpus" --yes 2>/dev/null
diff -r -q "$work/corpus" "$work/out/corpus" >/dev/null && echo "bramble output identical to the corpus" \
  || echo "warning: bramble output differs from the corpus" >&2

# Listing inside one process (OpenArchive as the window runs it); the whole command for comparison.
best_list=$("$tool" list "$work/corpus.kel")
best_cmd=999999; best_help=999999
for i in $(seq 5); do
  start=$(date +%s%N); "$cli" list "$work/corpus.kel" >/dev/null 2>&1; end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 )); [ "$ms" -lt "$best_cmd" ] && best_cmd=$ms
  start=$(date +%s%N); "$cli" --help >/dev/null 2>&1; end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 )); [ "$ms" -lt "$best_help" ] && best_help=$ms
done

limit_kib=$(( (2 * 50 + 64) * 1024 ))
awk -v k="$best_kel" -v z="$best_zip" -v pk="$peak_kel" -v pz="$peak_zip" -v lim="$limit_kib" -v l="$best_list" \
    -v c="$best_cmd" -v h="$best_help" 'BEGIN {
  printf "extract  bramble %.2f s   unzip %.2f s   ratio %.2f (goal <= 1.00)\n", k, z, k / z
  printf "peak     bramble %d KiB   unzip %d KiB   limit %d KiB (%s)\n", pk, pz, lim, pk < lim ? "met" : "MISSED"
  printf "list     1001 entries %d ms in process (goal < 50 ms, %s); bramble-cli list %d ms, bramble-cli --help %d ms\n", l, l < 50 ? "met" : "MISSED", c, h
}'
