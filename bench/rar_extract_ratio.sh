#!/usr/bin/env bash
# Extraction speed of bramble-cli on RAR archives against `unrar x`, with the UnRAR library.
# Makes a 100 MB tree (half incompressible, half text), archives it with `rar` at its default
# method and as a solid archive, and prints for each the ratio bramble-cli / unrar of the wall time
# and of the CPU time over RUNS extractions each (goal: at most 1.05).
# Builds bramble-cli in Release into build/rar-release (or uses $BRAMBLE_CLI).
#   usage: bench/rar_extract_ratio.sh [RUNS]   (env: BRAMBLE_CLI; TMPDIR for the work folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-6}"
for tool in rar unrar; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (package time)" >&2; exit 1; }

cli="${BRAMBLE_CLI:-}"
if [ -z "$cli" ]; then
  build="$root/build/rar-release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DBRAMBLE_GUI=OFF -DBRAMBLE_TESTS=OFF \
    -DBRAMBLE_BENCH=OFF >/dev/null
  cmake --build "$build" --target bramble-cli -j2 >/dev/null
  cli="$build/bin/bramble-cli"
fi
cli="$(realpath "$cli")"
unset BRAMBLE_UNRAR
"$cli" --version | grep "UnRAR library" >/dev/null || { echo "bramble-cli does not use the UnRAR library" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/random" "$work/tree/text"
for i in $(seq 1 10); do
  head -c 5000000 /dev/urandom >"$work/tree/random/r$i.bin"
  seq "$((i * 1000000))" "$((i * 1000000 + 800000))" >"$work/seq.txt"
  head -c 5000000 "$work/seq.txt" >"$work/tree/text/t$i.txt"
done
rm "$work/seq.txt"
(cd "$work" && rar a -idq -r default.rar tree && rar a -idq -r -s solid.rar tree)

# Batches alternate between the two tools so that load from other work on the machine hits both
# alike; /usr/bin/time gives the wall time and the user + system CPU time of each batch.
batches=3
per_batch=$(((runs + batches - 1) / batches))
batch() { # result file, command...
  local out="$1"
  shift
  /usr/bin/time -f "%e %U %S" -a -o "$out" bash -c '
    work="$1"; n="$2"; shift 2
    for ((i = 0; i < n; i++)); do rm -rf "$work/out"; mkdir "$work/out"; "$@" >/dev/null 2>&1 </dev/null; done
  ' batch "$work" "$per_batch" "$@"
}
sum() { awk -v col="$2" '{ s += (col == "cpu" ? $2 + $3 : $1) } END { printf "%.6f", s }' "$1"; }
ms() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%d", s / n * 1000 }'; }

echo "tree: $(du -sb "$work/tree" | cut -f1) bytes; $((per_batch * batches)) runs each"
for name in default solid; do
  archive="$work/$name.rar"
  # Warm the page cache and check both extract the same files.
  rm -rf "$work/check-b" "$work/check-u" && mkdir "$work/check-b" "$work/check-u"
  "$cli" extract "$archive" "$work/check-b" </dev/null >/dev/null 2>&1
  (cd "$work/check-u" && unrar x -idq "$archive")
  diff -r "$work/check-b" "$work/check-u" >/dev/null || { echo "extracted content differs ($name)" >&2; exit 1; }
  rm -rf "$work/check-b" "$work/check-u"
  : >"$work/b.times"
  : >"$work/u.times"
  for ((b = 0; b < batches; b++)); do
    batch "$work/b.times" "$cli" extract "$archive" "$work/out"
    batch "$work/u.times" unrar x -idq -o+ "$archive" "$work/out/"
  done
  total=$((per_batch * batches))
  bw=$(sum "$work/b.times" wall) uw=$(sum "$work/u.times" wall)
  bc=$(sum "$work/b.times" cpu) uc=$(sum "$work/u.times" cpu)
  echo "$name.rar ($(stat -c %s "$archive") bytes):"
  echo "  bramble-cli extract: $(ms "$bw" "$total") ms/run wall, $(ms "$bc" "$total") ms/run CPU"
  echo "  unrar x:             $(ms "$uw" "$total") ms/run wall, $(ms "$uc" "$total") ms/run CPU"
  echo "  ratio bramble/unrar: wall $(awk -v a="$bw" -v b="$uw" 'BEGIN { printf "%.3f", a / b }')," \
    "CPU $(awk -v a="$bc" -v b="$uc" 'BEGIN { printf "%.3f", a / b }') (goal <= 1.05)"
done
echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
