#!/usr/bin/env bash
# ZIP extraction and listing with bramble-cli against unzip and bsdtar, plus bramble-cli's peak
# memory. Prints each time (best of a few runs) and the ratio bramble-cli / other tool.
#
#   bench/readers_zip_bench.sh [BUILD_DIR] [TEXT_MB]
# BUILD_DIR holds bin/bramble-cli (a Release build); the corpora are made under BUILD_DIR/readers-zip-bench.
set -euo pipefail
BUILD=${1:-build/readers-zip-rel}
TEXT_MB=${2:-100}
CLI=$(realpath "$BUILD/bin/bramble-cli")
WORK=$(realpath -m "$BUILD/readers-zip-bench")
RUNS=${RUNS:-3}
mkdir -p "$WORK"
cd "$WORK"

# Corpora: 10 000 small files (100 folders of 100) and one text file of TEXT_MB MB, both cut from
# the header files under /usr/include.
if [ ! -f small.zip ] || [ ! -f corpus.zip ]; then
  rm -rf small corpus.txt small.zip corpus.zip
  (set +o pipefail; find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null |
    head -c $((TEXT_MB << 20)) > corpus.txt)
  python3 - <<'EOF'
import os, random
random.seed(1)
data = open("corpus.txt", "rb").read()
for d in range(100):
    os.makedirs(f"small/d{d:03}", exist_ok=True)
    for f in range(100):
        size = random.randint(100, 8000)
        start = random.randint(0, len(data) - size)
        open(f"small/d{d:03}/f{f:03}.txt", "wb").write(data[start:start + size])
EOF
  zip -q -r small.zip small
  zip -q corpus.zip corpus.txt
fi

# best WALL_SECONDS MAX_RSS_KB over $RUNS runs of a command (output folder emptied before each run)
best() {
  local bestTime=999999 bestRss=0
  for _ in $(seq "$RUNS"); do
    rm -rf out && mkdir out
    sync
    /usr/bin/time -f "%e %M" -o time.txt "$@" > /dev/null 2> err.txt || { cat err.txt >&2; return 1; }
    read -r t rss < time.txt
    if awk "BEGIN{exit !($t < $bestTime)}"; then bestTime=$t; bestRss=$rss; fi
  done
  echo "$bestTime $bestRss"
}

ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }

row() { # label bramble-result other-result other-name
  read -r bt brss <<< "$2"
  read -r ot orss <<< "$3"
  printf "%-34s bramble-cli %7.2fs (%6d KiB)   %-12s %7.2fs   ratio %s\n" "$1" "$bt" "$brss" "$4" "$ot" "$(ratio "$bt" "$ot")"
}

echo "corpus: $(unzip -Z -t small.zip | head -c 60) / corpus.zip $(stat -c %s corpus.zip) bytes"
b=$(best "$CLI" extract small.zip out)
row "extract 10 000 small files" "$b" "$(best unzip -o -q small.zip -d out)" "unzip -o -q"
row "extract 10 000 small files" "$b" "$(best bsdtar -xf small.zip -C out)" "bsdtar -xf"
b=$(best "$CLI" extract corpus.zip out)
row "extract ${TEXT_MB} MB text" "$b" "$(best unzip -o -q corpus.zip -d out)" "unzip -o -q"
row "extract ${TEXT_MB} MB text" "$b" "$(best bsdtar -xf corpus.zip -C out)" "bsdtar -xf"
row "list 10 000 entries" "$(best "$CLI" list small.zip)" "$(best unzip -l small.zip)" "unzip -l"

read -r _ rss <<< "$b"
largest=$(stat -c %s corpus.txt)
limit=$(( (2 * largest + (64 << 20)) / 1024 ))
echo "peak memory extracting ${TEXT_MB} MB text: ${rss} KiB (limit 2 x largest entry + 64 MiB = ${limit} KiB)"
rm -rf out time.txt err.txt
