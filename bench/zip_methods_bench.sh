#!/usr/bin/env bash
# ZIP extraction of WinZip AES-256 (Deflate inside) and LZMA archives: bramble-cli against 7zz x,
# best of $ROUNDS runs (default 3), with the ratio bramble-cli / 7zz (goal: at most 1.0).
#
#   bench/zip_methods_bench.sh [RELEASE_BUILD]
# RELEASE_BUILD holds bin/bramble-cli (default build/release); the corpus and the archives are
# made under RELEASE_BUILD/zip-methods-bench.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
cli=$(realpath "$build/bin/bramble-cli")
work=$(realpath -m "$build/zip-methods-bench")
seven=$(command -v 7zz || command -v 7z)
mkdir -p "$work"
# shellcheck source=extract_ratio_lib.sh
. "$here/extract_ratio_lib.sh"

[ -d "$work/corpus" ] || make_corpus
# One entry of 100 MB as well: a single stream, with no other entry to decode beside it.
if [ ! -f "$work/single/big.txt" ]; then
  mkdir -p "$work/single"
  (set +o pipefail; find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null |
    head -c $((100 << 20)) >"$work/single/big.txt")
fi
for tree in corpus single; do
  (cd "$work/$tree"
    [ -f "../$tree-aes256.zip" ] || "$seven" a -bd -tzip -mem=AES256 -pSECRET "../$tree-aes256.zip" . >/dev/null
    [ -f "../$tree-lzma.zip" ] || "$seven" a -bd -tzip -mm=LZMA "../$tree-lzma.zip" . >/dev/null)
done

run_pair() { # name archive password
  local name=$1 archive=$2 password=$3
  local ours=() theirs=() pass=() seven_pass=()
  if [ -n "$password" ]; then pass=(--password "$password"); seven_pass=("-p$password"); fi
  for _ in $(seq "${ROUNDS:-3}"); do
    rm -rf "$work/out-b" "$work/out-r"; mkdir -p "$work/out-b" "$work/out-r"; sync
    ours+=("$(seconds "$work" "$cli" extract "$archive" "$work/out-b" "${pass[@]}")")
    sync
    theirs+=("$(seconds "$work/out-r" "$seven" x -bd -y "${seven_pass[@]}" "$archive")")
  done
  diff -r "$work/out-b" "$work/out-r" >/dev/null || { echo "$name: bramble-cli and 7zz wrote different trees" >&2; return 1; }
  local b r rss
  rm -rf "$work/out-b"; mkdir -p "$work/out-b"
  rss=$(cd "$work" && /usr/bin/time -f %M "$cli" extract "$archive" "$work/out-b" "${pass[@]}" 2>&1 >/dev/null | tail -1)
  b=$(printf '%s\n' "${ours[@]}" | best)
  r=$(printf '%s\n' "${theirs[@]}" | best)
  awk -v n="$name" -v b="$b" -v r="$r" -v m="$rss" 'BEGIN {
    printf "%-22s bramble-cli %6.2fs (peak %6.1f MiB)  7zz x %6.2fs  ratio %.2f (goal <= 1.0)\n", n, b, m / 1024, r, (r > 0 ? b / r : 0) }'
}

echo "7-Zip: $("$seven" | sed -n 2p)"
run_pair "AES-256 Deflate ZIP" "$work/corpus-aes256.zip" SECRET
run_pair "LZMA ZIP" "$work/corpus-lzma.zip" ""
run_pair "AES-256, one 100 MB" "$work/single-aes256.zip" SECRET
run_pair "LZMA, one 100 MB" "$work/single-lzma.zip" ""
