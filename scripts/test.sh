#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer + UndefinedBehaviorSanitizer (warnings are
# errors) and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${BRAMBLE_SKIP_DEPS:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan -j "$(nproc)"
bash scripts/fuzz-smoke.sh
ctest --preset asan-ubsan
