#!/usr/bin/env bash
# Peak memory (maximum resident set) of bramble-cli listing and extracting large archives, against
# the standard tools, in one run:
#   - list of a 100 000-entry ZIP (made by zip) and TAR (made by tar): bramble-cli list against
#     `unzip -l` and `bsdtar -tf`, and bramble-cli list --json; the same tree as cpio (read
#     through libarchive) and, when arj is installed, as ARJ;
#   - extract of the same archives (bramble-cli extract against unzip and tar -xf);
#   - extract of one 200 MB entry: a deflated ZIP entry, a TAR file and a .tar.gz.
# Each figure is the median of RUNS runs (default 3).
#
#   bench/list_memory_bench.sh [BUILD_DIR]
# BUILD_DIR holds bin/bramble-cli (a Release build; default build/release); the archives are made
# under BUILD_DIR/list-memory-bench and kept for the next run (delete the folder to remake them).
set -euo pipefail
BUILD=${1:-build/release}
CLI=$(realpath "$BUILD/bin/bramble-cli")
WORK=$(realpath -m "$BUILD/list-memory-bench")
RUNS=${RUNS:-3}
ENTRIES=100000
mkdir -p "$WORK"
cd "$WORK"

for tool in zip unzip tar bsdtar gzip; do
  command -v "$tool" > /dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# 100 000 small files in 1 000 folders, named as a source tree might be.
if [ ! -f many.zip ] || [ ! -f many.tar ] || [ ! -f many.cpio ]; then
  rm -rf many many.zip many.tar many.cpio many.arj
  python3 - "$ENTRIES" <<'EOF'
import os, sys
count = int(sys.argv[1])
for i in range(count):
    d = f"many/module_{i // 100:04}/sub"
    if i % 100 == 0:
        os.makedirs(d, exist_ok=True)
    with open(f"{d}/source_file_{i:06}.c", "w") as f:
        f.write(f"int v{i};\n")
EOF
  # Files only: exactly ENTRIES entries in both archives.
  (cd many && find . -type f | sort | sed 's|^\./||' > ../names.txt)
  (cd many && zip -q -D ../many.zip -@ < ../names.txt)
  (cd many && tar -cf ../many.tar -T ../names.txt)
  (cd many && bsdtar -cf ../many.cpio --format newc -T ../names.txt)
  if command -v arj > /dev/null; then (cd many && arj a -y ../many.arj !../names.txt > /dev/null); fi
  rm -rf many names.txt
fi

# One 200 MB file of text that deflates about 3:1.
if [ ! -f big.zip ] || [ ! -f big.tar ] || [ ! -f big.tar.gz ]; then
  rm -rf big big.zip big.tar big.tar.gz
  mkdir big
  (set +o pipefail; find /usr/include /usr/share/doc -type f -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null | head -c $((200 << 20)) > big/big.bin)
  size=$(stat -c %s big/big.bin)
  if [ "$size" -lt $((200 << 20)) ]; then # too few texts here: repeat them
    while [ "$(stat -c %s big/big.bin)" -lt $((200 << 20)) ]; do cat big/big.bin big/big.bin | head -c $((200 << 20)) > big/next; mv big/next big/big.bin; done
  fi
  (cd big && zip -q ../big.zip big.bin && tar -cf ../big.tar big.bin && tar -czf ../big.tar.gz big.bin)
  rm -rf big
fi

# median of the maximum resident set (KiB) over RUNS runs; the output folder emptied before each
median_rss() {
  local values=()
  for _ in $(seq "$RUNS"); do
    rm -rf out && mkdir out
    /usr/bin/time -f "%M" -o rss.txt "$@" > /dev/null 2> err.txt || { echo "failed: $*" >&2; cat err.txt >&2; return 1; }
    values+=("$(tail -n 1 rss.txt)")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p"
}

mib() { awk "BEGIN{printf \"%.1f\", $1 / 1024}"; }
ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
row() { # label bramble-kib other-kib other-name
  printf "%-36s bramble-cli %7s MiB   %-16s %7s MiB   ratio %s\n" "$1" "$(mib "$2")" "$4" "$(mib "$3")" "$(ratio "$2" "$3")"
}

echo "peak resident memory, median of $RUNS runs; $(nproc) cores; $($CLI --version | head -n 1)"
row "list, 100 000-entry ZIP" "$(median_rss "$CLI" list many.zip)" "$(median_rss unzip -l many.zip)" "unzip -l"
row "list --json, 100 000-entry ZIP" "$(median_rss "$CLI" list --json many.zip)" "$(median_rss unzip -l many.zip)" "unzip -l"
row "list, 100 000-entry ZIP" "$(median_rss "$CLI" list many.zip)" "$(median_rss bsdtar -tf many.zip)" "bsdtar -tf"
row "list, 100 000-entry TAR" "$(median_rss "$CLI" list many.tar)" "$(median_rss bsdtar -tf many.tar)" "bsdtar -tf"
row "list --json, 100 000-entry TAR" "$(median_rss "$CLI" list --json many.tar)" "$(median_rss bsdtar -tf many.tar)" "bsdtar -tf"
row "list, 100 000-entry cpio" "$(median_rss "$CLI" list many.cpio)" "$(median_rss bsdtar -tf many.cpio)" "bsdtar -tf"
if [ -f many.arj ]; then
  row "list, 100 000-entry ARJ" "$(median_rss "$CLI" list many.arj)" "$(median_rss arj l many.arj)" "arj l"
fi
row "extract, 100 000-entry ZIP" "$(median_rss "$CLI" extract many.zip out)" "$(median_rss unzip -q many.zip -d out)" "unzip -q"
row "extract, 100 000-entry TAR" "$(median_rss "$CLI" extract many.tar out)" "$(median_rss tar -xf many.tar -C out)" "tar -xf"
row "extract, one 200 MB deflated entry" "$(median_rss "$CLI" extract big.zip out)" "$(median_rss unzip -q big.zip -d out)" "unzip -q"
row "extract, one 200 MB TAR file" "$(median_rss "$CLI" extract big.tar out)" "$(median_rss tar -xf big.tar -C out)" "tar -xf"
row "extract, one 200 MB .tar.gz file" "$(median_rss "$CLI" extract big.tar.gz out)" "$(median_rss tar -xzf big.tar.gz -C out)" "tar -xzf"
rm -rf out rss.txt err.txt
