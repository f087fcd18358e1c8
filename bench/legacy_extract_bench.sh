#!/usr/bin/env bash
# ARJ, LZH and ARC extraction: bramble-cli against the archivers themselves on the same archives
# (`arj x` on an arj -m1 archive, `jlha x` and `lha x` on an lh7 archive, `arc x` on an arc
# archive), side by side in one run, best of ROUNDS. Not run in CI.
#   usage: bench/legacy_extract_bench.sh [BUILD_DIR]   (a Release build; default build/release)
# Goal: every ratio (bramble-cli time / reference time) at most 1.0.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$(realpath "$build/bin/bramble-cli")
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
for prog in arj jlha arc; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-legacy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
# About 50 MB: text that compresses well, numbers, and some random bytes; names short enough for ARC.
(cd "$work/corpus"
  for i in $(seq 1 12); do seq $((i * 100000)) $((i * 100000 + 290000)) >"num$i.txt"; done
  for i in $(seq 1 6); do cat /usr/share/common-licenses/* 2>/dev/null | head -c $((3 << 20)) >"lic$i.txt" || true; done
  for i in $(seq 1 4); do head -c $((3 << 20)) /dev/urandom >"rnd$i.bin"; done
  for i in $(seq 1 4); do head -c $((2 << 20)) /dev/zero | tr '\0' 'z' >"run$i.txt"; done)
du -sh "$work/corpus" | awk '{print "corpus", $1}'
(cd "$work/corpus" && arj a -m1 -y "$work/b.arj" ./* >/dev/null)
(cd "$work/corpus" && jlha c2o7 "$work/b.lzh" ./* >/dev/null 2>&1)
(cd "$work/corpus" && arc a "$work/b.arc" ./* >/dev/null 2>&1)
ls -l "$work"/b.* | awk '{print $5, $9}'

seconds() { # wall time of a command run in the folder $1
  local dir=$1; shift
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$@" >/dev/null 2>&1) || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

best() { awk 'BEGIN { m = 1e9 } { if ($1 < m) m = $1 } END { print m }'; }

rounds=${ROUNDS:-3}
compare() { # name, archive, reference command...
  local name=$1 archive=$2; shift 2
  local ours=() theirs=()
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out-b" "$work/out-r"; mkdir -p "$work/out-b" "$work/out-r"; sync
    ours+=("$(seconds "$work" "$cli" extract "$archive" "$work/out-b")")
    sync
    theirs+=("$(seconds "$work/out-r" "$@" "$archive")")
  done
  cmp -s "$work/out-b/num1.txt" "$work/corpus/num1.txt" || { echo "$name: wrong output" >&2; return 1; }
  local b r
  b=$(printf '%s\n' "${ours[@]}" | best)
  r=$(printf '%s\n' "${theirs[@]}" | best)
  awk -v n="$name" -v b="$b" -v r="$r" 'BEGIN {
    printf "%-22s bramble-cli %6.2fs  reference %6.2fs  ratio %.2f (goal <= 1.0)\n", n, b, r, (r > 0 ? b / r : 0) }'
}

compare "arj -m1 / arj x" "$work/b.arj" arj x -y
compare "lh7 / jlha x" "$work/b.lzh" jlha x
command -v lha >/dev/null && compare "lh7 / lha x" "$work/b.lzh" lha xq
compare "arc / arc x" "$work/b.arc" arc x
