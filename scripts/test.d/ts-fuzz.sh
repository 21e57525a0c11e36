#!/usr/bin/env bash
# Fuzzes the TypeScript stripper with libFuzzer under AddressSanitizer and UBSan for 60 seconds
# (FUZZ_SECONDS), after replaying every saved regression. Fails on any crash, hang (5 s per
# input) or sanitizer report; the reproducer is then in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build-fuzz
mkdir -p "$out/corpus" "$out/artifacts"

# clang 16: libFuzzer, and the C++23 that the stripper is written in.
cmake -S . -B "$out" -G Ninja -DVANTORELLE_FUZZ=ON -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_CXX_COMPILER=clang++-16 > /dev/null
ninja -C "$out" fuzz_transpile > "$out/build.log" || { cat "$out/build.log"; exit 1; }
fuzzer=$out/tsstrip/fuzz/fuzz_transpile

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
seeds=(tsstrip/fuzz/seeds)
[[ -d tests/tsstrip/cases ]] && seeds+=(tests/tsstrip/cases)

regressions=(tsstrip/fuzz/regressions/*)
if [[ -e "${regressions[0]}" ]]; then
  echo "replaying ${#regressions[@]} regression inputs"
  "$fuzzer" -timeout=5 "${regressions[@]}" 2>&1 | tail -n 3
fi

"$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=5 -rss_limit_mb=2048 \
  -dict=tsstrip/fuzz/typescript.dict -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  "$out/corpus" "${seeds[@]}" 2>&1 | grep --line-buffered -Ev '^#[0-9]+\s+(NEW|REDUCE|pulse)' || exit "${PIPESTATUS[0]}"
