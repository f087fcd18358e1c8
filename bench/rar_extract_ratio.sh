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
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (package time)" >&2; exit 1; }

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

# Batches alternate between the two tools so that load from other work on the machine hits both
# alike. Each batch is timed by /usr/bin/time: wall time, and user + system CPU time of the runs
# (the CPU figure does not depend on how busy the machine is).
batches=5
per_batch=$(((runs + batches - 1) / batches))
batch() { # result file, command...
  local out="$1"
  shift
  /usr/bin/time -f "%e %U %S" -a -o "$out" bash -c '
    work="$1"; n="$2"; shift 2
    for ((i = 0; i < n; i++)); do rm -rf "$work/out"; mkdir "$work/out"; "$@" >/dev/null 2>&1 </dev/null; done
  ' batch "$work" "$per_batch" "$@"
}

# Warm the page cache and check both extract the same files.
"$cli" extract "$archive" "$work/check-b" </dev/null >/dev/null 2>&1
mkdir -p "$work/check-t" && bsdtar -xf "$archive" -C "$work/check-t"
diff -r "$work/check-b" "$work/check-t" >/dev/null || { echo "extracted content differs" >&2; exit 1; }

for ((b = 0; b < batches; b++)); do
  batch "$work/bramble.times" "$cli" extract "$archive" "$work/out"
  batch "$work/bsdtar.times" bsdtar -xf "$archive" -C "$work/out"
done
sum() { awk -v col="$2" '{ s += (col == "cpu" ? $2 + $3 : $1) } END { printf "%.6f", s }' "$1"; }
total=$((per_batch * batches))
bramble_us=$(awk -v s="$(sum "$work/bramble.times" wall)" -v n="$total" 'BEGIN { printf "%d", s / n * 1e6 }')
bsdtar_us=$(awk -v s="$(sum "$work/bsdtar.times" wall)" -v n="$total" 'BEGIN { printf "%d", s / n * 1e6 }')
bramble_cpu=$(awk -v s="$(sum "$work/bramble.times" cpu)" -v n="$total" 'BEGIN { printf "%d", s / n * 1e6 }')
bsdtar_cpu=$(awk -v s="$(sum "$work/bsdtar.times" cpu)" -v n="$total" 'BEGIN { printf "%d", s / n * 1e6 }')
ratio=$(awk -v a="$bramble_us" -v b="$bsdtar_us" 'BEGIN { printf "%.2f", a / b }')
cpu_ratio=$(awk -v a="$bramble_cpu" -v b="$bsdtar_cpu" 'BEGIN { printf "%.2f", a / b }')
runs=$total
echo "archive: $(basename "$archive") ($(stat -c %s "$archive") bytes), $runs runs each"
echo "bramble-cli extract: ${bramble_us} us/run wall, ${bramble_cpu} us/run CPU"
echo "bsdtar -xf:          ${bsdtar_us} us/run wall, ${bsdtar_cpu} us/run CPU"
echo "ratio bramble/bsdtar: wall $ratio, CPU $cpu_ratio (goal <= 1.20)"
echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
