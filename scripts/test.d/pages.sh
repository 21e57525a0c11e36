#!/usr/bin/env bash
# The built-in pages: their functions under node, then both pages in WebKitGTK (the engine of our
# window: MiniBrowser driven by WebKitWebDriver) against build/tests/pages/page_server, under the
# X display of scripts/test.sh or a private one.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ -z "${DISPLAY:-}" ]]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
fi

node --test --test-reporter=spec tests/pages/
