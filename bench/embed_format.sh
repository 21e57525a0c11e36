#!/usr/bin/env bash
# Prints the figures of the standalone executable format and of a packed program's start-up.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d build ]] || bash scripts/build.sh build
ninja -C build -j3 embed_format_bench src/vantorelle > /dev/null
build/bench/embed_format_bench build/src/vantorelle
