#!/usr/bin/env bash
# Start-up time of the window: from launching the program to the window's first request to the
# main server (the navigation's requestStart), and to the served page's script running. The page
# reports both instants (wall clock, ms) to a one-shot listener of this script.
#
# The same is measured, alternately in the same run, for a bare window: a GTK window holding one
# WebKitWebView that loads the same page from a local server (bench/shell/bare_window.c, built
# here). That is as fast as a window of this engine can ask for a page; ours/bare is the ratio.
#
# Usage: bench/shell/startup.sh [program] (default build/src/vantorelle); RUNS=n (default 60).
# Single launches vary by tens of milliseconds: the same program measured against itself gave
# 0.94x to 1.04x over 25 launches each, hence the 60.
# Needs an X display: starts a private one (scripts/xvfb.sh) when DISPLAY is unset. Holds F5 and
# Ctrl+R while it runs, so no other copy of the program may run on that display meanwhile.
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath "${1:-build/src/vantorelle}")
runs=${RUNS:-60}

source scripts/xvfb.sh
xvfb_start

work=$(mktemp -d)
pids=()
# The EXIT trap below replaces xvfb_start's, so the display it started goes with the rest.
if [[ -n "${xvfb_pid:-}" ]]; then pids+=("$xvfb_pid"); fi
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Each run starts a link to one copy, so that no run pays for writing tens of megabytes first.
cp "$program" "$work/program"
cc -O2 -o "$work/bare_window" bench/shell/bare_window.c \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

# Answers one request and prints its query string.
listener='
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print(self.path.partition("?")[2], flush=True)
        self.send_response(204); self.end_headers()
    def log_message(self, *args): pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port, flush=True)
server.handle_request()
'

# Serves a folder for the bare window (started before its launch, as our server is part of ours).
page_server='
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(server.server_port, flush=True)
server.serve_forever()
'
# Waits until file $1 has at least $2 lines (30 s at most) and prints line $2.
line_of() {
  for _ in $(seq 300); do
    [[ $(wc -l < "$1") -ge $2 ]] && { sed -n "$2p" "$1"; return; }
    sleep 0.1
  done
  return 1
}

mkdir -p "$work/pages"
python3 -c "$page_server" "$work/pages" > "$work/pages.port" &
pids+=($!)
pages_port=$(line_of "$work/pages.port" 1)

# The page: reports its navigation's requestStart and the moment its script runs.
write_page() { # file report-port
  cat > "$1" <<HTML
<!doctype html><html><head><script>
const navigation = performance.getEntriesByType('navigation')[0];
fetch('http://127.0.0.1:$2/?request=' + (performance.timeOrigin + navigation.requestStart) +
      '&script=' + (performance.timeOrigin + performance.now()), {mode: 'no-cors'});
</script></head><body></body></html>
HTML
}

# Runs one launch; prints "request_ms script_ms". $1: ours or bare.
measure() {
  local kind=$1 dir=$work/$2
  mkdir -p "$dir"
  : > "$dir.report"
  python3 -c "$listener" > "$dir.report" &
  local listener_pid=$!
  local port
  port=$(line_of "$dir.report" 1)
  local launched app query
  if [[ $kind == ours ]]; then
    mkdir -p "$dir/bench/code"
    ln "$work/program" "$dir/bench.bin"
    write_page "$dir/bench/code/index.html" "$port"
    launched=$(date +%s%3N)
    (cd "$dir" && exec ./bench.bin > /dev/null 2>&1) &
  else
    write_page "$work/pages/$2.html" "$port"
    launched=$(date +%s%3N)
    "$work/bare_window" "http://127.0.0.1:$pages_port/$2.html" > /dev/null 2>&1 &
  fi
  app=$!
  pids+=("$app")
  query=$(line_of "$dir.report" 2) || { echo "$kind run $2: no report within 30 s" >&2; exit 1; }
  kill "$app"
  wait "$app" 2>/dev/null || true
  wait "$listener_pid" 2>/dev/null || true

  local request script
  request=$(sed -E 's/.*request=([0-9.]+).*/\1/' <<< "$query")
  script=$(sed -E 's/.*script=([0-9.]+).*/\1/' <<< "$query")
  awk -v r="$request" -v s="$script" -v l="$launched" 'BEGIN { printf "%.0f %.0f\n", r - l, s - l }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

printf '%-4s %14s %14s %14s %14s\n' run 'ours request' 'ours script' 'bare request' 'bare script'
: > "$work/ours" && : > "$work/bare"
for run in $(seq "$runs"); do
  read -r ours_request ours_script < <(measure ours "ours$run")
  read -r bare_request bare_script < <(measure bare "bare$run")
  echo "$ours_request $ours_script" >> "$work/ours"
  echo "$bare_request $bare_script" >> "$work/bare"
  printf '%-4s %11s ms %11s ms %11s ms %11s ms\n' "$run" "$ours_request" "$ours_script" \
    "$bare_request" "$bare_script"
done
ours_request=$(cut -d' ' -f1 "$work/ours" | median)
ours_script=$(cut -d' ' -f2 "$work/ours" | median)
bare_request=$(cut -d' ' -f1 "$work/bare" | median)
bare_script=$(cut -d' ' -f2 "$work/bare" | median)
printf '%-4s %11s ms %11s ms %11s ms %11s ms\n' median "$ours_request" "$ours_script" \
  "$bare_request" "$bare_script"
awk -v a="$ours_request" -v b="$bare_request" -v c="$ours_script" -v d="$bare_script" \
  'BEGIN { printf "ours/bare: first request %.2fx, page script %.2fx\n", a / b, c / d }'
# Each launch of ours beside the bare launch that follows it: the machine drifts less within a
# pair than over the whole run.
paste -d' ' "$work/ours" "$work/bare" | awk '{ print $1 / $3 }' | median |
  awk '{ printf "median of the pairs'"'"' ratios: first request %.2fx\n", $1 }'
