#!/usr/bin/env bash
# The built-in pages: their functions under node, then both pages in WebKitGTK (the engine of our
# window: MiniBrowser driven by WebKitWebDriver) against build/tests/pages/page_server, under the
# X display of scripts/test.sh or a private one.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/xvfb.sh
xvfb_start

node --test --test-reporter=spec tests/pages/
