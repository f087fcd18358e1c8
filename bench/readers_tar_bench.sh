#!/usr/bin/env bash
# TAR and TGZ extraction: bramble-cli against `bsdtar -xf` on the same archives, side by side in one
# run, with peak memory from /usr/bin/time -v. Not run in CI.
#   usage: bench/readers_tar_bench.sh [BUILD_DIR]   (a Release build; default build/release)
# Goals: peak memory < 2 x largest entry (64 MiB here) + 64 MiB; time ratio printed for reference.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$(realpath "$build/bin/bramble-cli")
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
for prog in bsdtar tar gzip /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-tar-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus/small"
# One large entry (half random, half text) and 2000 small text files.
head -c $((32 << 20)) /dev/urandom >"$work/corpus/large.bin"
(seq 1 5000000 | head -c $((32 << 20)) >>"$work/corpus/large.bin") || true
for i in $(seq 1 2000); do seq "$i" $((i + 300)) >"$work/corpus/small/f$i.txt"; done
(cd "$work/corpus" && tar -cf "$work/c.tar" . && gzip -6 -c "$work/c.tar" >"$work/c.tgz")
ls -l "$work/c.tar" "$work/c.tgz" | awk '{print $5, $9}'

measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$wall $rss"
}

rounds=${ROUNDS:-3}
for archive in c.tar c.tgz; do
  best_b=999999; best_r=999999; peak_b=0
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out-b" "$work/out-r"; mkdir -p "$work/out-b" "$work/out-r"; sync
    read -r t m < <(measure "$cli" extract "$work/$archive" "$work/out-b")
    best_b=$(awk '{print ($1<$2)?$1:$2}' <<<"$t $best_b"); [ "$m" -gt "$peak_b" ] && peak_b=$m
    sync
    read -r t m < <(cd "$work/out-r" && measure bsdtar -xf "$work/$archive")
    best_r=$(awk '{print ($1<$2)?$1:$2}' <<<"$t $best_r")
  done
  awk -v a="$archive" -v b="$best_b" -v r="$best_r" -v m="$peak_b" 'BEGIN {
    printf "%s: bramble-cli %.2fs, bsdtar %.2fs, ratio %.2f; bramble peak %.1f MiB (goal < %d MiB)\n",
      a, b, r, (r > 0 ? b / r : 0), m / 1024, 2 * 64 + 64 }'
done
