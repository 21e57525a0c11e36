#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build under a virtual
# display, then the same tests under AddressSanitizer and UBSan, the fuzzers, and the scripts of
# scripts/test.d/.
#
# Sized for a machine of two cores. After the plain build, three tracks run side by side, so
# that the processor keeps building while tests wait on windows, browsers and timers:
#   - the tests of build/, then the scripts of scripts/test.d/ that use build/;
#   - the fuzzers' own tree (clang 16), then each fuzzer in turn;
#   - the sanitizer tree, then its tests.
# Builds beside running tests are niced, so that tests and fuzzers, whose limits are times on the
# clock, get the processor first. Each phase's output is printed when it ends, with its wall time
# and its CPU time (user + system of all it ran): the CPU time hardly moves with the machine's
# load, and a phase's share of a smaller machine follows from it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xvfb.sh

jobs=$(nproc)
# Tests mostly wait (windows, child processes, timers): more of them than cores keep it busy.
test_jobs=$((jobs < 4 ? 4 : jobs))
logs=build/test-logs

# phase NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log, then prints that log
# and the phase's figures in one piece (phases of other tracks print between, never inside).
# Call it in a shell of its own (run_phase): `times` counts every child the shell waited for.
phase() {
  local name=$1 start=$EPOCHREALTIME status=0
  shift
  mkdir -p "$logs"
  echo "-- $name: started"
  ("$@") > "$logs/$name.log" 2>&1 || status=$?
  times > "$logs/$name.times" # in this shell: a subshell would count its own children only
  local figures
  figures=$(awk -v start="$start" -v now="$EPOCHREALTIME" 'NR == 2 {
      split($1, u, /[ms]/); split($2, s, /[ms]/)
      printf "%.0f s wall, %.0f s CPU", now - start, u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
    "$logs/$name.times")
  ((status == 0)) || figures+=", FAILED (exit $status)"
  {
    echo "== $name"
    cat "$logs/$name.log"
    echo "== $name: $figures"
  } | flock "$logs" cat
  return $status
}
run_phase() { (phase "$@"); }

build() { bash scripts/build.sh "$@"; }
# Runs a command at a lower priority (the shell of its phase, so that functions can be niced too).
niced() {
  renice -n 10 -p "$BASHPID" > /dev/null
  "$@"
}

sanitizer_env() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan-suppressions.txt
}
sanitizer_tests() {
  sanitizer_env
  ctest --test-dir build-asan --output-on-failure -j "$test_jobs"
}

# The fuzzers of scripts/test.d/ share one tree; it is built once, here, before any of them runs.
fuzz_scripts=(scripts/test.d/fuzz.sh scripts/test.d/ts-fuzz.sh)
build_fuzzers() {
  cmake -S . -B build-fuzz -G Ninja -DVANTORELLE_FUZZ=ON -DCMAKE_C_COMPILER=clang-16 \
    -DCMAKE_CXX_COMPILER=clang++-16 > /dev/null && ninja -C build-fuzz -j "$(((jobs + 1) / 2))"
}

run_phase setup bash scripts/setup.sh
xvfb_start
run_phase build build build

failed=0
(
  run_phase tests ctest --test-dir build --output-on-failure -j "$test_jobs"
  for extra in scripts/test.d/*.sh; do
    [[ " ${fuzz_scripts[*]} " == *" $extra "* ]] && continue
    run_phase "$(basename "$extra" .sh)" bash "$extra"
  done
) &
plain=$!
(
  run_phase build-fuzz niced build_fuzzers
  for extra in "${fuzz_scripts[@]}"; do run_phase "$(basename "$extra" .sh)" bash "$extra"; done
) &
fuzz=$!
(
  # A display of its own: the program holds system-wide keys, which the window tests of build/
  # hold too, and the two ctest runs know nothing of each other's locks.
  unset DISPLAY
  xvfb_start
  run_phase build-asan niced build build-asan -DVANTORELLE_SANITIZE=ON
  run_phase tests-asan sanitizer_tests
) &
asan=$!
for track in $plain $fuzz $asan; do wait "$track" || failed=1; done
exit $failed
