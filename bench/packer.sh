#!/usr/bin/env bash
# Prints the packer's time for 200 MB in 2,000 files against cat of the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d build ]] || bash scripts/build.sh build
ninja -C build -j3 packer_bench src/vantorelle > /dev/null
build/bench/packer_bench build/src/vantorelle "$@" > /dev/null
