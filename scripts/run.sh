#!/usr/bin/env bash
# Installs what is needed, builds a release and starts Bramble (arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${BRAMBLE_SKIP_DEPS:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi
cmake --preset release
cmake --build --preset release -j "$(nproc)"
bin=build/release/bin
if [ -x "$bin/bramble" ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Bramble under Xvfb (screen :99)." >&2
    exec xvfb-run -a "$bin/bramble" "$@"
  fi
  exec "$bin/bramble" "$@"
fi
# Without the window, show the headless front on the example archive the build makes.
exec "$bin/bramble-cli" list build/release/example/example.kel
