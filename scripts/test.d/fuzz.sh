#!/usr/bin/env bash
# Fuzzes the server's request reading and the control interface's JSON reader with libFuzzer
# under AddressSanitizer and UBSan, each for 60 seconds (FUZZ_SECONDS). Fails on any crash, hang
# (5 s per input) or sanitizer report; the reproducer is then in build-fuzz/artifacts/. Saved
# regressions (LAYER/fuzz/regressions/) are replayed first.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build-fuzz
mkdir -p "$out/artifacts"

# clang 16: see ts-fuzz.sh.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
  -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -DBOOST_ASIO_NO_DEPRECATED -DBOOST_BEAST_USE_STD_STRING_VIEW -I.)
clang++-16 "${flags[@]}" core/fuzz/fuzz_http_request.cpp core/http.cpp core/paths.cpp \
  core/request_guard.cpp core/transfer_coding.cpp core/text.cpp -o "$out/fuzz_http_request" &
clang++-16 "${flags[@]}" api/fuzz/fuzz_json_reader.cpp api/types.cpp api/request_reader.cpp \
  core/text.cpp -lboost_json -o "$out/fuzz_json_reader" &
wait -n && wait -n

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in http_request:core json_reader:api; do
  name=${target%%:*}
  layer=${target#*:}
  mkdir -p "$out/corpus-$name"
  echo "fuzz_$name"
  regressions=("$layer"/fuzz/regressions/*)
  if [[ -e "${regressions[0]}" ]]; then
    echo "replaying ${#regressions[@]} regression inputs"
    "$out/fuzz_$name" -timeout=5 "${regressions[@]}" 2>&1 | tail -n 3
  fi
  "$out/fuzz_$name" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=5 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus-$name" "$layer/fuzz/seeds" 2>&1 |
    grep --line-buffered -Ev '^#[0-9]+\s+(NEW|REDUCE|pulse)|NEW_FUNC' || exit "${PIPESTATUS[0]}"
done
