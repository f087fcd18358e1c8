#!/usr/bin/env bash
# TAR and 7z creation benchmark, ratios printed in one run (not run in CI): bramble-cli create
# against the Debian tools at the same level, on a ~200 MB source-like tree and on one 200 MB file.
#   .tar.gz  vs tar -I pigz        (goal: time and size <= 1.0 x)
#   .tar.xz  vs tar -I 'xz -T0'    (goal <= 1.05 x)
#   .tar.zst vs tar -I 'zstd -T0'  (goal <= 1.05 x)
#   .7z      vs 7zz a -mx=5 -ms=on (goal <= 1.05 x)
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
