#!/usr/bin/env bash
# Prints the capture throughput of a started program's output against `cat > /dev/null`.
# Arguments: bytes (default 1 GiB) and rounds (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d build ]] || bash scripts/build.sh build
ninja -C build -j3 capture_bench > /dev/null
build/bench/capture_bench "$@"
