#!/usr/bin/env bash
# The TypeScript tool over a corpus of real-world TypeScript, held against TypeScript's own
# output. Builds nothing: it needs build/tools/vantorelle-ts and the root node modules.
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/ts/corpus.mjs
exec node --test --test-reporter=spec tests/tsstrip/corpus.test.mjs
