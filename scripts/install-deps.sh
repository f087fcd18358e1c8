#!/usr/bin/env bash
# Installs every Debian 12 package Bramble and Hatch need to build, run and test.
# The UnRAR library (libunrar5) and the rar/unrar programs come from Debian's non-free section,
# enabled through a sources file of our own; BRAMBLE_NO_NONFREE=1 leaves that section alone, and
# Bramble then uses its libarchive-based RAR support (which cannot decrypt).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Another apt-get or a desktop's background updates may hold the package locks: wait for them
# (up to BRAMBLE_APT_LOCK_WAIT seconds, 600 by default) instead of failing at once.
lock_wait=${BRAMBLE_APT_LOCK_WAIT:-600}
lock_files=${BRAMBLE_APT_LOCK_FILES:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}

# True when a process holds a POSIX lock on one of the package locks (apt and dpkg lock with fcntl).
locks_held() {
  local f inode
  [ -r /proc/locks ] || return 1
  for f in $lock_files; do
    [ -e "$f" ] || continue
    inode=$(stat -c %i "$f" 2>/dev/null) || continue
    if awk -v inode="$inode" '{ n = split($6, p, ":"); if (p[n] == inode) found = 1 } END { exit !found }' /proc/locks; then
      return 0
    fi
  done
  return 1
}

wait_for_locks() {
  local waited=0
  if locks_held; then
    echo "install-deps: another package manager holds the apt/dpkg lock; waiting up to ${lock_wait}s for it to finish" >&2
  fi
  while locks_held && [ "$waited" -lt "$lock_wait" ]; do
    sleep 2
    waited=$((waited + 2))
  done
}

apt_get() {
  wait_for_locks
  $SUDO apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

nonfree=1
if [ "${BRAMBLE_NO_NONFREE:-0}" = "1" ]; then nonfree=0; fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
sources=/etc/apt/sources.list.d/bramble-non-free.sources
if [ "$nonfree" = 1 ] && [ ! -f "$sources" ]; then
  if [ ! -f "$keyring" ]; then
    apt_get update -q
    apt_get install -y -q --no-install-recommends debian-archive-keyring
  fi
  # The non-free section comes from the same mirror as the machine's own Debian packages.
  mirror=$(awk '/^URIs:/ {u = $2} /^Suites:/ && / bookworm( |$)/ {print u; exit}' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$mirror" ]; then
    mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  fi
  if [ -n "$mirror" ]; then
    printf '%s\n' "Types: deb" "URIs: $mirror" "Suites: bookworm" "Components: non-free" \
      "Signed-By: $keyring" | $SUDO tee "$sources" >/dev/null
  else
    echo "install-deps: no Debian bookworm source found; RAR uses the libarchive stand-in" >&2
    nonfree=0
  fi
fi

apt_get update -q
apt_get install -y -q --no-install-recommends \
  g++ cmake ninja-build pkg-config make \
  libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev \
  qt6-base-dev libgl-dev \
  zlib1g-dev libssl-dev libarchive-dev libdeflate-dev \
  liblzma-dev libzstd-dev libbz2-dev liblz4-dev \
  p7zip-full \
  zip unzip libarchive-tools gzip tar arj arc gcab cabextract jlha-utils \
  xvfb xauth adwaita-icon-theme msitools wixl time clamav \
  dpkg-dev file man-db desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin \
  python3 imagemagick fonts-dejavu-core \
  xz-utils zstd lz4 lzip ncompress pigz bzip2 cpio xorriso genisoimage squashfs-tools \
  rpm binutils 7zip libdeflate-tools strace lintian
if [ "$nonfree" = 1 ]; then
  apt_get install -y -q --no-install-recommends libunrar5 rar unrar
fi
