#!/usr/bin/env bash
# Static-file throughput of our server against nginx over the same folder, on loopback.
# Prints requests/s and the 99th-percentile latency per file and server, and ours/nginx.
#
# Each file is measured ROUNDS times, ours and nginx in turn, and the medians are printed: on a
# shared machine single runs vary by a fifth.
#
# Environment: DURATION (s, default 10), CONNECTIONS (default 128), SERVER_CPUS (default 4-7 on
# a machine of 8 CPUs or more, else 2-5), CLIENT_CPUS (default 0-3, else 0-1), ROUNDS (default 3),
# WORKERS (our worker threads; default 0, the program's own choice, as nginx's "worker_processes
# auto" is its own).
#
# wrk gets as many CPUs as the servers where the machine has them: on two CPUs it read and parsed
# answers no faster than either server wrote them, and both figures were wrk's own.
set -euo pipefail
cd "$(dirname "$0")/../.."

duration=${DURATION:-10}
connections=${CONNECTIONS:-128}
if (($(nproc) >= 8)); then
  server_cpus=${SERVER_CPUS:-4-7}
  client_cpus=${CLIENT_CPUS:-0-3}
else
  server_cpus=${SERVER_CPUS:-2-5}
  client_cpus=${CLIENT_CPUS:-0-1}
fi
cpu_count() { # "2-5" or "2,3" -> 4 or 2
  local n=0 part
  IFS=, read -ra parts <<< "$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
  done
  echo "$n"
}
rounds=${ROUNDS:-3}
workers=${WORKERS:-0}
client_threads=$(cpu_count "$client_cpus")

command -v nginx > /dev/null && command -v wrk > /dev/null || {
  echo "needs nginx (nginx-light) and wrk: bash scripts/setup.sh" >&2
  exit 1
}
[[ -d build ]] || bash scripts/build.sh build
ninja -C build -j3 http_serve_bench > /dev/null

work=$(mktemp -d /tmp/vantorelle-http-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The fixture: a 1 KiB page, 1 KiB and 256 KiB scripts, and a PNG picture.
site=$work/site
mkdir -p "$site"
python3 - "$site" << 'PY'
import os, struct, sys, zlib
site = sys.argv[1]
def text(name, size, head, line):
    body = head
    while len(body) < size:
        body += line
    open(os.path.join(site, name), "w").write(body[:size])
text("index.html", 1024, "<!doctype html>\n<title>bench</title>\n", "<p>Lorem ipsum dolor sit amet.</p>\n")
text("small.js", 1024, "// bench\n", "export const value = Math.max(1, 2);\n")
text("big.js", 256 * 1024, "// bench\n", "export function f(a, b) { return a * b + 1; }\n")
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
width, height = 64, 64
raw = b"".join(b"\0" + b"".join(bytes((x * 4 % 256, y * 4 % 256, (x ^ y) * 4 % 256)) for x in range(width))
               for y in range(height))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(os.path.join(site, "image.png"), "wb").write(png)
text("module.ts", 1024, "// bench\n", "export const value: number = Math.max(1, 2) as number;\n")
PY

# Our server.
mkfifo "$work/ours.in"
taskset -c "$server_cpus" build/bench/http/http_serve_bench "$site" "$workers" < "$work/ours.in" > "$work/ours.port" &
pids+=($!)
exec 3> "$work/ours.in" # keeps its standard input open
for _ in $(seq 50); do [[ -s $work/ours.port ]] && break; sleep 0.1; done
ours_port=$(head -1 "$work/ours.port")

# nginx on a free loopback port, with its own configuration, pid, logs and temp folders.
nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs" "$work/nginx/temp"
cat > "$work/nginx/nginx.conf" << CONF
user root;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  types { text/html html; text/javascript js; image/png png; }
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $site;
  }
}
CONF
taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/index.html" 2> /dev/null && break
  sleep 0.1
done

# Both answer the same bytes.
for file in index.html small.js big.js image.png; do
  cmp -s <(curl -sf "http://127.0.0.1:$ours_port/$file") "$site/$file" || { echo "ours: wrong bytes for $file" >&2; exit 1; }
  cmp -s <(curl -sf "http://127.0.0.1:$nginx_port/$file") "$site/$file" || { echo "nginx: wrong bytes for $file" >&2; exit 1; }
done

# The transpiled module, saved as a plain script of the same size for the cached-hit comparison.
curl -sf "http://127.0.0.1:$ours_port/module.ts" > "$site/module-out.js"

# Prints "requests/s p99" of one wrk run.
measure() {
  taskset -c "$client_cpus" wrk -t"$client_threads" -c"$connections" -d"${duration}s" --latency "$1" |
    awk '
      function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
      /Requests\/sec/ { rps = $2 }
      /^ +99%/ { p99 = ms($2) }
      END { printf "%.0f %.2f\n", rps, p99 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "wrk: $connections connections, ${duration}s, client cpus $client_cpus; servers on cpus $server_cpus" \
  "(ours: $workers workers, 0 = one per hardware thread); medians of $rounds alternated rounds"
printf '%-12s %14s %12s %14s %12s %8s\n' file "ours req/s" "ours p99" "nginx req/s" "nginx p99" ratio
for file in index.html small.js big.js image.png; do
  : > "$work/ours.runs" && : > "$work/nginx.runs"
  for _ in $(seq "$rounds"); do
    measure "http://127.0.0.1:$ours_port/$file" >> "$work/ours.runs"
    measure "http://127.0.0.1:$nginx_port/$file" >> "$work/nginx.runs"
  done
  ours_rps=$(cut -d' ' -f1 "$work/ours.runs" | median)
  ours_p99=$(cut -d' ' -f2 "$work/ours.runs" | median)
  nginx_rps=$(cut -d' ' -f1 "$work/nginx.runs" | median)
  nginx_p99=$(cut -d' ' -f2 "$work/nginx.runs" | median)
  ratio=$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-12s %14s %10sms %14s %10sms %8s\n' "$file" "$ours_rps" "$ours_p99" "$nginx_rps" "$nginx_p99" "$ratio"
done

# A cached TypeScript module against a static script of the same bytes, both from our server.
read -r ts_rps ts_p99 < <(measure "http://127.0.0.1:$ours_port/module.ts")
read -r js_rps js_p99 < <(measure "http://127.0.0.1:$ours_port/module-out.js")
echo "cached module.ts ($(stat -c %s "$site/module-out.js") bytes out): $ts_rps req/s, p99 ${ts_p99}ms;" \
  "same bytes as .js: $js_rps req/s, p99 ${js_p99}ms; ratio $(awk -v a="$ts_rps" -v b="$js_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
exec 3>&-
