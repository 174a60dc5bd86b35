#!/usr/bin/env bash
# Cold start of the app against the embedded server alone, on loopback only. Not run by CI.
#
# Alternates RUNS cold starts of each, each on a fresh data root:
#   server - exec of vorn-media-server until its /identity answers 200
#   app    - exec of VornMobile until both its servers answer (the embedded server's /identity
#            and the local web server's /)
# and prints each time, both medians and the ratio app/server (the target is at most 2).
#
# Usage: bash bench/app/cold_start.sh [BUILD_DIR]   (default build-bench/, which scripts/bench.sh
#        builds with VornMobile, vorn-media-server and the resources)
# Variables: RUNS=10, LIMIT_S=60 (a start that takes longer fails the run).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${1:-$ROOT/build-bench}"
RUNS="${RUNS:-10}"
LIMIT_S="${LIMIT_S:-60}"
SERVER="$BUILD_DIR/server/program/vorn-media-server"
APP="$BUILD_DIR/app/shell/VornMobile"
RESOURCES="$BUILD_DIR/resources"
for program in "$SERVER" "$APP"; do
  [[ -x "$program" ]] || { echo "missing $program (build it first)" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
now_ns() { date +%s%N; }
answers() { [[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "http://127.0.0.1:$1$2" || true)" == 200 ]]; }

# Waits until every "port path" pair answers; prints the milliseconds since $1 (ns).
wait_for() {
  local start=$1 pid=$2; shift 2
  local deadline=$(( start + LIMIT_S * 1000000000 ))
  while :; do
    local all=1
    local pair
    for pair in "$@"; do
      answers ${pair% *} ${pair#* } || { all=0; break; }
    done
    if (( all )); then echo $(( ($(now_ns) - start) / 1000000 )); return 0; fi
    kill -0 "$pid" 2>/dev/null || { echo "process $pid ended before answering" >&2; return 1; }
    (( $(now_ns) < deadline )) || { echo "no answer within ${LIMIT_S}s" >&2; return 1; }
    sleep 0.005
  done
}

stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 200); do kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null || true; return; }; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

run_server() {
  local root port pid ms
  root="$(mktemp -d)"; port="$(free_port)"
  local start; start=$(now_ns)
  VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR="$root" VORN_MEDIA_SERVER_PORT="$port" VORN_MEDIA_SERVER_RESOURCES_DIR="$RESOURCES" \
    VORN_NET_LOOPBACK_ONLY=1 HOME="$root" "$SERVER" >/dev/null 2>&1 &
  pid=$!
  ms=$(wait_for "$start" "$pid" "$port /identity") || { stop "$pid"; rm -rf "$root"; return 1; }
  stop "$pid"; rm -rf "$root"
  echo "$ms"
}

run_app() {
  local root media web pid ms
  root="$(mktemp -d)"; media="$(free_port)"; web="$(free_port)"
  while [[ "$web" == "$media" ]]; do web="$(free_port)"; done
  local start; start=$(now_ns)
  VORN_SANDBOX="$root" VORN_MEDIA_SERVER_PORT="$media" VORN_LOCAL_WEB_SERVER_PORT="$web" VORN_LOCAL_BIND_ADDRESS=127.0.0.1 \
    VORN_RESOURCES_DIR="$RESOURCES" VORN_MEDIA_SERVER_RESOURCES_DIR="$RESOURCES" VORN_NET_LOOPBACK_ONLY=1 HOME="$root" \
    "$APP" >/dev/null 2>&1 &
  pid=$!
  ms=$(wait_for "$start" "$pid" "$media /identity" "$web /") || { stop "$pid"; rm -rf "$root"; return 1; }
  stop "$pid"; rm -rf "$root"
  echo "$ms"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2] + a[NR/2+1]) / 2}'; }

server_ms=(); app_ms=()
for i in $(seq 1 "$RUNS"); do
  # Alternate which goes first, so a warm page cache favours neither.
  if (( i % 2 )); then
    s=$(run_server); a=$(run_app)
  else
    a=$(run_app); s=$(run_server)
  fi
  server_ms+=("$s"); app_ms+=("$a")
  printf 'run %2d: server %6d ms   app %6d ms\n' "$i" "$s" "$a"
done
ms_server=$(median "${server_ms[@]}")
ms_app=$(median "${app_ms[@]}")
ratio=$(awk -v a="$ms_app" -v s="$ms_server" 'BEGIN { if (s > 0) printf "%.2f", a / s; else print "inf" }')
echo "median vorn-media-server to /identity: ${ms_server} ms"
echo "median VornMobile to both servers:     ${ms_app} ms"
echo "ratio app/server: ${ratio} (target <= 2)"
