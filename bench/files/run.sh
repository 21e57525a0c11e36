#!/usr/bin/env bash
# /api/explorer and /api/file through our server against the same work done directly: realpath
# over the entries in one process, cat and cp. Prints the time per operation of each and the
# ratio ours/direct.
# Usage: bench/files/run.sh [build dir]   (ROUNDS=n scales the repetitions, default 1)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
[[ -f "$build/build.ninja" ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
ninja -C "$build" -j3 files_bench > /dev/null
exec "$build/bench/files/files_bench" "${ROUNDS:-1}"
