#!/usr/bin/env bash
# Fails when a file includes a header of a layer that its own layer may not include from. Each
# layer is a top folder and a CMake target (or two), and may include from the layers that its
# target links, directly or through them:
#   tsstrip, platform, pages: none but their own;
#   embed: platform;  core: platform, tsstrip;  shell: core and below, pages;
#   api: core and below, embed;  src: every layer.
# The CMake targets hold the same rule for what they compile; this also catches what no build
# compiles yet (a header nobody includes, a branch for another system).
#
# An include that climbs out of its folder ("../x.hpp", anywhere in the tree, tests included)
# fails too: it names no layer, so it would pass the rule unseen. Headers of another folder are
# named from their root ("core/http.hpp", "tests/src/support.hpp").
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers that each layer may include from, itself included. Any other first folder of an
# include is no layer: a standard header or one of the file's own folder.
declare -A may_include=(
  [tsstrip]="tsstrip"
  [platform]="platform"
  [pages]="pages"
  [embed]="embed platform"
  [core]="core platform tsstrip"
  [shell]="shell core platform tsstrip pages"
  [api]="api core embed platform tsstrip"
  [src]="src api shell core embed platform tsstrip pages"
)

# Files whose layer is their top folder; the fuzzers, tests, tools and benchmarks stand outside.
is_layered() {
  case "$1" in
    tsstrip/src/* | tsstrip/include/* | platform/* | pages/* | embed/* | core/* | shell/* | api/* | src/*) return 0 ;;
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
  [[ $target == */* ]] || continue
  layer=${file%%/*}
  theirs=${target%%/*}
  [[ -v may_include[$theirs] ]] || continue
  if [[ " ${may_include[$layer]} " != *" $theirs "* ]]; then
    echo "$file:$line: includes \"$target\", but $layer/ may include only from ${may_include[$layer]// /, }" >&2
    status=1
  fi
done < <(git grep -n -E '^[[:space:]]*#[[:space:]]*include' -- \
           '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inc' || true)
exit $status
