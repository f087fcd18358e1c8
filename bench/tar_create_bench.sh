#!/usr/bin/env bash
# TAR and 7z creation benchmark, ratios printed in one run (not run in CI): bramble-cli create
# against the Debian tools at the same level, on a ~200 MB source-like tree and on one 200 MB file.
#   .tar.gz  vs tar -I pigz        (goal: time and size <= 1.0 x)
#   .tar.xz  vs tar -I 'xz -T0'    (goal <= 1.05 x)
#   .tar.zst vs tar -I 'zstd -T0'  (goal <= 1.05 x)
#   .7z      vs 7zz a -mx=5 -ms=on (goal <= 1.05 x)
# Then the peak memory (and time) of create and of add of a 2 GiB file of random data, for each
# kind (goal: under 100 MiB; xz at -6 holds 93 MiB per encoder thread, so it is printed per
# thread count: 1, 2, 4 and every core). MEMORY=0 skips that part.
#   usage: bench/tar_create_bench.sh [BUILD_DIR]   (a Release build; default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$build/bin/bramble-cli
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
cli=$(realpath "$cli")
for prog in tar pigz xz zstd /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done
sevenzip=$(command -v 7zz || command -v 7z || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-tarbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "cores: $(nproc)"
echo "corpus in $work ..."
# Source-like: headers and documentation, copied until about 200 MB.
mkdir -p "$work/tree"
i=0
while [ "$(du -sm "$work/tree" | cut -f1)" -lt 200 ]; do
  i=$((i + 1))
  mkdir -p "$work/tree/copy$i"
  cp -rL /usr/include "$work/tree/copy$i/include" 2>/dev/null || true
  cp -rL /usr/share/perl5 "$work/tree/copy$i/perl5" 2>/dev/null || true
  find "$work/tree" -xtype l -delete
  [ "$i" -gt 20 ] && break
done
# One file: the tree's text and the system's libraries, 200 MB.
mkdir -p "$work/one"
# (the writers stop at head's end: their broken pipe is expected)
{ find "$work/tree" -type f -exec cat {} + ; find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -exec cat {} + ; } 2>/dev/null |
  head -c 200000000 > "$work/one/big.bin" || true
echo "tree: $(du -sm "$work/tree" | cut -f1) MB in $(find "$work/tree" -type f | wc -l) files; file: $(du -sm "$work/one/big.bin" | cut -f1) MB"

seconds() {
  /usr/bin/time -f "%e" "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; return 1; }
  tail -1 "$work/time.txt"
}
min() { awk '{print ($1<$2)?$1:$2}' <<<"$1 $2"; }
rounds=${ROUNDS:-2}

# compare NAME SUFFIX REFERENCE-COMMAND... (the reference writes $work/ref.SUFFIX)
compare() {
  local label=$1 suffix=$2 source=$3; shift 3
  local ours=999999 theirs=999999 t
  for _ in $(seq "$rounds"); do
    rm -f "$work/ours$suffix" "$work/ref$suffix"; sync
    t=$(seconds "$cli" create "$work/ours$suffix" "$source"); ours=$(min "$t" "$ours")
    sync
    t=$(cd "$(dirname "$source")" && seconds "$@"); theirs=$(min "$t" "$theirs")
  done
  local so sr
  so=$(stat -c %s "$work/ours$suffix"); sr=$(stat -c %s "$work/ref$suffix")
  printf '%-22s ours %6.2fs  ref %6.2fs  time %.3f x   size %.4f x  (%s / %s bytes)\n' "$label" "$ours" "$theirs" \
    "$(awk "BEGIN {print $ours/$theirs}")" "$(awk "BEGIN {print $so/$sr}")" "$so" "$sr"
}

for what in tree one; do
  src="$work/$what"
  base=$(basename "$src")
  compare "$what .tar.gz" .tar.gz "$src" tar -I pigz -cf "$work/ref.tar.gz" "$base"
  compare "$what .tar.xz" .tar.xz "$src" tar -I 'xz -T0' -cf "$work/ref.tar.xz" "$base"
  compare "$what .tar.zst" .tar.zst "$src" tar -I 'zstd -T0' -cf "$work/ref.tar.zst" "$base"
  if [ -n "$sevenzip" ]; then
    compare "$what .7z" .7z "$src" "$sevenzip" a -t7z -mx=5 -ms=on -bd "$work/ref.7z" "$base"
  fi
done

[ "${MEMORY:-1}" = 0 ] && exit 0
# Random data: nothing shrinks, so every buffer of the filters is filled.
rm -rf "$work/tree" "$work/one"
mkdir -p "$work/mem"
head -c $((2 << 30)) /dev/urandom >"$work/mem/big.bin"
echo small >"$work/mem/small.txt"
# peak NAME SUFFIX [THREADS [FILE]]: create of the file (the 2 GiB one), then add of it to a small archive
peak() {
  local label=$1 suffix=$2 threads=${3:-} file=${4:-big.bin}
  local -a env=(); [ -n "$threads" ] && env=(env BRAMBLE_THREADS="$threads")
  rm -f "$work/m$suffix" "$work/a$suffix"
  (cd "$work/mem" && /usr/bin/time -f "%e %M" -o "$work/mem.txt" "${env[@]}" "$cli" create "$work/m$suffix" "$file" >/dev/null 2>&1) ||
    { echo "$label: create failed" >&2; return 1; }
  read -r tc mc <"$work/mem.txt"
  rm -f "$work/m$suffix"
  (cd "$work/mem" && "$cli" create "$work/a$suffix" small.txt >/dev/null 2>&1 &&
    /usr/bin/time -f "%e %M" -o "$work/mem.txt" "${env[@]}" "$cli" add "$work/a$suffix" "$file" >/dev/null 2>&1) ||
    { echo "$label: add failed" >&2; return 1; }
  read -r ta ma <"$work/mem.txt"
  rm -f "$work/a$suffix"
  printf '%-26s create %4d MiB %7.2fs   add %4d MiB %7.2fs\n' "$label" $((mc / 1024)) "$tc" $((ma / 1024)) "$ta"
}
echo "peak memory, 2 GiB of random data (goal < 100 MiB):"
peak ".tar" .tar
peak ".tar.gz" .tar.gz
peak ".tar.zst" .tar.zst
peak ".tar.bz2" .tar.bz2
peak ".tar.xz, every core" .tar.xz
# xz packs random data at about 2 MB/s a thread: with fewer threads the first 384 MiB, which fill
# every thread's blocks (the peak stays from there on).
head -c $((384 << 20)) "$work/mem/big.bin" >"$work/mem/part.bin"
for t in 1 2 4; do peak ".tar.xz, $t thread(s), 384 MiB" .tar.xz "$t" part.bin; done
