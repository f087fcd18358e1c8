#!/usr/bin/env bash
# Hatch against the 7z program on the same library: adding a 100 MB text corpus at ULTRA and
# extracting it again. Prints the times and the ratios hatch-cli / 7z (goal: at most 1.05).
#   bench/hatch_bench.sh [BUILD_DIR]   (a Release build; default build/hatch-release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/hatch-release}"
cli="$build/bin/hatch-cli"
[ -x "$cli" ] || { echo "build hatch-cli first: cmake -S $root -B $build -DCMAKE_BUILD_TYPE=Release && cmake --build $build --target hatch-cli" >&2; exit 2; }
command -v 7z >/dev/null || { echo "7z (p7zip-full) is needed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/hatch-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# 100 MB of word text in 20 files, the same bytes on every run.
mkdir -p "$work/corpus"
python3 - "$work/corpus" <<'PY'
import random, sys, os
rng = random.Random(1234)
syll = ["ka", "lo", "mi", "ne", "ru", "ta", "shi", "ve", "do", "pa", "zu", "gri", "on", "el", "ar", "bel"]
words = ["".join(rng.choice(syll) for _ in range(rng.randint(1, 4))) for _ in range(20000)]
cum = []
total = 0.0
for i in range(len(words)):
    total += 1.0 / (i + 1)
    cum.append(total)
for n in range(20):
    out = []
    size = 0
    while size < 5 * 1024 * 1024:
        line = " ".join(rng.choices(words, cum_weights=cum, k=rng.randint(6, 16))) + ".\n"
        out.append(line)
        size += len(line)
    with open(os.path.join(sys.argv[1], "part%02d.txt" % n), "w") as f:
        f.write("".join(out))
PY

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }

cd "$work"
ref_add=$(seconds 7z a -mx=9 ref.7z corpus)
hatch_add=$(seconds "$cli" add hatch.7z corpus --level ultra --solid)
ref_x=$(seconds 7z x -y -oref-out ref.7z)
hatch_x=$(seconds "$cli" extract hatch.7z hatch-out)
diff -r corpus ref-out/corpus >/dev/null && diff -r corpus hatch-out/corpus >/dev/null || { echo "extracted files differ" >&2; exit 1; }

printf 'corpus: %s bytes; archives: 7z %s bytes, hatch %s bytes\n' "$(du -sb corpus | cut -f1)" \
  "$(stat -c %s ref.7z)" "$(stat -c %s hatch.7z)"
printf 'add ultra : 7z %.2f s, hatch-cli %.2f s, ratio %.3f\n' "$ref_add" "$hatch_add" "$(awk -v a="$hatch_add" -v b="$ref_add" 'BEGIN { print a / b }')"
printf 'extract   : 7z %.2f s, hatch-cli %.2f s, ratio %.3f\n' "$ref_x" "$hatch_x" "$(awk -v a="$hatch_x" -v b="$ref_x" 'BEGIN { print a / b }')"
