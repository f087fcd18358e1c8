# Shared by the extraction benchmarks that time bramble-cli against a reference tool: sourced
# after `cli` (bramble-cli) and `work` (a scratch folder) are set.

# About 50 MB in $work/corpus: text that compresses well, numbers, some random bytes and long
# runs; names short enough for ARC.
make_corpus() {
  mkdir -p "$work/corpus"
  (cd "$work/corpus"
    for i in $(seq 1 12); do seq $((i * 100000)) $((i * 100000 + 290000)) >"num$i.txt"; done
    for i in $(seq 1 6); do cat /usr/share/common-licenses/* 2>/dev/null | head -c $((3 << 20)) >"lic$i.txt" || true; done
    for i in $(seq 1 4); do head -c $((3 << 20)) /dev/urandom >"rnd$i.bin"; done
    for i in $(seq 1 4); do head -c $((2 << 20)) /dev/zero | tr '\0' 'z' >"run$i.txt"; done)
  du -sh "$work/corpus" | awk '{print "corpus", $1}'
}

seconds() { # wall time of a command run in the folder $1
  local dir=$1; shift
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && "$@" >/dev/null 2>&1) || { echo "failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

best() { awk 'BEGIN { m = 1e9 } { if ($1 < m) m = $1 } END { print m }'; }

compare() { # name, archive, reference command... (best of ROUNDS, default 3)
  local name=$1 archive=$2; shift 2
  local ours=() theirs=()
  for _ in $(seq "${ROUNDS:-3}"); do
    rm -rf "$work/out-b" "$work/out-r"; mkdir -p "$work/out-b" "$work/out-r"; sync
    ours+=("$(seconds "$work" "$cli" extract "$archive" "$work/out-b")")
    sync
    theirs+=("$(seconds "$work/out-r" "$@" "$archive")")
  done
  for f in num1.txt rnd4.bin; do
    cmp -s "$work/out-b/$f" "$work/corpus/$f" || { echo "$name: wrong output" >&2; return 1; }
  done
  local b r
  b=$(printf '%s\n' "${ours[@]}" | best)
  r=$(printf '%s\n' "${theirs[@]}" | best)
  awk -v n="$name" -v b="$b" -v r="$r" 'BEGIN {
    printf "%-22s bramble-cli %6.2fs  reference %6.2fs  ratio %.2f (goal <= 1.0)\n", n, b, r, (r > 0 ? b / r : 0) }'
}
