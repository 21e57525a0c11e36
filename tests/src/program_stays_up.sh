#!/usr/bin/env bash
# The sanitizer build of the program stays up on an X display for SECONDS (default 75). WebKit's
# JavaScript engine, built without RTTI, releases its objects through libstdc++'s shared_ptr
# helpers that this program's instrumented copies stand in for, which trips UBSan's vptr check
# some 30-45 s after start unless the program's own suppressions are in force.
#
# usage: program_stays_up.sh PROGRAM
set -euo pipefail
[[ -n ${DISPLAY:-} ]] || { echo "no X display"; exit 77; }
dir=$(mktemp -d /tmp/vantorelle-sanitized.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2> /dev/null || true
  wait 2> /dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cp "$1" "$dir/app"
# Without suppressions of its own: the program must bring them.
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$dir/app" > "$dir/out" 2> "$dir/err" &
pid=$!
for _ in $(seq "${SECONDS_UP:-75}"); do
  sleep 1
  if ! kill -0 "$pid" 2> /dev/null; then
    echo "the program ended:"
    cat "$dir/err"
    exit 1
  fi
done
if grep -q "runtime error" "$dir/err"; then
  cat "$dir/err"
  exit 1
fi
echo "up for ${SECONDS_UP:-75} s"
