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
example=build/release/example/example.kel
if [ -x "$bin/bramble" ]; then
  # Without arguments, open the example archive the build makes, as a double-click on it would.
  if [ $# -eq 0 ] && [ -f "$example" ]; then
    set -- /U "$PWD/$example"
  fi
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Bramble under Xvfb." >&2
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$bin/bramble" "$@"
  fi
  exec "$bin/bramble" "$@"
fi
# Without the window, show the headless front on the example archive the build makes.
exec "$bin/bramble-cli" list build/release/example/example.kel
