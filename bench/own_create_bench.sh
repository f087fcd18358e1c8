#!/usr/bin/env bash
# KEL creation and editing on every core against the Debian tools, ratios printed in one run (not
# run in CI):
#   create: bramble-cli create at "Standard" of 1000 source files (about 34 MB) against
#           `tar -I pigz -cf` (goal: ratio <= 1.0) and `zip -r -6` (goal: <= 0.5 on two cores,
#           BRAMBLE_THREADS=2 under `taskset -c 0,1` against zip, which uses one);
#   add:    100 of those files added to a KEL of the other 900 (bramble-cli add, one rewrite)
#           against `zip -u` on the ZIP of the same 900 (goal: ratio <= 2.0);
#   limit:  create of a tree of 15 641 files, refused for the entry limit (goal: under 0.1 s);
#   memory: create and add of a file of 2 GiB - 1 bytes (the largest an entry holds) of random
#           data, KEL and DUN, peak memory of bramble-cli (goal: under 100 MiB).
#   usage: bench/own_create_bench.sh [BUILD_DIR]   (a Release build; default build/release)
#   ROUNDS=N sets the rounds (best of N, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$build/bin/bramble-cli
[ -x "$cli" ] || { echo "missing $cli: build the target bramble-cli" >&2; exit 2; }
for prog in zip tar pigz python3 taskset /usr/bin/time; do
  command -v "$prog" >/dev/null || { echo "missing $prog" >&2; exit 2; }
done
cli=$(realpath "$cli")
rounds=${ROUNDS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/bramble-own-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 1000 source files of about 34 KB each, made of the system's C headers (the same on every run of
# one machine).
python3 - "$work/src" <<'EOF'
import os, sys
out = sys.argv[1]
headers = []
for root, dirs, files in os.walk('/usr/include'):
    dirs.sort()
    for f in sorted(files):
        if f.endswith('.h'):
            headers.append(os.path.join(root, f))
text = b''.join(open(h, 'rb').read() for h in headers[:4000])
if not text:
    sys.exit('no headers under /usr/include')
while len(text) < 34 << 20:
    text += text
pos = 0
for i in range(1000):
    size = 20000 + (i * 7919) % 28000
    folder = os.path.join(out, 'part%d' % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'file%03d.c' % i), 'wb') as f:
        f.write(text[pos:pos + size])
    pos += size
EOF
echo "machine: $(nproc) cores; corpus: $(find "$work/src" -type f | wc -l) files, $(du -sb "$work/src" | cut -f1) bytes"

# best wall time in seconds of a command run in $work over the rounds; $prep runs before each
nanos() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; e=$(date +%s%N); echo $((e - s)); }
best_of() {
  local best=999999999999 t
  for _ in $(seq "$rounds"); do
    [ -n "${prep:-}" ] && eval "$prep"
    sync
    t=$(cd "$work" && nanos "$@")
    [ "$t" -lt "$best" ] && best=$t
  done
  awk -v n="$best" 'BEGIN { printf "%.4f", n / 1e9 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cd "$work"
prep='rm -f c.kel c.tgz c.zip'
kel=$(best_of "$cli" create c.kel --level Standard src)
export BRAMBLE_THREADS=2
kel2=$(best_of taskset -c 0,1 "$cli" create c.kel --level Standard src)
export BRAMBLE_THREADS=1
kel1=$(best_of "$cli" create c.kel --level Standard src)
unset BRAMBLE_THREADS
tgz=$(best_of tar -I pigz -cf c.tgz src)
zip6=$(best_of zip -r -6 -q c.zip src)
rm -f c.kel c.tgz c.zip
"$cli" create c.kel --level Standard src >/dev/null 2>&1
"$cli" test c.kel >/dev/null 2>&1 || { echo "the created archive fails its test" >&2; exit 1; }
tar -I pigz -cf c.tgz src; zip -r -6 -q c.zip src
echo "sizes: kel $(stat -c %s c.kel)  tar.gz $(stat -c %s c.tgz)  zip $(stat -c %s c.zip)"
echo "create Standard, every core: bramble ${kel}s  tar -I pigz ${tgz}s  ratio $(ratio "$kel" "$tgz") (goal <= 1.0)"
echo "create Standard, two cores:  bramble ${kel2}s  zip -r -6 ${zip6}s  ratio $(ratio "$kel2" "$zip6") (goal <= 0.5)"
echo "create Standard, one worker: bramble ${kel1}s  zip -r -6 ${zip6}s  ratio $(ratio "$kel1" "$zip6")"

# add: 100 files to the archive of the other 900
mapfile -t all < <(cd "$work" && find src -type f | sort)
first=("${all[@]:0:900}")
rest=("${all[@]:900:100}")
restAbs=("${rest[@]/#/$work/}")
# at "Standard" against zip -6, and stored (about 31 MB) against zip -0
for kind in "Standard 6" "No Compress 0"; do
  level=${kind% *}; z=${kind##* }
  rm -f base.kel base.zip
  "$cli" create base.kel --level "$level" "${first[@]/#/$work/}" >/dev/null 2>&1
  zip "-$z" -q base.zip "${first[@]}"
  prep='cp base.kel e.kel'
  add=$(best_of "$cli" add e.kel "${restAbs[@]}")
  [ "$("$cli" list e.kel 2>/dev/null | grep -c 'file9[0-9][0-9]\.c')" -ge 100 ] || { echo "the add lost files" >&2; exit 1; }
  "$cli" test e.kel >/dev/null 2>&1 || { echo "the edited archive fails its test" >&2; exit 1; }
  prep='cp base.zip e.zip'
  zipu=$(best_of zip -u "-$z" -q e.zip "${rest[@]}")
  prep='cp base.kel e.kel'
  del=$(best_of "$cli" delete e.kel 'file450.c' --yes)
  echo "900 entries, $level: kel $(stat -c %s base.kel) bytes, zip -$z $(stat -c %s base.zip) bytes"
  echo "  add 100 files: bramble ${add}s  zip -u ${zipu}s  ratio $(ratio "$add" "$zipu") (goal <= 2.0)"
  echo "  delete one entry: bramble ${del}s"
done

# the entry limit
python3 - "$work/many" <<'EOF'
import os, sys
for i in range(15641):
    d = os.path.join(sys.argv[1], 'd%03d' % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'f%05d.txt' % i), 'w') as f:
        f.write('x' * (i % 50 + 1))
EOF
prep='rm -f many.kel'
s=$(date +%s%N); "$cli" create many.kel many >/dev/null 2>&1 && { echo "15 641 files were not refused" >&2; exit 1; }; e=$(date +%s%N)
echo "create of 15 641 files refused in $(awk -v n=$((e - s)) 'BEGIN { printf "%.3f", n / 1e9 }')s (goal < 0.1)"

# peak memory at the entry size limit, with random data: nothing shrinks, every buffer is filled
head -c 2147483647 /dev/urandom > huge.bin
echo small > small.txt
peak() { /usr/bin/time -f %M -o mem.txt "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; echo $(($(cat mem.txt) / 1024)); }
for kind in kel dun; do
  rm -f h.$kind a.$kind
  mc=$(peak "$cli" create h.$kind huge.bin)
  rm -f h.$kind
  "$cli" create a.$kind small.txt >/dev/null 2>&1
  ma=$(peak "$cli" add a.$kind huge.bin)
  rm -f a.$kind
  echo "$kind, file of 2 GiB - 1 bytes: create peak ${mc} MiB, add peak ${ma} MiB (goal < 100 MiB)"
done
