#!/usr/bin/env bash
# ARJ, LZH and ARC extraction: bramble-cli against the archivers themselves on the same archives
# (`arj x` on an arj -m1 archive, `jlha x` and `lha x` on an lh7 archive, `arc x` on an arc
# archive), side by side in one run, best of ROUNDS. Not run in CI.
#   usage: bench/legacy_extract_bench.sh [BUILD_DIR]   (a Release build; default build/release)
# Goal: every ratio (bramble-cli time / reference time) at most 1.0.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$(realpath "$build/bin/bramble-cli")
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
for prog in arj jlha arc; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-legacy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/extract_ratio_lib.sh
make_corpus
(cd "$work/corpus" && arj a -m1 -y "$work/b.arj" ./* >/dev/null)
(cd "$work/corpus" && jlha c2o7 "$work/b.lzh" ./* >/dev/null 2>&1)
(cd "$work/corpus" && arc a "$work/b.arc" ./* >/dev/null 2>&1)
ls -l "$work"/b.* | awk '{print $5, $9}'

compare "arj -m1 / arj x" "$work/b.arj" arj x -y
compare "lh7 / jlha x" "$work/b.lzh" jlha x
command -v lha >/dev/null && compare "lh7 / lha x" "$work/b.lzh" lha xq
compare "arc / arc x" "$work/b.arc" arc x
