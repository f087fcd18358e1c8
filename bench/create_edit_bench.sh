#!/usr/bin/env bash
# Creation and editing benchmark, ratios printed in one run (not run in CI):
#   create: bramble-cli create at "Standard" of the corpus against `zip -r -6` of the same files
#           (goal: ratio <= 1.1; peak memory < 2 x largest file (50 MiB) + 64 MiB);
#   add / delete: one file added to, one entry deleted from, a 1000-entry archive of about 100 MB,
#           against a plain `cp` of that archive (goal: ratio <= 1.5), both to a new file and over an
#           existing copy: an edit replaces the old archive, and freeing its blocks is part of the work
#           (on a file system mounted with online discard that waits for the device). Timed twice:
#           bramble-cli as a whole, and the window's command inside the process (bramble-bench-tool).
#   usage: bench/create_edit_bench.sh [BUILD_DIR]   (a Release build; default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$build/bin/bramble-cli
tool=$build/bin/bramble-bench-tool
for need in "$cli" "$tool"; do
  [ -x "$need" ] || { echo "missing $need: build the targets bramble-cli and bramble-bench-tool" >&2; exit 2; }
done
for prog in zip /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done
cli=$(realpath "$cli")

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "corpus in $work ..."
"$tool" corpus "$work/corpus"

# seconds and peak KiB of one command
measure() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || { cat "$work/time.txt" >&2; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$wall $rss"
}
# nanosecond wall time of one command (the editing steps are too short for /usr/bin/time)
nanos() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
  echo $(( e - s ))
}
min() { awk '{print ($1<$2)?$1:$2}' <<<"$1 $2"; }

rounds=${ROUNDS:-3}
best_kel=999999; best_zip=999999; peak_kel=0
for i in $(seq "$rounds"); do
  rm -f "$work/c.kel" "$work/c.zip"; sync
  read -r t m < <(measure "$cli" create "$work/c.kel" --level Standard "$work/corpus")
  best_kel=$(min "$t" "$best_kel"); [ "$m" -gt "$peak_kel" ] && peak_kel=$m
  sync
  read -r t m < <(cd "$work" && measure zip -r -6 -q "$work/c.zip" corpus)
  best_zip=$(min "$t" "$best_zip")
done
ls -l "$work/c.kel" "$work/c.zip" | awk '{print $5, $9}'
"$cli" test "$work/c.kel" 2>/dev/null || echo "warning: the created archive fails its test" >&2
echo "create Standard: bramble ${best_kel}s  zip -6 ${best_zip}s  ratio $(awk "BEGIN {printf \"%.2f\", $best_kel/$best_zip}")  (goal <= 1.1)"
echo "create peak memory: $((peak_kel / 1024)) MiB  (goal < $((2 * 50 + 64)) MiB)"

# The editing archive: the 1000 text files stored, about 100 MB.
"$cli" create "$work/e.kel" --level "No Compress" "$work"/corpus/part* >/dev/null 2>&1
echo "extra file" > "$work/extra.txt"
ls -l "$work/e.kel" | awk '{print $5, $9}'
middle='part5\file500.txt'
best_cp=999999999999; best_over=999999999999; best_add=999999999999; best_del=999999999999
best_wadd=999999999999; best_wdel=999999999999; best_true=999999999999
# microseconds printed by the tool, as nanoseconds
tool_nanos() { echo $(( $("$tool" "$@") * 1000 )); }
for i in $(seq $((rounds * 3))); do
  best_true=$(min "$(nanos true)" "$best_true")
  rm -f "$work/copy.kel"; sync
  best_cp=$(min "$(nanos cp "$work/e.kel" "$work/copy.kel")" "$best_cp")
  sync
  best_over=$(min "$(nanos cp "$work/e.kel" "$work/copy.kel")" "$best_over")
  sync
  best_add=$(min "$(nanos "$cli" add "$work/copy.kel" "$work/extra.txt")" "$best_add")
  cp "$work/e.kel" "$work/copy.kel"; sync
  best_del=$(min "$(nanos "$cli" delete "$work/copy.kel" "$middle" --yes)" "$best_del")
  cp "$work/e.kel" "$work/copy.kel"; sync
  best_wadd=$(min "$(tool_nanos add "$work/copy.kel" "$work/extra.txt")" "$best_wadd")
  cp "$work/e.kel" "$work/copy.kel"; sync
  best_wdel=$(min "$(tool_nanos delete "$work/copy.kel" "$middle")" "$best_wdel")
done
"$cli" test "$work/copy.kel" 2>/dev/null || echo "warning: the edited archive fails its test" >&2
# What freeing a replaced archive costs here by itself (a copy removed after its blocks reached the disk).
best_rm=999999999999
for i in $(seq "$rounds"); do
  cp "$work/e.kel" "$work/gone.kel"; sync
  best_rm=$(min "$(nanos rm "$work/gone.kel")" "$best_rm")
done
ms() { awk "BEGIN {printf \"%.1f\", $1/1e6}"; }
ratios() { awk "BEGIN {printf \"%.2f (new file)  %.2f (over a copy)\", $1/$best_cp, $1/$best_over}"; }
echo "cp to a new file $(ms "$best_cp") ms, cp over an existing copy $(ms "$best_over") ms (starting a process: $(ms "$best_true") ms)"
echo "rm of a copy of the archive: $(ms "$best_rm") ms"
echo "bramble-cli (a process start, the edit, and freeing the replaced archive before it exits):"
echo "  add one file: $(ms "$best_add") ms  ratio $(ratios "$best_add")  (goal <= 1.5)"
echo "  delete one entry: $(ms "$best_del") ms  ratio $(ratios "$best_del")  (goal <= 1.5)"
echo "the window's commands (in the process, until control comes back; the old archive is freed in the background):"
echo "  add one file: $(ms "$best_wadd") ms  ratio $(ratios "$best_wadd")  (goal <= 1.5)"
echo "  delete one entry: $(ms "$best_wdel") ms  ratio $(ratios "$best_wdel")  (goal <= 1.5)"
