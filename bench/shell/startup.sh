#!/usr/bin/env bash
# Start-up time of the window: from launching the program to the window's first request to the
# main server (the navigation's requestStart), and to the served page's script running. The page
# reports both instants (wall clock, ms) to a one-shot listener of this script.
# Usage: bench/shell/startup.sh [program] (default build/src/vantorelle); RUNS=n (default 5).
# Needs an X display: starts a private Xvfb when DISPLAY is unset. Holds F5 and Ctrl+R while it
# runs, so no other copy of the program may run on that display meanwhile.
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$(realpath "${1:-build/src/vantorelle}")
runs=${RUNS:-5}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  export DISPLAY=:$((200 + RANDOM % 100))
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
fi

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

printf '%-4s %16s %16s\n' run 'first request' 'page script'
total_request=0
total_script=0
for run in $(seq "$runs"); do
  dir=$work/$run
  mkdir -p "$dir/bench/code"
  cp "$program" "$dir/bench.bin"

  coproc report { python3 -c "$listener"; }
  read -r port <&"${report[0]}"
  cat > "$dir/bench/code/index.html" <<HTML
<!doctype html><html><head><script>
const navigation = performance.getEntriesByType('navigation')[0];
fetch('http://127.0.0.1:$port/?request=' + (performance.timeOrigin + navigation.requestStart) +
      '&script=' + (performance.timeOrigin + performance.now()), {mode: 'no-cors'});
</script></head><body></body></html>
HTML

  launched=$(date +%s%3N)
  (cd "$dir" && exec ./bench.bin > /dev/null 2>&1) &
  app=$!
  pids+=("$app")
  read -r -t 30 query <&"${report[0]}" || { echo "run $run: no report within 30 s" >&2; exit 1; }
  kill "$app"
  wait "$app" 2>/dev/null || true

  request=$(sed -E 's/.*request=([0-9.]+).*/\1/' <<< "$query")
  script=$(sed -E 's/.*script=([0-9.]+).*/\1/' <<< "$query")
  request_ms=$(awk -v a="$request" -v b="$launched" 'BEGIN { printf "%.0f", a - b }')
  script_ms=$(awk -v a="$script" -v b="$launched" 'BEGIN { printf "%.0f", a - b }')
  printf '%-4s %13s ms %13s ms\n' "$run" "$request_ms" "$script_ms"
  total_request=$((total_request + request_ms))
  total_script=$((total_script + script_ms))
done
printf '%-4s %13s ms %13s ms\n' mean $((total_request / runs)) $((total_script / runs))
