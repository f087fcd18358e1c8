#!/usr/bin/env bash
# Extraction by the work: bramble-cli against GNU tar and unzip on small archives, the speed-up
# over one worker on a ZIP of a source tree, system calls per entry, and peak memory of a long
# listing and of one large entry. Ratios (bramble / peer, below 1 is faster) of the medians of
# ROUNDS runs each (the machine may be shared: a median holds better than one lucky run).
#   usage: bench/extract_scale_bench.sh [BUILD_DIR] [ROUNDS]   (a Release build; default build/release, 5)
# Goals: 1 000 entries <= 1.0 x unzip and tar -xf (also with one worker); source tree speed-up
# >= 0.6 x cores (up to 16); list of 100 000 entries <= 20 MB; one 200 MB entry <= 24 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${2:-5}
cli=$(realpath "$build/bin/bramble-cli")
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
for prog in tar zip unzip python3 strace /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
echo "$cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
cd "$work"
python3 - <<'PY'
import os, random
rng = random.Random(27)
def tree(root, folders, files, size):
    for d in range(folders):
        os.makedirs(f"{root}/d{d:03d}", exist_ok=True)
        for f in range(files):
            words = b" ".join(rng.choice([b"int", b"return", b"value", b"if", b"for", b"struct", b"\n"]) for _ in range(size // 5))
            open(f"{root}/d{d:03d}/f{f:04d}.c", "wb").write(words[:size])
tree("small", 20, 50, 2000)        # 1 000 entries
tree("source", 40, 250, 12000)     # 10 000 files, about 120 MB
os.makedirs("list", exist_ok=True)
for d in range(100):
    os.makedirs(f"list/dir{d:03d}", exist_ok=True)
    for f in range(1000):
        open(f"list/dir{d:03d}/file_{f:05d}.txt", "wb").write(b"x")
with open("big.bin", "wb") as out:
    for i in range(200):
        out.write(os.urandom(1 << 19) + bytes(rng.choice(b"abcd ") for _ in range(1 << 19)))
PY
tar -cf small.tar small; zip -qr small.zip small
zip -qr source.zip source
tar -cf list.tar list; zip -qr list.zip list
zip -q big.zip big.bin
rm -rf small source list big.bin

median() { # median wall time in seconds of "$@" over $rounds runs, each into a fresh folder "out"
  python3 - "$rounds" "$@" <<'PY'
import subprocess, sys, time, shutil, os, statistics
rounds = int(sys.argv[1]); cmd = sys.argv[2:]
times = []
for _ in range(rounds):
    shutil.rmtree("out", ignore_errors=True); os.mkdir("out")
    t = time.perf_counter(); subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL); times.append(time.perf_counter() - t)
print(f"{statistics.median(times):.4f}")
PY
}
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }

for kind in tar zip; do
  if [ $kind = tar ]; then peer=(tar -xf small.tar -C out); name="tar -xf"; else peer=(unzip -q -o small.zip -d out); name=unzip; fi
  p=$(median "${peer[@]}")
  b=$(median "$cli" extract small.$kind out)
  b1=$(BRAMBLE_THREADS=1 median "$cli" extract small.$kind out)
  echo "1 000 entries $kind: bramble $b s, one worker $b1 s, $name $p s: $(ratio $b $p) x, one worker $(ratio $b1 $p) x"
done

one=$(BRAMBLE_THREADS=1 median "$cli" extract source.zip out)
line="source tree ZIP, 10 000 files: 1 worker $one s"
for n in 2 4 8 $cores 16; do
  t=$(BRAMBLE_THREADS=$n median "$cli" extract source.zip out)
  line+="; $n: $t s (x$(ratio $one $t))"
done
t=$(median "$cli" extract source.zip out)
echo "$line; by the work: $t s (x$(ratio $one $t)); goal x$(python3 -c "print(f'{0.6*min($cores,16):.1f}')")"

perEntry() { # system calls per entry of "$@" (strace -c -f) on the 100 000-entry archives
  rm -rf out; mkdir out
  strace -c -f -o calls.txt "$@" >/dev/null 2>&1
  local calls
  calls=$(awk '/^------/ {n++; next} n==1 && NF>=5 {s+=$4} END {print s}' calls.txt)
  python3 -c "print(f'{$calls/100101:.1f}')"
}
for kind in tar zip; do
  for threads in "" 1; do
    echo "system calls per entry, $kind of 100 000 entries, workers ${threads:-by the work}: $(BRAMBLE_THREADS=$threads perEntry "$cli" extract list.$kind out)"
  done
done
echo "system calls per entry, GNU tar: $(perEntry tar -xf list.tar -C out); unzip: $(perEntry unzip -q -o list.zip -d out)"

for kind in zip tar; do
  kb=$(/usr/bin/time -f %M "$cli" list list.$kind 2>&1 >/dev/null | tail -1)
  echo "list 100 000 entries $kind: $((kb / 1024)) MB peak (goal 20 MB)"
done
kb=$(/usr/bin/time -f %M unzip -l list.zip 2>&1 >/dev/null | tail -1); echo "unzip -l: $((kb / 1024)) MB"
rm -rf out; mkdir out
kb=$(/usr/bin/time -f %M "$cli" extract big.zip out 2>&1 >/dev/null | tail -1)
echo "one 200 MB deflated entry: $((kb / 1024)) MB peak (goal 24 MB)"
