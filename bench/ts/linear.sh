#!/usr/bin/env bash
# Time against input size for the shapes that once grew faster than their input: each at n and
# 3n units through tools/vantorelle-ts. A ratio near 3 is linear; near 9, quadratic.
# Usage: bench/ts/linear.sh [build dir] [n]   (default build, 100000)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
n=${2:-100000}
tool=$PWD/$build/tools/vantorelle-ts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch" "$n" <<'PY'
import os, sys
out, n = sys.argv[1], int(sys.argv[2])
shapes = {
    "decorators on one member": lambda k: "class C {\n" + "@d " * k + "m() {}\n}\n",
    "class decorators": lambda k: "@d " * k + "class C {}\n",
    "decorated members": lambda k: "class C {\n" + "".join(f"@d m{i}() {{}}\n" for i in range(k)) + "}\n",
    "decorated members, one name": lambda k: "class C {\n" + "@d m() {}\n" * k + "}\n",
    "decorated computed keys": lambda k: "class C {\n" + "".join(f"@d [k{i}]() {{}}\n" for i in range(k)) + "}\n",
    "export list": lambda k: "".join(f"let a{i};" for i in range(k)) + "\nexport { " + ", ".join(f"a{i}" for i in range(k)) + " };\n",
    "import list": lambda k: "import { " + ", ".join(f"a{i}" for i in range(k)) + ' } from "m";\n' + "".join(f"a{i}();" for i in range(0, k, 2)) + "\n",
    "enum members naming others": lambda k: "enum E {\nA0 = 0,\n" + "".join(f"A{i} = A{i-1} + f(x),\n" for i in range(1, k)) + "}\n",
    "enum declared again": lambda k: "".join(f"enum E {{ A{i} = {i} }}\n" for i in range(k)),
    "namespaces": lambda k: "".join(f"namespace N{i} {{ export let x = 1; }}\n" for i in range(k)),
    "namespace exports": lambda k: "namespace N {\n" + "".join(f"export let x{i} = 1; x{i};\n" for i in range(k)) + "}\n",
    "namespaces naming themselves": lambda k: "".join(f"namespace N{i} {{ let N{i} = 1; export let x = N{i}; }}\n" for i in range(k)),
}
for index, (name, make) in enumerate(shapes.items()):
    for k in (n, 3 * n):
        d = os.path.join(out, f"{index}-{k}")
        os.makedirs(d)
        with open(os.path.join(d, "a.ts"), "w") as f:
            f.write(make(k))
    with open(os.path.join(out, f"{index}.name"), "w") as f:
        f.write(name)
PY

seconds() {
  local start end
  start=$(date +%s%N)
  (cd "$1" && "$tool" --quiet a.ts) || echo "  (failed)" >&2
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
printf "%-30s %10s %10s %6s\n" shape "n ms" "3n ms" ratio
for name_file in "$scratch"/*.name; do
  index=$(basename "$name_file" .name)
  small=$(seconds "$scratch/$index-$n")
  large=$(seconds "$scratch/$index-$((3 * n))")
  printf "%-30s %10d %10d %6s\n" "$(cat "$name_file")" "$small" "$large" \
    "$(awk -v a="$small" -v b="$large" 'BEGIN { printf "%.1f", a ? b / a : 0 }')"
done
