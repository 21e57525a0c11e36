#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build under a virtual
# display, then the same tests under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

# The window tests need an X display; start a private one unless one is given.
if [[ -z "${DISPLAY:-}" ]]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
fi

echo "== build"
bash scripts/build.sh build
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build (AddressSanitizer + UBSan)"
bash scripts/build.sh build-asan -DVANTORELLE_SANITIZE=ON
echo "== tests (AddressSanitizer + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan-suppressions.txt \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-sanitize

for extra in scripts/test.d/*.sh; do
  [[ -f "$extra" ]] || continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra"
done
