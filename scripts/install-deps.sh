#!/usr/bin/env bash
# Installs every Debian 12 package Bramble and Hatch need to build, run and test.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  g++ cmake ninja-build pkg-config make \
  libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev \
  qt6-base-dev libgl-dev \
  zlib1g-dev libssl-dev libarchive-dev libdeflate-dev \
  p7zip-full \
  zip unzip libarchive-tools gzip tar arj arc gcab cabextract jlha-utils \
  xvfb xauth adwaita-icon-theme msitools wixl time \
  dpkg-dev file man-db desktop-file-utils \
  python3 imagemagick fonts-dejavu-core
