#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own. Layers, bottom to top:
# tsstrip, platform, core, api, src; pages/ stands beside them, may be included from core and
# src, and includes no layer. The CMake targets hold the same order for what they compile; this
# also catches what no build compiles yet (a header nobody includes, a branch for another system).
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    tsstrip) echo 0 ;; platform) echo 1 ;; pages) echo 1 ;; core) echo 2 ;; api) echo 3 ;;
    src) echo 4 ;; *) echo -1 ;; # not a layer: a standard or relative header
  esac
}

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
status=0
while IFS= read -r file; do
  layer=${file%%/*}
  own=$(rank "$layer")
  while IFS= read -r hit; do
    [[ ${hit#*:} =~ $include_pattern ]] || continue
    target=${BASH_REMATCH[1]}
    included=${target%%/*}
    [[ $target == */* ]] || included=""
    theirs=$(rank "$included")
    if ((theirs > own)) || [[ $layer == pages && $theirs -ge 0 && $included != pages ]]; then
      echo "$file:${hit%%:*}: includes \"$target\" from a layer above $layer/" >&2
      status=1
    fi
  done < <(grep -n '#[[:space:]]*include' "$file" || true)
done < <(git ls-files -- 'tsstrip/src/*' 'tsstrip/include/*' 'platform/*' 'core/*' 'api/*' 'src/*' \
           'pages/*' | grep -E '\.(c|cc|cpp|h|hpp|inc)$')
exit $status
