#!/usr/bin/env bash
# Cabinet extraction: bramble-cli against `gcab -x` and, where installed, `cabextract`, on the
# same ~50 MB MSZIP cabinet made by gcab -z, side by side in one run, best of ROUNDS. Not run in CI.
#   usage: bench/cab_extract_bench.sh [BUILD_DIR]   (a Release build; default build/release)
# Goal: every ratio (bramble-cli time / reference time) at most 1.0.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$(realpath "$build/bin/bramble-cli")
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
command -v gcab >/dev/null || { echo "missing gcab" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-cab-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
# About 50 MB: text that compresses well, numbers, some random bytes and long runs.
(cd "$work/corpus"
  for i in $(seq 1 12); do seq $((i * 100000)) $((i * 100000 + 290000)) >"num$i.txt"; done
  for i in $(seq 1 6); do cat /usr/share/common-licenses/* 2>/dev/null | head -c $((3 << 20)) >"lic$i.txt" || true; done
  for i in $(seq 1 4); do head -c $((3 << 20)) /dev/urandom >"rnd$i.bin"; done
  for i in $(seq 1 4); do head -c $((2 << 20)) /dev/zero | tr '\0' 'z' >"run$i.txt"; done)
du -sh "$work/corpus" | awk '{print "corpus", $1}'
(cd "$work/corpus" && gcab -c -z "$work/b.cab" ./* >/dev/null)
ls -l "$work"/b.cab | awk '{print $5, $9}'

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
compare() { # name, reference command...
  local name=$1; shift
  local ours=() theirs=()
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out-b" "$work/out-r"; mkdir -p "$work/out-b" "$work/out-r"; sync
    ours+=("$(seconds "$work" "$cli" extract "$work/b.cab" "$work/out-b")")
    sync
    theirs+=("$(seconds "$work/out-r" "$@" "$work/b.cab")")
  done
  cmp -s "$work/out-b/num1.txt" "$work/corpus/num1.txt" || { echo "$name: wrong output" >&2; return 1; }
  cmp -s "$work/out-b/rnd4.bin" "$work/corpus/rnd4.bin" || { echo "$name: wrong output" >&2; return 1; }
  local b r
  b=$(printf '%s\n' "${ours[@]}" | best)
  r=$(printf '%s\n' "${theirs[@]}" | best)
  awk -v n="$name" -v b="$b" -v r="$r" 'BEGIN {
    printf "%-22s bramble-cli %6.2fs  reference %6.2fs  ratio %.2f (goal <= 1.0)\n", n, b, r, (r > 0 ? b / r : 0) }'
}

compare "gcab -z / gcab -x" gcab -x
if command -v cabextract >/dev/null; then
  compare "gcab -z / cabextract" cabextract -q
fi
