#!/usr/bin/env bash
# Soak test of the HTTP server (not run by CI): KEEPALIVE idle keep-alive connections (default
# 10000) and SLOW slow senders (default 300) held open while wrk loads the server for DURATION
# seconds (default 60). Prints the requests answered and the errors on every side, and the
# server's resident memory and open descriptors before, under load and after.
set -euo pipefail
cd "$(dirname "$0")/../.."

keepalive=${KEEPALIVE:-10000}
slow=${SLOW:-300}
duration=${DURATION:-60}
connections=${CONNECTIONS:-64}

command -v wrk > /dev/null || {
  echo "needs wrk: bash scripts/setup.sh" >&2
  exit 1
}
[[ -d build ]] || bash scripts/build.sh build
ninja -C build -j3 http_serve_bench > /dev/null
# The clients hold as many descriptors as the server.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/vantorelle-soak.XXXXXX)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2> /dev/null || true
  exec 3>&- 2> /dev/null || true
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
head -c 1024 /dev/zero | tr '\0' 'x' > "$work/index.html"

# The server serves until its standard input closes.
mkfifo "$work/in"
build/bench/http/http_serve_bench "$work" < "$work/in" > "$work/port" &
server_pid=$!
exec 3> "$work/in"
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
port=$(head -n 1 "$work/port")

usage() { # label
  local rss fds
  rss=$(awk '/^VmRSS/ {print $2 " " $3}' "/proc/$server_pid/status")
  fds=$(ls "/proc/$server_pid/fd" | wc -l)
  printf '%-12s RSS %s, %s descriptors\n' "$1" "$rss" "$fds"
}

echo "server on port $port; $keepalive keep-alive, $slow slow senders, wrk $connections connections for ${duration}s"
usage before
python3 bench/http/soak_clients.py "$port" "$keepalive" "$slow" "$duration" > "$work/clients" &
clients_pid=$!
for _ in $(seq 1200); do grep -q ready "$work/clients" 2> /dev/null && break; sleep 0.1; done
usage held

wrk -t2 -c"$connections" -d"${duration}s" "http://127.0.0.1:$port/index.html" > "$work/wrk"
usage loaded
wait "$clients_pid"
sleep 2
usage after
[[ -n ${SOAK_DEBUG:-} ]] && ls -l "/proc/$server_pid/fd" >&2

requests=$(awk '/requests in/ {print $1}' "$work/wrk")
socket_errors=$(awk -F'Socket errors: ' '/Socket errors/ {print $2}' "$work/wrk")
non_2xx=$(awk '/Non-2xx/ {print $NF}' "$work/wrk")
echo "wrk: $requests requests answered, $(awk '/Requests\/sec/ {print $2}' "$work/wrk") req/s," \
  "non-2xx ${non_2xx:-0}, socket errors: ${socket_errors:-none}"
echo "clients: $(tail -n 1 "$work/clients")"
