#!/usr/bin/env bash
# scripts/install-deps.sh while another package manager holds the apt/dpkg lock: it says so,
# waits for the lock, then runs apt-get with apt's own lock timeout. apt-get and sudo are stand-ins
# that only note how they were called; the lock is a POSIX lock on a file of this test.
set -euo pipefail
source_dir=${1:?usage: $0 SOURCE_FOLDER}
work=$(mktemp -d)
holder=
trap 'if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing; skipped"; exit 0; }

mkdir -p "$work/bin"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$work" >"$work/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"
touch "$work/lock"

# Held for two seconds, as apt does it (fcntl), by another process.
python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); open(sys.argv[2], "w").close(); time.sleep(2)' \
  "$work/lock" "$work/held" &
holder=$!
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.05; done
[ -e "$work/held" ] || fail "the lock was not taken"

start=$(date +%s)
PATH="$work/bin:$PATH" BRAMBLE_NO_NONFREE=1 BRAMBLE_APT_LOCK_FILES="$work/lock" \
  bash "$source_dir/scripts/install-deps.sh" >"$work/out" 2>&1 || { cat "$work/out"; fail "install-deps failed"; }
waited=$(( $(date +%s) - start ))
grep -q "holds the apt/dpkg lock; waiting" "$work/out" || { cat "$work/out"; fail "no note about the lock"; }
[ "$waited" -ge 1 ] || fail "did not wait for the lock (${waited}s)"
grep -q -- "-o DPkg::Lock::Timeout=600 update" "$work/calls" || { cat "$work/calls"; fail "apt-get update without the lock timeout"; }
grep -q -- "-o DPkg::Lock::Timeout=600 install" "$work/calls" || { cat "$work/calls"; fail "apt-get install without the lock timeout"; }

# Nothing holds it: no note, no wait.
: >"$work/calls"
PATH="$work/bin:$PATH" BRAMBLE_NO_NONFREE=1 BRAMBLE_APT_LOCK_FILES="$work/lock" \
  bash "$source_dir/scripts/install-deps.sh" >"$work/out" 2>&1 || fail "install-deps failed without a lock"
grep -q "holds the apt/dpkg lock" "$work/out" && fail "a note about a lock nobody holds"
grep -q "apt-get" "$work/calls" || fail "apt-get was not run"
echo "ok"
