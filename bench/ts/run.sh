#!/usr/bin/env bash
# Transpile throughput on the real-world corpus: our library (C++, in-process) against
# oxc-transform, esbuild and swc (node, in-process), all single-threaded with source maps.
# Usage: bench/ts/run.sh [build dir]   (ROUNDS=n sets the timed rounds, default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${ROUNDS:-5}

node bench/ts/corpus.mjs
if [[ ! -d bench/ts/node_modules ]]; then
  (cd bench/ts && npm ci --no-audit --no-fund --loglevel=error)
fi
[[ -f "$build/build.ninja" ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
ninja -C "$build" -j3 tsstrip_bench > /dev/null

ours=$("$build/bench/ts/tsstrip_bench" bench/ts/corpus "$rounds")
echo "$ours"
ROUNDS=$rounds node bench/ts/compare.mjs "$ours"
