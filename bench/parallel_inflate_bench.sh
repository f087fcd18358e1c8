#!/usr/bin/env bash
# One large Deflate stream: a 1 GiB .gz and a ZIP with one 1 GiB deflated entry, extracted by
# bramble-cli with one worker and with as many as the cores given, against libdeflate-gunzip
# (libdeflate-tools) writing the same file; on 2 and 4 cores and all of them (taskset), the median
# of ROUNDS (3). Then the peak memory of extracting the .tar.gz of the same file, and the decoder
# alone (parallel_inflate_bench: no file written). Not run in CI.
#   usage: bench/parallel_inflate_bench.sh [RELEASE_BUILD]   (default build/release)
#   BENCH_MB (1024) sets the size; BENCH_CORES ("2 4 all") the core counts.
# Goals: with 4 cores at least 2.5 x faster than libdeflate-gunzip and than one worker; with 2
# cores at least 1.6 x.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$(realpath "$build/bin/bramble-cli")
raw=$(realpath "$build/bin/parallel_inflate_bench" 2>/dev/null || true)
[ -x "$cli" ] || { echo "missing $cli: build bramble-cli in a release build" >&2; exit 2; }
for prog in gzip zip tar libdeflate-gunzip taskset /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done
mb=${BENCH_MB:-1024}
rounds=${ROUNDS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-pinflate-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Text and binaries as they are on the system, not a TAR (so the .gz is one file).
find /usr/include /usr/share/doc /usr/lib/x86_64-linux-gnu -type f -size +1k 2>/dev/null | sort |
  xargs cat 2>/dev/null | head -c $((mb << 20)) >"$work/big.bin" || true
gzip -6 -n -c "$work/big.bin" >"$work/big.gz"
(cd "$work" && zip -q -6 big.zip big.bin && tar -cf - big.bin | gzip -6 -n >big.tar.gz)
echo "machine: $(nproc) cores online; input $(($(stat -c %s "$work/big.bin") >> 20)) MiB," \
  ".gz $(($(stat -c %s "$work/big.gz") >> 20)) MiB, .zip $(($(stat -c %s "$work/big.zip") >> 20)) MiB"

median() { # median wall time of a command, in seconds
  local times=() t0 t1
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }; t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

for cores in ${BENCH_CORES:-2 4 all}; do
  [ "$cores" = all ] && cores=$(nproc)
  pin=(taskset -c "0-$((cores - 1))")
  lib=$(median "${pin[@]}" sh -c "libdeflate-gunzip -c '$work/big.gz' > '$work/out/big.bin'")
  for archive in big.gz big.zip; do
    one=$(median env BRAMBLE_THREADS=1 "${pin[@]}" "$cli" extract "$work/$archive" "$work/out")
    many=$(median env BRAMBLE_THREADS="$cores" "${pin[@]}" "$cli" extract "$work/$archive" "$work/out")
    # gzip -n stores no name: the file is named after the archive.
    produced=$work/out/big.bin; [ "$archive" = big.gz ] && produced=$work/out/big
    cmp -s "$produced" "$work/big.bin" || echo "  $archive: the output differs" >&2
    awk -v c="$cores" -v a="$archive" -v l="$lib" -v o="$one" -v m="$many" 'BEGIN {
      printf "%d cores, %-8s libdeflate-gunzip %.3f s, one worker %.3f s, %d workers %.3f s: x%.2f against libdeflate-gunzip, x%.2f against one worker\n",
        c, a, l, o, c, m, l / m, o / m }'
  done
  rm -rf "$work/out"; mkdir -p "$work/out"
  peak=$(env BRAMBLE_THREADS="$cores" /usr/bin/time -f %M "${pin[@]}" "$cli" extract "$work/big.tar.gz" "$work/out" 2>&1 >/dev/null | tail -1)
  echo "$cores cores, big.tar.gz peak memory $((peak / 1024)) MiB (goal: 16 MB and the pipeline's 64 MiB)"
  if [ -n "$raw" ] && [ -x "$raw" ]; then
    echo "  the decoder alone on $cores cores:"
    "${pin[@]}" "$raw" "$work/big.gz" --rounds "$rounds" --workers "$cores" | sed 's/^/  /'
  fi
done
