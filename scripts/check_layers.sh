#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own. Layers, bottom to top:
# tsstrip, platform, core, api, src; pages/ stands beside them, may be included from core and
# src, and includes no layer. The CMake targets hold the same order for what they compile; this
# also catches what no build compiles yet (a header nobody includes, a branch for another system).
#
# An include that climbs out of its folder ("../x.hpp", anywhere in the tree, tests included)
# fails too: it names no layer, so it would pass the order unseen. Headers of another folder are
# named from their root ("core/http.hpp", "tests/http/support.hpp").
set -euo pipefail
cd "$(dirname "$0")/.."

# Any other first folder is no layer: a standard header or one of the file's own folder.
declare -A rank=([tsstrip]=0 [platform]=1 [pages]=1 [core]=2 [api]=3 [src]=4)

# Files whose layer is their top folder; the fuzzers, tests, tools and benchmarks stand outside.
is_layered() {
  case "$1" in
    tsstrip/src/* | tsstrip/include/* | platform/* | core/* | api/* | src/* | pages/*) return 0 ;;
    *) return 1 ;;
  esac
}

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">]'
status=0
# One git grep over every tracked C and C++ file: FILE:LINE:TEXT.
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  [[ ${rest#*:} =~ $include_pattern ]] || continue
  target=${BASH_REMATCH[1]}
  if [[ $target == /* || /$target/ == */../* ]]; then
    echo "$file:$line: includes \"$target\" through a parent folder: name it from its root" >&2
    status=1
    continue
  fi
  is_layered "$file" || continue
  layer=${file%%/*}
  own=${rank[$layer]}
  theirs=-1
  [[ $target == */* ]] && theirs=${rank[${target%%/*}]:--1}
  if ((theirs > own)) || [[ $layer == pages && $theirs -ge 0 && ${target%%/*} != pages ]]; then
    echo "$file:$line: includes \"$target\" from a layer above $layer/" >&2
    status=1
  fi
done < <(git grep -n -E '^[[:space:]]*#[[:space:]]*include' -- \
           '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inc' || true)
exit $status
