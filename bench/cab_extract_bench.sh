#!/usr/bin/env bash
# Cabinet extraction: bramble-cli against `gcab -x` and, where installed, `cabextract`, on the
# same ~50 MB MSZIP cabinet made by gcab -z, side by side in one run, best of ROUNDS. Not run in CI.
#   usage: bench/cab_extract_bench.sh [BUILD_DIR]   (a Release build; default build/release)
# Goal: every ratio (bramble-cli time / reference time) at most 1.0.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$(realpath "$build/bin/bramble-cli")
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
command -v gcab >/dev/null || { echo "missing gcab" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-cab-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/extract_ratio_lib.sh
make_corpus
(cd "$work/corpus" && gcab -c -z "$work/b.cab" ./* >/dev/null)
ls -l "$work"/b.cab | awk '{print $5, $9}'

compare "gcab -z / gcab -x" "$work/b.cab" gcab -x
if command -v cabextract >/dev/null; then
  compare "gcab -z / cabextract" "$work/b.cab" cabextract -q
fi
