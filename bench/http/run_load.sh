#!/usr/bin/env bash
# Load comparison on loopback, with wrk at 1, 16, 64 and 256 keep-alive connections:
#   host   - the embedded server's listener alone serving one small reply (bench_http_small_reply_server)
#   server - the whole vorn-media-server answering /identity (default preferences, so every
#            request writes its two DEBUG log lines)
#   nginx  - the server's identity answer as a static file (the host's reply is about as long),
#            access log off
# Prints requests per second, p99 latency and each one's ratio to nginx. Installs nginx-light
# and wrk with apt-get when they are missing (never under CI).
# Usage: bench/http/run_load.sh [BUILD_DIR] (default build/); DURATION=10s, THREADS=2 by default.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
DURATION="${DURATION:-10s}"
THREADS="${THREADS:-2}"
HOST_BIN="$BUILD_DIR/bench/http/bench_http_small_reply_server"
SERVER_BIN="$BUILD_DIR/server/program/vorn-media-server"

have() { command -v "$1" >/dev/null 2>&1 || [ -x "/usr/sbin/$1" ]; }
if ! have nginx || ! have wrk; then
  if [ "${CI:-}" = "true" ]; then
    echo "run_load: nginx or wrk is missing; this script does not install packages under CI" >&2
    exit 2
  fi
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nginx-light wrk >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
for bin in "$HOST_BIN" "$SERVER_BIN"; do
  [ -x "$bin" ] || { echo "run_load: build $bin first" >&2; exit 2; }
done
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_for() {  # url: bounded wait until it answers
  for _ in $(seq 1 100); do curl -s -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "run_load: $1 did not answer" >&2
  return 1
}

WORK="$(mktemp -d)"
chmod 755 "$WORK"  # nginx workers run as another user
SERVER_PID=""
MEDIA_PID=""
NGINX_PID_FILE="$WORK/nginx.pid"
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  [ -n "$MEDIA_PID" ] && kill "$MEDIA_PID" 2>/dev/null && wait "$MEDIA_PID" 2>/dev/null || true
  [ -f "$NGINX_PID_FILE" ] && kill "$(cat "$NGINX_PID_FILE")" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Our server: it prints its bound port on its first line.
export VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR="$WORK/support"
mkdir -p "$VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"
coproc HOST { exec "$HOST_BIN" 0; }
SERVER_PID=$HOST_PID
read -r -t 10 VORN_PORT <&"${HOST[0]}"
curl -s "http://127.0.0.1:$VORN_PORT/small" > "$WORK/small.xml"

# The whole embedded server on a free port, with its own data root.
MEDIA_PORT=$(free_port)
VORN_MEDIA_SERVER_PORT=$MEDIA_PORT "$SERVER_BIN" > "$WORK/media-server.out" 2>&1 &
MEDIA_PID=$!
wait_for "http://127.0.0.1:$MEDIA_PORT/identity"
curl -s "http://127.0.0.1:$MEDIA_PORT/identity" > "$WORK/identity.xml"

# nginx on a free loopback port, serving the same bytes as a static file.
NGINX_PORT=$(free_port)
mkdir -p "$WORK/www" "$WORK/tmp"
cp "$WORK/small.xml" "$WORK/www/small"
cp "$WORK/identity.xml" "$WORK/www/identity"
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
wait_for "http://127.0.0.1:$NGINX_PORT/small"

measure() {  # url connections -> "rps p99"
  local out
  local threads=$THREADS
  [ "$2" -lt "$threads" ] && threads=$2
  out=$(wrk -t"$threads" -c"$2" -d"$DURATION" --latency "$1")
  local rps p99
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1=="99%" {print $2}')
  if echo "$out" | grep -q "Non-2xx"; then echo "run_load: $1 gave non-2xx answers" >&2; fi
  if echo "$out" | grep -q "Socket errors"; then echo "run_load: $1: $(echo "$out" | grep "Socket errors")" >&2; fi
  echo "$rps $p99"
}
ratio() { python3 -c "print(f'{float($1)/float($2):.2f}')" 2>/dev/null || echo "?"; }

printf "%-6s %11s %9s %12s %10s %11s %9s %8s %8s\n" conns host_rps host_p99 server_rps server_p99 nginx_rps nginx_p99 host/ng server/ng
for c in 1 16 64 256; do
  read -r hr hp <<<"$(measure "http://127.0.0.1:$VORN_PORT/small" "$c")"
  read -r sr sp <<<"$(measure "http://127.0.0.1:$MEDIA_PORT/identity" "$c")"
  read -r nr np <<<"$(measure "http://127.0.0.1:$NGINX_PORT/identity" "$c")"
  printf "%-6s %11s %9s %12s %10s %11s %9s %8s %8s\n" "$c" "$hr" "$hp" "$sr" "$sp" "$nr" "$np" "$(ratio "$hr" "$nr")" "$(ratio "$sr" "$nr")"
done
