#!/usr/bin/env bash
# HTTP load and memory figures on loopback (127.0.0.1 only). Not run by CI.
#
# 1. wrk at each of CONNECTIONS keep-alive connections, DURATION each, against
#      host   - the embedded server's listener alone serving one small reply (bench_http_small_reply_server)
#      server - the whole vorn-media-server answering /identity with its default preferences (the
#               log level users get, so every request writes its DEBUG log lines)
#      local  - the kit's local web server serving the same small reply through its routes, with
#               its default headers (bench_local_web_server_small_reply)
#      nginx  - the server's identity answer as a static file, access log off, 2 workers (the
#               server has two I/O threads)
#      nginx-small - nginx serving the small reply's bytes, the reference of the local row
#    one table: requests/s, p99, wrk's socket errors (connect/read/write/timeout), non-2xx
#    answers, and host/nginx, server/nginx and local/nginx-small in requests/s.
# 1b. Per core: a second vorn-media-server and a second nginx (2 workers), both pinned with
#    taskset to the same PIN_CORES, wrk pinned to WRK_CORES, at each of PINNED_CONNECTIONS:
#    /identity from each, ROUNDS times alternately so that both meet the same load from the
#    other users of the machine; the median of each, server/nginx in requests/s and p99/p99, and
#    the processor time each spent per request (user plus system, from /proc), which depends far
#    less than requests/s on what else the machine runs.
# 2. DURATION_LONG at LONG_CONNECTIONS against vorn-media-server: its resident memory (VmRSS)
#    5 s in and at the end, requests/s, errors, non-2xx.
# 3. BURSTS bursts of BURST idle keep-alive connections to vorn-media-server (bench_http_idle_burst):
#    each sends one GET /identity and reads the reply, all are held HOLD_MS, then closed; the
#    server's VmRSS before, while each burst is held and AFTER_MS after it closes.
# 4. bench_http_idle_heap: heap (mallinfo2) and VmRSS per idle connection of an in-process
#    HttpServer, HEAP_CONNECTIONS connections that were served and as many that never sent a byte.
#
# Usage: bash bench/http/run_load.sh [BUILD_DIR]   (default build-bench/, from scripts/bench.sh)
# Variables, with their defaults:
#   DURATION=10s  DURATION_LONG=60s  THREADS=2 (wrk threads)  CONNECTIONS="1 16 64 256"
#   LONG_CONNECTIONS=256  BURST=5000  BURSTS=3  HOLD_MS=2000  AFTER_MS=5000  HEAP_CONNECTIONS=$BURST
#   PIN_CORES=0,1  WRK_CORES=2,3  PINNED_CONNECTIONS=64  ROUNDS=3
#   SKIP_TABLE=1, SKIP_PINNED=1, SKIP_LONG=1, SKIP_BURST=1, SKIP_HEAP=1 leave a step out.
# Installs nginx-light and wrk with apt-get when they are missing (never under CI). The descriptor
# limit is raised to the hard limit for the servers; bursts shrink to fit a low hard limit.
# Exits non-zero when a step fails (a missing program, a server that does not answer or dies).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${1:-$ROOT/build-bench}"
DURATION="${DURATION:-10s}"
DURATION_LONG="${DURATION_LONG:-60s}"
THREADS="${THREADS:-2}"
CONNECTIONS="${CONNECTIONS:-1 16 64 256}"
LONG_CONNECTIONS="${LONG_CONNECTIONS:-256}"
BURST="${BURST:-5000}"
BURSTS="${BURSTS:-3}"
HOLD_MS="${HOLD_MS:-2000}"
AFTER_MS="${AFTER_MS:-5000}"
HEAP_CONNECTIONS="${HEAP_CONNECTIONS:-$BURST}"
PIN_CORES="${PIN_CORES:-0,1}"
WRK_CORES="${WRK_CORES:-2,3}"
PINNED_CONNECTIONS="${PINNED_CONNECTIONS:-64}"
ROUNDS="${ROUNDS:-3}"
HOST_BIN="$BUILD_DIR/bench/http/bench_http_small_reply_server"
LOCAL_BIN="$BUILD_DIR/bench/localweb/bench_local_web_server_small_reply"
BURST_BIN="$BUILD_DIR/bench/http/bench_http_idle_burst"
HEAP_BIN="$BUILD_DIR/bench/http/bench_http_idle_heap"
SERVER_BIN="$BUILD_DIR/server/program/vorn-media-server"

fail() {
  echo "run_load: $*" >&2
  exit 1
}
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
NEEDED=("$SERVER_BIN")
[ -z "${SKIP_TABLE:-}" ] && NEEDED+=("$HOST_BIN" "$LOCAL_BIN")
[ -z "${SKIP_BURST:-}" ] && NEEDED+=("$BURST_BIN")
[ -z "${SKIP_HEAP:-}" ] && NEEDED+=("$HEAP_BIN")
for bin in "${NEEDED[@]}"; do
  [ -x "$bin" ] || { echo "run_load: build $bin first" >&2; exit 2; }
done

# Every server started below inherits this limit; a burst needs one descriptor per connection.
HARD_FDS="$(ulimit -Hn)"
[ "$HARD_FDS" = "unlimited" ] && HARD_FDS=1048576
ulimit -n "$HARD_FDS"
if [ $((BURST + 256)) -gt "$HARD_FDS" ]; then
  echo "run_load: the descriptor hard limit is $HARD_FDS; bursts of $((HARD_FDS - 256)) connections instead of $BURST"
  BURST=$((HARD_FDS - 256))
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_for() {  # url: bounded wait until it answers
  for _ in $(seq 1 100); do curl -s -m 2 -o /dev/null "$1" && return 0; sleep 0.1; done
  fail "$1 did not answer"
}
rss_kib() {  # pid -> VmRSS in KiB; fails when the process is gone
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null | grep . || fail "process $1 is gone"
}
alive() {  # pid name output
  kill -0 "$1" 2>/dev/null && return 0
  tail -20 "$3" >&2
  fail "$2 (pid $1) died"
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%+.1f%%", 100 * (a - b) / b}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "?"}'; }

WORK="$(mktemp -d)"
chmod 755 "$WORK" # nginx workers run as another user
SERVER_PID=""
LOCAL_PID=""
MEDIA_PID=""
PINNED_PID=""
WRK_PID=""
NGINX_PID_FILE="$WORK/nginx.pid"
PINNED_NGINX_PID_FILE="$WORK/pinned/nginx.pid"
cleanup() {
  local pid
  for pid in "$WRK_PID" "$SERVER_PID" "$LOCAL_PID" "$MEDIA_PID" "$PINNED_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  for pid in "$NGINX_PID_FILE" "$PINNED_NGINX_PID_FILE"; do
    [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
  done
  rm -rf "$WORK"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "run_load: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"

export VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR="$WORK/support"
mkdir -p "$VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"
if [ -z "${SKIP_TABLE:-}" ]; then
# The listener alone: it prints its bound port on its first line.
coproc HOST { exec "$HOST_BIN" 0; }
SERVER_PID=$HOST_PID
read -r -t 10 VORN_PORT <&"${HOST[0]}" || fail "bench_http_small_reply_server printed no port"
wait_for "http://127.0.0.1:$VORN_PORT/small"
curl -s -m 5 "http://127.0.0.1:$VORN_PORT/small" >"$WORK/small.xml"

# The kit's local web server with the same bytes; it prints its bound port first too.
"$LOCAL_BIN" 0 >"$WORK/local.out" 2>&1 &
LOCAL_PID=$!
LOCAL_PORT=""
for _ in $(seq 1 100); do
  # A program of the test tree says on its first line that its figures are not the shipped code's.
  LOCAL_PORT="$(grep -m 1 -E '^[0-9]+$' "$WORK/local.out" 2>/dev/null || true)"
  [ -n "$LOCAL_PORT" ] && break
  sleep 0.1
done
[ -n "$LOCAL_PORT" ] || fail "bench_local_web_server_small_reply printed no port"
wait_for "http://127.0.0.1:$LOCAL_PORT/small"
cmp -s "$WORK/small.xml" <(curl -s -m 5 "http://127.0.0.1:$LOCAL_PORT/small") || fail "the local web server serves other bytes"
fi

# The whole embedded server on a free port, with its own data root.
MEDIA_PORT=$(free_port)
VORN_MEDIA_SERVER_PORT=$MEDIA_PORT "$SERVER_BIN" >"$WORK/media-server.out" 2>&1 &
MEDIA_PID=$!
wait_for "http://127.0.0.1:$MEDIA_PORT/identity"
curl -s -m 5 "http://127.0.0.1:$MEDIA_PORT/identity" >"$WORK/identity.xml"
[ -s "$WORK/identity.xml" ] || fail "vorn-media-server gave an empty /identity"

# nginx on a free loopback port, serving the same bytes as a static file.
NGINX_PORT=$(free_port)
mkdir -p "$WORK/www" "$WORK/tmp"
[ -f "$WORK/small.xml" ] && cp "$WORK/small.xml" "$WORK/www/small"
cp "$WORK/identity.xml" "$WORK/www/identity"
nginx_conf() {  # directory pid-file port -> a configuration serving $WORK/www
  cat <<CONF
worker_processes 2;
pid $2;
error_log $1/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 20s;
  keepalive_requests 1000000;
  client_body_temp_path $1/tmp;
  proxy_temp_path $1/tmp;
  fastcgi_temp_path $1/tmp;
  uwsgi_temp_path $1/tmp;
  scgi_temp_path $1/tmp;
  server {
    listen 127.0.0.1:$3;
    location / { root $WORK/www; default_type text/xml; }
  }
}
CONF
}
nginx_conf "$WORK" "$NGINX_PID_FILE" "$NGINX_PORT" >"$WORK/nginx.conf"
"$NGINX" -c "$WORK/nginx.conf" -p "$WORK"
wait_for "http://127.0.0.1:$NGINX_PORT/identity"

# wrk output -> "rps p99 connect/read/write/timeout non2xx"
parse_wrk() {
  awk '
    /Requests\/sec/ {rps = $2}
    $1 == "99%" {p99 = $2}
    /Socket errors/ {gsub(",", ""); errors = $4 "/" $6 "/" $8 "/" $10}
    /Non-2xx or 3xx responses/ {non2xx = $NF}
    END {
      if (rps == "") exit 1
      printf "%s %s %s %s\n", rps, (p99 == "" ? "?" : p99), (errors == "" ? "0/0/0/0" : errors), (non2xx == "" ? 0 : non2xx)
    }' "$1"
}
measure() {  # url connections duration [cores] -> parse_wrk's line
  local threads=$THREADS out="$WORK/wrk.out" pin=()
  [ "$2" -lt "$threads" ] && threads=$2
  [ -n "${4:-}" ] && pin=(taskset -c "$4")
  timeout 120 "${pin[@]}" wrk -t"$threads" -c"$2" -d"$3" --latency "$1" >"$out" 2>&1 || fail "wrk against $1 failed: $(tail -3 "$out")"
  parse_wrk "$out" || fail "no figures from wrk against $1: $(tail -3 "$out")"
}

if [ -z "${SKIP_TABLE:-}" ]; then
  echo
  echo "Throughput, $DURATION per row, wrk keep-alive (errors: connect/read/write/timeout)"
  row() { printf "%-6s %-7s %11s %10s %16s %8s %9s\n" "$@"; }
  row conns target req/s p99 errors non-2xx req/nginx
  for c in $CONNECTIONS; do
    host=$(measure "http://127.0.0.1:$VORN_PORT/small" "$c" "$DURATION")
    server=$(measure "http://127.0.0.1:$MEDIA_PORT/identity" "$c" "$DURATION")
    nginx=$(measure "http://127.0.0.1:$NGINX_PORT/identity" "$c" "$DURATION")
    local_=$(measure "http://127.0.0.1:$LOCAL_PORT/small" "$c" "$DURATION")
    nginx_small=$(measure "http://127.0.0.1:$NGINX_PORT/small" "$c" "$DURATION")
    read -r hr hp he hn <<<"$host"
    read -r sr sp se sn <<<"$server"
    read -r nr np ne nn <<<"$nginx"
    read -r lr lp le ln <<<"$local_"
    read -r mr mp me mn <<<"$nginx_small"
    alive "$MEDIA_PID" vorn-media-server "$WORK/media-server.out"
    alive "$LOCAL_PID" bench_local_web_server_small_reply "$WORK/local.out"
    row "$c" host "$hr" "$hp" "$he" "$hn" "$(ratio "$hr" "$nr")"
    row "$c" server "$sr" "$sp" "$se" "$sn" "$(ratio "$sr" "$nr")"
    row "$c" nginx "$nr" "$np" "$ne" "$nn" "1.00"
    row "$c" local "$lr" "$lp" "$le" "$ln" "$(ratio "$lr" "$mr")"
    row "$c" nginx-s "$mr" "$mp" "$me" "$mn" "1.00"
  done
fi

# p99 as wrk prints it (us, ms or s) -> milliseconds
to_ms() { awk -v t="$1" 'BEGIN {v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[0-9]s$/) v *= 1000; printf "%.3f", v}'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

if [ -z "${SKIP_PINNED:-}" ]; then
  have taskset || fail "taskset is missing"
  mkdir -p "$WORK/pinned/tmp" "$WORK/pinned/support"
  PINNED_PORT=$(free_port)
  VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR="$WORK/pinned/support" VORN_MEDIA_SERVER_PORT=$PINNED_PORT \
    taskset -c "$PIN_CORES" "$SERVER_BIN" >"$WORK/pinned/media-server.out" 2>&1 &
  PINNED_PID=$!
  wait_for "http://127.0.0.1:$PINNED_PORT/identity"
  PINNED_NGINX_PORT=$(free_port)
  nginx_conf "$WORK/pinned" "$PINNED_NGINX_PID_FILE" "$PINNED_NGINX_PORT" >"$WORK/pinned/nginx.conf"
  taskset -c "$PIN_CORES" "$NGINX" -c "$WORK/pinned/nginx.conf" -p "$WORK/pinned"
  wait_for "http://127.0.0.1:$PINNED_NGINX_PORT/identity"
  echo
  echo "Per core: vorn-media-server and nginx on cores $PIN_CORES, wrk on $WRK_CORES, /identity, $DURATION per run,"
  echo "$ROUNDS runs each taken in turn; medians (the runs in brackets: req/s/p99/processor time per request)"
  nginx_pids="$(cat "$PINNED_NGINX_PID_FILE") $(pgrep -P "$(cat "$PINNED_NGINX_PID_FILE")" | tr '\n' ' ')"
  cpu_ticks() { for pid in "$@"; do awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0; done | awk '{t += $1} END {print t + 0}'; }
  # pids... then the url and connections: measure's line, then the processor microseconds per request
  measure_cpu() {
    local before after count url=$1 conns=$2
    shift 2
    before=$(cpu_ticks "$@")
    measure "$url" "$conns" "$DURATION" "$WRK_CORES"
    after=$(cpu_ticks "$@")
    count=$(awk '/requests in/ {print $1}' "$WORK/wrk.out")
    awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="${count:-0}" 'BEGIN {if (n > 0) printf "%.1f\n", t * 1e6 / hz / n; else print "?"}'
  }
  prow() { printf "%-6s %-7s %11s %10s %9s %9s %8s %8s  %s\n" "$@"; }
  prow conns target req/s p99 req/nginx p99/nginx cpu/req cpu/ngx runs
  for c in $PINNED_CONNECTIONS; do
    s_rps="" s_p99="" n_rps="" n_p99="" s_runs="" n_runs="" s_cpu="" n_cpu=""
    for _ in $(seq 1 "$ROUNDS"); do
      { read -r r p e n; read -r u; } <<<"$(measure_cpu "http://127.0.0.1:$PINNED_PORT/identity" "$c" "$PINNED_PID")"
      [ "$e" = "0/0/0/0" ] && [ "$n" = 0 ] || fail "pinned server: errors $e, non-2xx $n"
      s_rps="$s_rps $r" s_p99="$s_p99 $(to_ms "$p")" s_runs="$s_runs $r/$p/${u}us" s_cpu="$s_cpu $u"
      # shellcheck disable=SC2086 # a list of pids
      { read -r r p e n; read -r u; } <<<"$(measure_cpu "http://127.0.0.1:$PINNED_NGINX_PORT/identity" "$c" $nginx_pids)"
      n_rps="$n_rps $r" n_p99="$n_p99 $(to_ms "$p")" n_runs="$n_runs $r/$p/${u}us" n_cpu="$n_cpu $u"
    done
    alive "$PINNED_PID" vorn-media-server "$WORK/pinned/media-server.out"
    sr=$(echo "$s_rps" | median) sp=$(echo "$s_p99" | median) sc=$(echo "$s_cpu" | median)
    nr=$(echo "$n_rps" | median) np=$(echo "$n_p99" | median) nc=$(echo "$n_cpu" | median)
    prow "$c" server "$sr" "${sp}ms" "$(ratio "$sr" "$nr")" "$(ratio "$sp" "$np")" "${sc}us" "$(ratio "$sc" "$nc")" "[$s_runs ]"
    prow "$c" nginx "$nr" "${np}ms" 1.00 1.00 "${nc}us" 1.00 "[$n_runs ]"
  done
  kill "$PINNED_PID" 2>/dev/null && wait "$PINNED_PID" 2>/dev/null || true
  PINNED_PID=""
  kill "$(cat "$PINNED_NGINX_PID_FILE")" 2>/dev/null && rm -f "$PINNED_NGINX_PID_FILE" || true
fi

# The comparison servers are done with; the steps below measure vorn-media-server alone.
kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
kill "$LOCAL_PID" 2>/dev/null && wait "$LOCAL_PID" 2>/dev/null || true
LOCAL_PID=""
kill "$(cat "$NGINX_PID_FILE")" 2>/dev/null && rm -f "$NGINX_PID_FILE" || true

if [ -z "${SKIP_LONG:-}" ]; then
  echo
  echo "vorn-media-server, $DURATION_LONG at $LONG_CONNECTIONS connections"
  threads=$THREADS
  [ "$LONG_CONNECTIONS" -lt "$threads" ] && threads=$LONG_CONNECTIONS
  timeout 900 wrk -t"$threads" -c"$LONG_CONNECTIONS" -d"$DURATION_LONG" --latency \
    "http://127.0.0.1:$MEDIA_PORT/identity" >"$WORK/long.out" 2>&1 &
  WRK_PID=$!
  sleep 5
  rss_early=$(rss_kib "$MEDIA_PID")
  wait "$WRK_PID" || fail "wrk failed: $(tail -3 "$WORK/long.out")"
  WRK_PID=""
  alive "$MEDIA_PID" vorn-media-server "$WORK/media-server.out"
  rss_end=$(rss_kib "$MEDIA_PID")
  long=$(parse_wrk "$WORK/long.out") || fail "no figures from wrk: $(tail -3 "$WORK/long.out")"
  read -r lr lp le ln <<<"$long"
  echo "  rss after 5 s  $(mib "$rss_early")"
  echo "  rss at the end $(mib "$rss_end") ($(pct "$rss_end" "$rss_early"))"
  echo "  req/s $lr, p99 $lp, errors $le (connect/read/write/timeout), non-2xx $ln"
fi

if [ -z "${SKIP_BURST:-}" ]; then
  echo
  timeout 600 "$BURST_BIN" "$MEDIA_PORT" "$MEDIA_PID" "$BURST" "$BURSTS" "$HOLD_MS" "$AFTER_MS" /identity ||
    fail "bench_http_idle_burst failed"
  alive "$MEDIA_PID" vorn-media-server "$WORK/media-server.out"
fi

if [ -z "${SKIP_HEAP:-}" ]; then
  echo
  timeout 600 "$HEAP_BIN" "$HEAP_CONNECTIONS" "$BURSTS" "$AFTER_MS" || fail "bench_http_idle_heap failed"
fi
