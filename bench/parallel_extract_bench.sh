#!/usr/bin/env bash
# Parallel extraction benchmark: bramble-cli (on every core, and with BRAMBLE_THREADS=1) against
# `unzip -o -q` and `bsdtar -xf`, side by side in one run, best of ROUNDS (default 3):
#   - a deflated ZIP of 300 files (about 40 MB packed),
#   - a ZIP of 10 000 small files in 100 folders,
#   - a KEL archive of the 300-file corpus against unzip on its ZIP.
# Not run in CI. Prints the ratios, the peak memory against its bound (twice the largest entry plus
# 64 MiB) and the load of the machine before and after.
#   usage: bench/parallel_extract_bench.sh [BUILD_DIR]   (a Release build; default build/release)
# Goals: 300 files <= 0.35 x unzip and <= 0.5 x bsdtar; 10 000 files <= 0.5 x both; KEL <= 0.4 x unzip.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$build/bin/bramble-cli
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
for prog in zip unzip bsdtar python3 /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-parallel.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo "corpus in $work ..."
python3 - "$work" <<'PY'
import os, random, sys, base64
work = sys.argv[1]
rng = random.Random(18)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
def content(n):
    # Half prose-like words, half encoded noise: deflates to about half.
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rng.choice(words) for _ in range(200)) + b"\n"
        out += base64.b64encode(rng.randbytes(900)) + b"\n"
    return bytes(out[:n])
big = os.path.join(work, "corpus")
for i in range(300):
    d = os.path.join(big, "d%02d" % (i % 12))
    os.makedirs(d, exist_ok=True)
    size = rng.randint(20_000, 500_000) if i % 50 else 3_000_000
    open(os.path.join(d, "f%03d.dat" % i), "wb").write(content(size))
small = os.path.join(work, "small")
chunk = content(4096)
for i in range(10000):
    d = os.path.join(small, "s%02d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    n = rng.randint(100, 4096)
    open(os.path.join(d, "x%05d.txt" % i), "wb").write(chunk[:n])
PY
(cd "$work/corpus" && zip -6 -q -r "$work/corpus.zip" .)
(cd "$work/small" && zip -6 -q -r "$work/small.zip" .)
"$cli" create "$work/corpus.kel" "$work/corpus" >/dev/null 2>&1 ||
  { echo "could not make the KEL archive" >&2; exit 1; }
ls -l "$work"/corpus.zip "$work"/small.zip "$work"/corpus.kel | awk '{printf "%s %.1f MB\n", $9, $5 / 1e6}'

# Seconds of one command, its output thrown away afterwards.
seconds() {
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))"
}
declare -A best
keep() { local k=$1 ms=$2; if [ -z "${best[$k]:-}" ] || [ "$ms" -lt "${best[$k]}" ]; then best[$k]=$ms; fi; }

rounds=${ROUNDS:-3}
for i in $(seq "$rounds"); do
  for set in corpus small; do
    keep "$set.bramble" "$(seconds "$cli" extract "$work/$set.zip" "$work/out")"
    keep "$set.bramble1" "$(seconds env BRAMBLE_THREADS=1 "$cli" extract "$work/$set.zip" "$work/out")"
    keep "$set.unzip" "$(seconds unzip -o -q "$work/$set.zip" -d "$work/out")"
    keep "$set.bsdtar" "$(seconds bsdtar -xf "$work/$set.zip" -C "$work/out")"
  done
  keep kel.bramble "$(seconds "$cli" extract "$work/corpus.kel" "$work/out" --yes)"
  keep kel.bramble1 "$(seconds env BRAMBLE_THREADS=1 "$cli" extract "$work/corpus.kel" "$work/out" --yes)"
done

# The output is the corpus, byte for byte.
rm -rf "$work/out"; mkdir -p "$work/out"
"$cli" extract "$work/corpus.zip" "$work/out" >/dev/null 2>&1
diff -r -q "$work/corpus" "$work/out" >/dev/null && echo "zip output identical to the corpus" ||
  echo "warning: zip output differs from the corpus" >&2

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for set in corpus small; do
  name=$([ $set = corpus ] && echo "300 files" || echo "10000 files")
  echo "$name: bramble ${best[$set.bramble]} ms (one worker ${best[$set.bramble1]} ms), unzip ${best[$set.unzip]} ms, bsdtar ${best[$set.bsdtar]} ms"
  echo "  ratio to unzip $(ratio "${best[$set.bramble]}" "${best[$set.unzip]}"), to bsdtar $(ratio "${best[$set.bramble]}" "${best[$set.bsdtar]}"), one worker to unzip $(ratio "${best[$set.bramble1]}" "${best[$set.unzip]}")"
done
echo "KEL 300 files: bramble ${best[kel.bramble]} ms (one worker ${best[kel.bramble1]} ms), ratio to unzip on the ZIP $(ratio "${best[kel.bramble]}" "${best[corpus.unzip]}")"
# Peak memory against the bound: twice the largest entry plus 64 MiB, with 2 and with 8 workers.
largest=$(find "$work/corpus" "$work/small" -type f -printf '%s\n' | sort -n | tail -1)
bound=$(( (2 * largest + (64 << 20)) >> 10 ))
for workers in 2 8; do
  for archive in corpus.zip small.zip corpus.kel; do
    rm -rf "$work/out"; mkdir -p "$work/out"
    BRAMBLE_THREADS=$workers /usr/bin/time -f "%M" -o "$work/peak.txt" "$cli" extract "$work/$archive" "$work/out" --yes >/dev/null 2>&1 || true
    peak=$(tail -1 "$work/peak.txt")
    echo "peak memory, $archive, $workers workers: $((peak >> 10)) MiB (bound $((bound >> 10)) MiB): $([ "$peak" -le "$bound" ] && echo within || echo OVER)"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
