#!/usr/bin/env bash
# Decorators, accessor fields and using declarations as the TypeScript tool lowers them, run
# under node beside TypeScript's own output for the same fixtures. Builds nothing: it needs
# build/tools/vantorelle-ts and the root node modules.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node --test --test-reporter=spec tests/tsstrip/lowering/
