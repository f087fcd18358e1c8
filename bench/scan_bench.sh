#!/usr/bin/env bash
# Virus-scan benchmark: `bramble-cli scan` with every option on (size filter, unknown virus, *.doc,
# *.exe, external rows) against `bramble-cli extract` of the same archive, in one run.
# The archive: 1000 entries, 100 MB in all (text, random bytes, programs and scripts, 4 KiB to
# 1 MiB each), packed at the standard level. Not run in CI.
#   usage: bench/scan_bench.sh [BUILD_DIR]   (a Release build; default build/release)
# Goal: scan time <= 1.3 x extract time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$build/bin/bramble-cli
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
for prog in python3; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "corpus in $work ..."
python3 - "$work/corpus" <<'PY'
import os, random, sys
root = sys.argv[1]
os.makedirs(root)
rng = random.Random(13)
words = ("archive scanner entry folder program document picture report letter table column value "
         "signature heuristic section image window script object mail address").split()
total, target, n = 0, 100 * 1000 * 1000, 1000
sizes = [rng.randint(4096, 1 << 20) for _ in range(n)]
scale = target / sum(sizes)
kinds = ["txt", "log", "bin", "dat", "exe", "scr", "vbs", "jpg", "doc", "com"]
for i, s in enumerate(sizes):
    s = max(64, int(s * scale)) if i < n - 1 else max(64, target - total)
    ext = kinds[i % len(kinds)]
    if ext in ("txt", "log", "vbs", "doc"):
        text = []
        size = 0
        while size < s:
            line = " ".join(rng.choice(words) for _ in range(12)) + "\r\n"
            text.append(line)
            size += len(line)
        data = "".join(text).encode()[:s]
    elif ext in ("exe", "scr", "com"):
        data = bytearray(os.urandom(s))
        data[0:2] = b"MZ"
        data = bytes(data)
    else:
        data = os.urandom(s)
    with open(os.path.join(root, "f%04d.%s" % (i, ext)), "wb") as f:
        f.write(data)
    total += len(data)
print("corpus: %d files, %d bytes" % (n, total))
PY
"$cli" create "$work/corpus.kel" "$work/corpus" >/dev/null
ls -l "$work/corpus.kel" | awk '{print "archive:", $5, "bytes"}'

# wall seconds, processor seconds (user + system) and exit status of one command, to the
# millisecond; its output goes to $1
measure() {
  local out=$1 status=0
  shift
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >"$out" 2>&1 || status=$?; } 2>"$work/time.txt"
  awk -v s="$status" '{print $1, $2 + $3, s}' "$work/time.txt"
}
rounds=${ROUNDS:-3}
best_extract=999999; best_scan=999999; cpu_extract=999999; cpu_scan=999999
for i in $(seq "$rounds"); do
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  read -r wall cpu status < <(measure /dev/null "$cli" extract "$work/corpus.kel" "$work/out" --yes)
  best_extract=$(echo "$wall $best_extract" | awk '{print ($1<$2)?$1:$2}')
  cpu_extract=$(echo "$cpu $cpu_extract" | awk '{print ($1<$2)?$1:$2}')
  rm -rf "$work/out"; sync
  read -r wall cpu status < <(TMPDIR="$work" measure "$work/scan.txt" "$cli" scan "$work/corpus.kel")
  [ "$status" -eq 0 ] || { echo "scan ended with status $status" >&2; tail -3 "$work/scan.txt" >&2; exit 1; }
  best_scan=$(echo "$wall $best_scan" | awk '{print ($1<$2)?$1:$2}')
  cpu_scan=$(echo "$cpu $cpu_scan" | awk '{print ($1<$2)?$1:$2}')
done
[ "$(grep -c $'\tNone$' "$work/scan.txt")" -eq 1000 ] || echo "warning: not every entry was scanned clean" >&2
echo "extract: ${best_extract} s (${cpu_extract} s processor)   scan: ${best_scan} s (${cpu_scan} s processor)   best of $rounds"
echo "$best_scan $best_extract $cpu_scan $cpu_extract" |
  awk '{r=$1/$2; printf "scan / extract = %.2f (goal <= 1.30): %s; processor time %.2f\n", r, (r<=1.30)?"met":"NOT met", $3/$4}'
