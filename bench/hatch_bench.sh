#!/usr/bin/env bash
# Hatch against the 7-Zip program on the same library code (7zz, else p7zip's 7z): adding a 100 MB
# text corpus at ULTRA and extracting it again, and extracting a tree of many small files (the
# system's headers, 7zz a -mx=5). Prints the medians of RUNS runs and the ratios hatch-cli / 7zz
# (goal: at most 1.0 for extraction), and the main program's 7z extraction (bramble-cli, the
# window's reader) against hatch-cli (goal: at most 1.05) when bramble-cli is built in the same folder.
#   RUNS=3 bench/hatch_bench.sh [BUILD_DIR]   (a Release build; default build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build/release}")"
cli="$build/bin/hatch-cli"
[ -x "$cli" ] || { echo "build hatch-cli first: cmake --preset release && cmake --build --preset release --target hatch-cli bramble-cli" >&2; exit 2; }
ref=$(command -v 7zz || command -v 7z || true)
[ -n "$ref" ] || { echo "7zz (7zip) or 7z (p7zip-full) is needed" >&2; exit 2; }
runs=${RUNS:-3}
echo "cores: $(nproc); reference: $ref; medians of $runs runs"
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
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# extract ARCHIVE TAG: the three extractions RUNS times, in turn; medians in $work/TAG.{ref,hatch,main}.
extract_all() {
  local archive=$1 tag=$2 w c
  : > "$work/$tag.ref"; : > "$work/$tag.hatch"; : > "$work/$tag.main"
  for _ in $(seq "$runs"); do
    rm -rf "$work/x"; read -r w c < <(seconds "$ref" x -y -o"$work/x" "$archive"); echo "$w $c" >> "$work/$tag.ref"
    rm -rf "$work/x"; read -r w c < <(seconds "$cli" extract "$archive" "$work/x"); echo "$w $c" >> "$work/$tag.hatch"
    if [ -x "$bramble" ]; then
      rm -rf "$work/x"; read -r w c < <(seconds "$bramble" extract "$archive" "$work/x"); echo "$w $c" >> "$work/$tag.main"
    fi
  done
  rm -rf "$work/x"
}
col() { cut -d' ' -f"$2" "$1" | median; }
report() {
  local tag=$1 label=$2
  printf '%-10s: wall %s %.2f s, hatch-cli %.2f s, ratio %s; cpu ratio %s\n' "$label" "$(basename "$ref")" \
    "$(col "$work/$tag.ref" 1)" "$(col "$work/$tag.hatch" 1)" "$(ratio "$(col "$work/$tag.hatch" 1)" "$(col "$work/$tag.ref" 1)")" \
    "$(ratio "$(col "$work/$tag.hatch" 2)" "$(col "$work/$tag.ref" 2)")"
  if [ -s "$work/$tag.main" ]; then
    printf '%-10s: wall hatch-cli %.2f s, bramble-cli %.2f s, ratio %s; cpu ratio %s\n' "main $label" \
      "$(col "$work/$tag.hatch" 1)" "$(col "$work/$tag.main" 1)" "$(ratio "$(col "$work/$tag.main" 1)" "$(col "$work/$tag.hatch" 1)")" \
      "$(ratio "$(col "$work/$tag.main" 2)" "$(col "$work/$tag.hatch" 2)")"
  fi
}

cd "$work"
bramble="$build/bin/bramble-cli"
read -r ref_add ref_add_cpu < <(seconds "$ref" a -mx=9 ref.7z corpus)
read -r hatch_add hatch_add_cpu < <(seconds "$cli" add hatch.7z corpus --level ultra --solid)
"$ref" x -y -oref-out ref.7z >/dev/null
"$cli" extract hatch.7z hatch-out >/dev/null
diff -r corpus ref-out/corpus >/dev/null && diff -r corpus hatch-out/corpus >/dev/null || { echo "extracted files differ" >&2; exit 1; }
if [ -x "$bramble" ]; then
  "$bramble" extract hatch.7z main-out >/dev/null
  main_root=main-out; [ -d main-out/hatch ] && main_root=main-out/hatch
  diff -r corpus "$main_root/corpus" >/dev/null || { echo "bramble-cli extracted other files" >&2; exit 1; }
fi
rm -rf ref-out hatch-out main-out
extract_all "$work/hatch.7z" corpus
# Many small files in many folders (7z stores them by suffix, not by folder).
cp -rL /usr/include tree 2>/dev/null || true
"$ref" a -mx=5 tree.7z tree >/dev/null
extract_all "$work/tree.7z" tree

printf 'corpus: %s bytes; archives: %s %s bytes, hatch %s bytes; tree: %s files, %s bytes\n' "$(du -sb corpus | cut -f1)" \
  "$(basename "$ref")" "$(stat -c %s ref.7z)" "$(stat -c %s hatch.7z)" "$(find tree -type f | wc -l)" "$(du -sb tree | cut -f1)"
printf 'add ultra : wall %s %.2f s, hatch-cli %.2f s, ratio %s; cpu ratio %s\n' "$(basename "$ref")" \
  "$ref_add" "$hatch_add" "$(ratio "$hatch_add" "$ref_add")" "$(ratio "$hatch_add_cpu" "$ref_add_cpu")"
report corpus "extract"
report tree "tree"
