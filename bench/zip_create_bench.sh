#!/usr/bin/env bash
# ZIP creation benchmark, ratios printed in one run (not run in CI): bramble-cli create x.zip
# (level 6) against `zip -r -6` (time and size) and `7zz a -tzip -mx=5`, on a source-like tree of
# about 200 MB (/usr/include and /usr/share/perl, links resolved) and on one 200 MB file cut from
# that tree's tar stream. Goals: time <= 0.5 x zip's, size <= 1.0 x zip's, time <= 1.0 x 7zz's.
# Then the peak memory of create and of add of a 2 GiB file of random data (goal: under 100 MiB;
# MEMORY=0 skips it).
#   usage: bench/zip_create_bench.sh [BUILD_DIR]   (a Release build; default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$build/bin/bramble-cli
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli (cmake --preset release)" >&2; exit 2; }
for prog in zip 7zz tar /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done
cli=$(realpath "$cli")

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-zipbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "corpus in $work ..."
mkdir -p "$work/tree" "$work/file"
for source in /usr/include /usr/share/perl; do
  [ -d "$source" ] && cp -rL "$source" "$work/tree/$(basename "$source")" 2>/dev/null || true
done
tar -cf "$work/all.tar" -C "$work" tree
head -c $((200 * 1024 * 1024)) "$work/all.tar" > "$work/file/one.bin"
rm "$work/all.tar"
echo "tree: $(du -sm "$work/tree" | cut -f1) MB in $(find "$work/tree" -type f | wc -l) files; one file: 200 MB; $(nproc) cores"

# seconds and peak KiB of one command
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  cat "$work/time.txt"
}
min() { awk '{print ($1<$2)?$1:$2}' <<<"$1 $2"; }
ratio() { awk "BEGIN {printf \"%.2f\", $1/$2}"; }

rounds=${ROUNDS:-3}
for corpus in tree file; do
  # Run where the archived name starts: the tree's folder, the file's own name.
  at=$work; what=tree; [ "$corpus" = file ] && { at=$work/file; what=one.bin; }
  best_b=999999; best_z=999999; best_7=999999; peak=0
  for i in $(seq "$rounds"); do
    rm -f "$work"/b.zip "$work"/z.zip "$work"/7.zip; sync
    read -r t m < <(cd "$at" && measure "$cli" create "$work/b.zip" "$what")
    best_b=$(min "$t" "$best_b"); [ "$m" -gt "$peak" ] && peak=$m
    sync
    read -r t m < <(cd "$at" && measure zip -r -6 -q "$work/z.zip" "$what")
    best_z=$(min "$t" "$best_z")
    sync
    read -r t m < <(cd "$at" && measure 7zz a -tzip -mx=5 "$work/7.zip" "$what")
    best_7=$(min "$t" "$best_7")
  done
  unzip -tq "$work/b.zip" >/dev/null || echo "warning: unzip -t finds the archive damaged" >&2
  size_b=$(stat -c %s "$work/b.zip"); size_z=$(stat -c %s "$work/z.zip"); size_7=$(stat -c %s "$work/7.zip")
  echo "$corpus: bramble ${best_b}s ${size_b} B  zip -6 ${best_z}s ${size_z} B  7zz -mx=5 ${best_7}s ${size_7} B  (peak $((peak / 1024)) MiB)"
  echo "  time vs zip $(ratio "$best_b" "$best_z") (goal <= 0.5)  size vs zip $(ratio "$size_b" "$size_z") (goal <= 1.0)  time vs 7zz $(ratio "$best_b" "$best_7") (goal <= 1.0)"
done

[ "${MEMORY:-1}" = 0 ] && exit 0
rm -rf "$work/tree" "$work/file"
mkdir -p "$work/mem"
head -c $((2 << 30)) /dev/urandom >"$work/mem/big.bin"
echo small >"$work/mem/small.txt"
rm -f "$work/m.zip" "$work/a.zip"
read -r tc mc < <(cd "$work/mem" && measure "$cli" create "$work/m.zip" big.bin)
rm -f "$work/m.zip"
(cd "$work/mem" && "$cli" create "$work/a.zip" small.txt >/dev/null 2>&1)
read -r ta ma < <(cd "$work/mem" && measure "$cli" add "$work/a.zip" big.bin)
echo "2 GiB of random data: create peak $((mc / 1024)) MiB (${tc}s), add peak $((ma / 1024)) MiB (${ta}s) (goal < 100 MiB)"
