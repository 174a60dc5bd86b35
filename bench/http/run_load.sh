#!/usr/bin/env bash
# Load comparison on loopback: the embedded server's listener against nginx serving the same
# bytes, with wrk at 1, 16, 64 and 256 keep-alive connections. Prints requests per second,
# p99 latency and the ratio to nginx. Needs the Debian packages nginx-light (or nginx) and wrk:
#   apt-get install -y nginx-light wrk
# Usage: bench/http/run_load.sh [BUILD_DIR] (default build/); DURATION=10s by default.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-2}"
HOST_BIN="$BUILD_DIR/bench/http/bench_http_small_reply_server"

for tool in nginx wrk; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "run_load: $tool is missing (apt-get install -y nginx-light wrk)" >&2
    exit 2
  fi
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$HOST_BIN" ] || { echo "run_load: build $HOST_BIN first" >&2; exit 2; }

WORK="$(mktemp -d)"
chmod 755 "$WORK"  # nginx workers run as another user
SERVER_PID=""
NGINX_PID_FILE="$WORK/nginx.pid"
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  [ -f "$NGINX_PID_FILE" ] && kill "$(cat "$NGINX_PID_FILE")" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Our server: it prints its bound port on its first line.
export VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR="$WORK/support"
mkdir -p "$VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"
coproc HOST { "$HOST_BIN" 0; }
SERVER_PID=$HOST_PID
read -r -t 10 VORN_PORT <&"${HOST[0]}"
curl -s "http://127.0.0.1:$VORN_PORT/small" > "$WORK/small.xml"

# nginx on a free loopback port, serving the same bytes as a static file.
NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
mkdir -p "$WORK/www" "$WORK/tmp"
cp "$WORK/small.xml" "$WORK/www/small"
cat > "$WORK/nginx.conf" <<CONF
worker_processes 2;
pid $NGINX_PID_FILE;
error_log $WORK/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 20s;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/tmp;
  proxy_temp_path $WORK/tmp;
  fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp;
  scgi_temp_path $WORK/tmp;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / { root $WORK/www; default_type text/xml; }
  }
}
CONF
"$NGINX" -c "$WORK/nginx.conf" -p "$WORK"
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/small" && break; done

measure() {  # url connections -> "rps p99"
  local out
  local threads=$THREADS
  [ "$2" -lt "$threads" ] && threads=$2
  out=$(wrk -t"$threads" -c"$2" -d"$DURATION" --latency "$1")
  local rps p99
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1=="99%" {print $2}')
  if echo "$out" | grep -q "Non-2xx"; then echo "run_load: $1 gave non-2xx answers" >&2; fi
  echo "$rps $p99"
}

printf "%-6s %14s %10s %14s %10s %8s\n" conns vorn_rps vorn_p99 nginx_rps nginx_p99 ratio
for c in 1 16 64 256; do
  read -r vr vp <<<"$(measure "http://127.0.0.1:$VORN_PORT/small" "$c")"
  read -r nr np <<<"$(measure "http://127.0.0.1:$NGINX_PORT/small" "$c")"
  ratio=$(python3 -c "print(f'{float($vr)/float($nr):.2f}')" 2>/dev/null || echo "?")
  printf "%-6s %14s %10s %14s %10s %8s\n" "$c" "$vr" "$vp" "$nr" "$np" "$ratio"
done
