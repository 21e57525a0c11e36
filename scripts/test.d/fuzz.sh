#!/usr/bin/env bash
# Fuzzes the server's request reading and the control interface's JSON reader with libFuzzer
# under AddressSanitizer and UBSan, each for 60 seconds (FUZZ_SECONDS). Fails on any crash, hang
# (5 s per input) or sanitizer report; the reproducer is then in build-fuzz/artifacts/. Saved
# regressions (LAYER/fuzz/regressions/) are replayed first.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build-fuzz
mkdir -p "$out/artifacts"

# The same clang 16 tree as ts-fuzz.sh.
cmake -S . -B "$out" -G Ninja -DVANTORELLE_FUZZ=ON -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_CXX_COMPILER=clang++-16 > /dev/null
ninja -C "$out" fuzz_http_request fuzz_json_reader > "$out/build.log" || { cat "$out/build.log"; exit 1; }

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in http_request:core json_reader:api; do
  name=${target%%:*}
  layer=${target#*:}
  mkdir -p "$out/corpus-$name"
  echo "fuzz_$name"
  regressions=("$layer"/fuzz/regressions/*)
  if [[ -e "${regressions[0]}" ]]; then
    echo "replaying ${#regressions[@]} regression inputs"
    "$out/$layer/fuzz/fuzz_$name" -timeout=5 "${regressions[@]}" 2>&1 | tail -n 3
  fi
  "$out/$layer/fuzz/fuzz_$name" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=5 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus-$name" "$layer/fuzz/seeds" 2>&1 |
    grep --line-buffered -Ev '^#[0-9]+\s+(NEW|REDUCE|pulse)|NEW_FUNC' || exit "${PIPESTATUS[0]}"
done
