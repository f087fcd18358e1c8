#!/usr/bin/env bash
# Starts Hatch under Xvfb and saves a PNG of the screen with its window.
# Usage: tools/hatch-screenshot.sh BIN_FOLDER [OUT.png]   (BIN_FOLDER holds the built hatch)
set -euo pipefail
bin=$(cd "${1:?usage: $0 BIN_FOLDER [OUT.png]}" && pwd)
out=${2:-hatch.png}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
command -v xvfb-run >/dev/null || { echo "xvfb-run (package xvfb) is needed" >&2; exit 2; }
command -v import >/dev/null || { echo "import (package imagemagick) is needed" >&2; exit 2; }
# Leaks inside the desktop libraries are not ours to judge in a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export HATCH_BIN="$bin/hatch" HATCH_SHOT="$out"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$HATCH_BIN" & pid=$!
  sleep "${HATCH_SHOT_DELAY:-4}"
  import -window root "$HATCH_SHOT"
  kill "$pid"; wait "$pid" 2>/dev/null || true'
echo "screenshot in $out"
