#!/usr/bin/env bash
# Compressed TAR extraction: bramble-cli against tar with the same filter, on a source-tree-like
# tree (the system's headers, about 150 MB) as .tar.gz, multi-block and single-block .tar.xz,
# .tar.zst, .tar.bz2 and .tar.lz4, ratios printed in one run with peak memory. Not run in CI.
#   usage: bench/compressed_tar_bench.sh [RELEASE_BUILD]   (default build/release)
#   BENCH_CORES=2 runs both sides on the first two cores only; ROUNDS (3) the best of how many.
# Goals: gz <= 0.6 x, multi-block xz <= 0.6 x (two cores or more), single-block xz <= 1.05 x,
# zst, bz2 and lz4 <= 1.0 x. Then (unless BENCH_BIG=0) one 4 GiB entry in a TAR under every
# decompression layer, extracted with its peak memory: it must stay that of a small archive
# (64 MiB for the pipeline plus the decoder), whatever the entry's size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$(realpath "$build/bin/bramble-cli")
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli in a release build" >&2; exit 2; }
for prog in tar gzip xz zstd bzip2 lz4 /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done
source_tree=${BENCH_TREE:-/usr/include}
pin=()
[ -n "${BENCH_CORES:-}" ] && pin=(taskset -c "0-$((BENCH_CORES - 1))")

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-ctar-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"
cp -r "$source_tree" "$work/tree/src"
(cd "$work/tree" && tar -cf "$work/c.tar" src)
gzip -6 -c "$work/c.tar" >"$work/c.tar.gz"
xz -6 -T0 -c "$work/c.tar" >"$work/multi.tar.xz"
xz -6 -T1 -c "$work/c.tar" >"$work/single.tar.xz"
zstd -q -3 -T0 -c "$work/c.tar" >"$work/c.tar.zst"
bzip2 -9 -c "$work/c.tar" >"$work/c.tar.bz2"
lz4 -q -c "$work/c.tar" >"$work/c.tar.lz4"
echo "cores: $("${pin[@]}" nproc); tree: $(du -sm "$work/tree" | cut -f1) MB, $(find "$work/tree" -type f | wc -l) files"
ls -l "$work"/c.tar* "$work"/*.tar.xz | awk '{printf "  %s %d MB\n", $9, $5 / 1048576}'

measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$wall $rss"
}

rounds=${ROUNDS:-3}
# archive, tar's filter option, goal
cases=("c.tar.gz:-z:0.6" "multi.tar.xz:-J:0.6" "single.tar.xz:-J:1.05" "c.tar.zst:--zstd:1.0" "c.tar.bz2:-j:1.0"
       "c.tar.lz4:-Ilz4:1.0")
for spec in "${cases[@]}"; do
  IFS=: read -r archive filter goal <<<"$spec"
  best_b=999999; best_t=999999; peak_b=0
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out-b" "$work/out-t"; mkdir -p "$work/out-b" "$work/out-t"; sync
    read -r t m < <(measure "${pin[@]}" "$cli" extract "$work/$archive" "$work/out-b")
    best_b=$(awk '{print ($1<$2)?$1:$2}' <<<"$t $best_b"); [ "$m" -gt "$peak_b" ] && peak_b=$m
    sync
    read -r t m < <(measure "${pin[@]}" tar "$filter" -xf "$work/$archive" -C "$work/out-t")
    best_t=$(awk '{print ($1<$2)?$1:$2}' <<<"$t $best_t")
  done
  diff -r --no-dereference "$work/out-b" "$work/out-t" >/dev/null || echo "  $archive: the trees differ" >&2
  awk -v a="$archive" -v f="$filter" -v b="$best_b" -v t="$best_t" -v m="$peak_b" -v g="$goal" 'BEGIN {
    r = (t > 0 ? b / t : 0)
    printf "%-14s bramble-cli %6.2fs  tar %-6s %6.2fs  ratio %.2f (goal <= %s) %s  peak %.0f MiB\n",
      a, b, f, t, r, g, (r <= g ? "met" : "NOT met"), m / 1024 }'
done

if [ "${BENCH_BIG:-1}" != 0 ]; then
  rm -rf "$work/out-b" "$work/out-t" "$work/tree" "$work"/c.tar* "$work"/*.tar.xz
  mkdir -p "$work/big"
  truncate -s 4G "$work/big/huge.bin"
  # layer, compressor (fast settings: the entry's size is what counts, not the ratio)
  big=("gz:pigz -1" "xz:xz -T0 -1" "zst:zstd -q -T0" "bz2:bzip2 -1" "lz4:lz4 -q -1" "lz4-legacy:lz4 -l -q -1"
       "lz:lzip -0" "Z:compress")
  for spec in "${big[@]}"; do
    IFS=: read -r layer compressor <<<"$spec"
    command -v "${compressor%% *}" >/dev/null || { echo "huge.tar.$layer: ${compressor%% *} missing, skipped"; continue; }
    (cd "$work/big" && tar -cf - huge.bin | $compressor >"$work/huge.tar.$layer")
    rm -rf "$work/out-b"; mkdir -p "$work/out-b"
    read -r t m < <(measure "$cli" extract "$work/huge.tar.$layer" "$work/out-b")
    size=$(stat -c %s "$work/out-b/huge.bin")
    awk -v l="huge.tar.$layer" -v t="$t" -v m="$m" -v s="$size" 'BEGIN {
      printf "%-18s one 4 GiB entry: %6.2fs, %s bytes written, peak %.0f MiB\n", l, t, s, m / 1024 }'
    rm -rf "$work/out-b" "$work/huge.tar.$layer"
  done
fi
