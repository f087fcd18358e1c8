#!/usr/bin/env bash
# Hatch against the 7z program on the same library: adding a 100 MB text corpus at ULTRA and
# extracting it again. Prints the times and the ratios hatch-cli / 7z (goal: at most 1.05), and
# the main program's 7z extraction (bramble-cli, the window's reader) against hatch-cli (goal:
# at most 1.05) when bramble-cli is built in the same folder.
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

# "wall cpu" seconds of one run (cpu = user + system, the fairer figure on a busy machine).
seconds() {
  local s e cpu
  s=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>&1
  cpu=$(tail -1 "$work/cpu")
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" -v c="$cpu" 'BEGIN { split(c, t, " "); print e - s, t[1] + t[2] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

cd "$work"
read -r ref_add ref_add_cpu < <(seconds 7z a -mx=9 ref.7z corpus)
read -r hatch_add hatch_add_cpu < <(seconds "$cli" add hatch.7z corpus --level ultra --solid)
read -r ref_x ref_x_cpu < <(seconds 7z x -y -oref-out ref.7z)
read -r hatch_x hatch_x_cpu < <(seconds "$cli" extract hatch.7z hatch-out)
diff -r corpus ref-out/corpus >/dev/null && diff -r corpus hatch-out/corpus >/dev/null || { echo "extracted files differ" >&2; exit 1; }
bramble="$build/bin/bramble-cli"
if [ -x "$bramble" ]; then
  read -r main_x main_x_cpu < <(seconds "$bramble" extract hatch.7z main-out)
  main_root=main-out; [ -d main-out/hatch ] && main_root=main-out/hatch
  diff -r corpus "$main_root/corpus" >/dev/null || { echo "bramble-cli extracted other files" >&2; exit 1; }
fi

printf 'corpus: %s bytes; archives: 7z %s bytes, hatch %s bytes\n' "$(du -sb corpus | cut -f1)" \
  "$(stat -c %s ref.7z)" "$(stat -c %s hatch.7z)"
printf 'add ultra : wall 7z %.2f s, hatch-cli %.2f s, ratio %s; cpu 7z %.2f s, hatch-cli %.2f s, ratio %s\n' \
  "$ref_add" "$hatch_add" "$(ratio "$hatch_add" "$ref_add")" "$ref_add_cpu" "$hatch_add_cpu" "$(ratio "$hatch_add_cpu" "$ref_add_cpu")"
printf 'extract   : wall 7z %.2f s, hatch-cli %.2f s, ratio %s; cpu 7z %.2f s, hatch-cli %.2f s, ratio %s\n' \
  "$ref_x" "$hatch_x" "$(ratio "$hatch_x" "$ref_x")" "$ref_x_cpu" "$hatch_x_cpu" "$(ratio "$hatch_x_cpu" "$ref_x_cpu")"
if [ -x "$bramble" ]; then
  printf 'main 7z   : wall hatch-cli %.2f s, bramble-cli %.2f s, ratio %s; cpu ratio %s\n' \
    "$hatch_x" "$main_x" "$(ratio "$main_x" "$hatch_x")" "$(ratio "$main_x_cpu" "$hatch_x_cpu")"
fi
