#!/usr/bin/env bash
# Extraction speed of bramble-cli on the largest shared RAR test archive against `bsdtar -xf`.
# Builds bramble-cli in Release into build/rar-release (or uses $BRAMBLE_CLI) and prints the ratio
# bramble/bsdtar of the mean wall time over many runs (goal: at most 1.2).
#   usage: bench/rar_extract_ratio.sh [RUNS]   (env: RAR_TESTDATA, BRAMBLE_CLI)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-100}"
data="${RAR_TESTDATA:-$root/../shared/testdata/rar}"
command -v bsdtar >/dev/null || { echo "bsdtar missing (libarchive-tools)" >&2; exit 1; }

cli="${BRAMBLE_CLI:-}"
if [ -z "$cli" ]; then
  build="$root/build/rar-release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAMBLE_GUI=OFF -DBRAMBLE_TESTS=OFF \
    -DBRAMBLE_BENCH=OFF >/dev/null
  cmake --build "$build" --target bramble-cli -j2 >/dev/null
  cli="$build/bin/bramble-cli"
fi

# The largest archive bsdtar can extract on its own (a volume set needs every part at once).
archive="$(ls -S "$data"/*.rar | grep -v '\.part[0-9]*\.rar$' | head -1)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs alternate between the two tools so that load from other work on the machine hits both alike.
one_run() { # command...
  local start end
  rm -rf "$work/out" && mkdir "$work/out"
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 </dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

# Warm the page cache and check both extract the same files.
"$cli" extract "$archive" "$work/check-b" </dev/null >/dev/null 2>&1
mkdir -p "$work/check-t" && bsdtar -xf "$archive" -C "$work/check-t"
diff -r "$work/check-b" "$work/check-t" >/dev/null || { echo "extracted content differs" >&2; exit 1; }

bramble_ns=0
bsdtar_ns=0
for ((i = 0; i < runs; i++)); do
  bramble_ns=$((bramble_ns + $(one_run "$cli" extract "$archive" "$work/out")))
  bsdtar_ns=$((bsdtar_ns + $(one_run bsdtar -xf "$archive" -C "$work/out")))
done
bramble_us=$((bramble_ns / runs / 1000))
bsdtar_us=$((bsdtar_ns / runs / 1000))
ratio=$(awk -v a="$bramble_us" -v b="$bsdtar_us" 'BEGIN { printf "%.2f", a / b }')
echo "archive: $(basename "$archive") ($(stat -c %s "$archive") bytes), $runs runs each"
echo "bramble-cli extract: ${bramble_us} us/run"
echo "bsdtar -xf:          ${bsdtar_us} us/run"
echo "ratio bramble/bsdtar: $ratio (goal <= 1.20)"
