#!/usr/bin/env bash
# The one command that installs what is missing, builds everything and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/install-deps.sh"
start=$(date +%s)
"$ROOT/scripts/build.sh" "$@"
built=$(date +%s)
echo "build time: $((built - start)) s"
# Tests only ever talk to loopback.
export VORN_NET_LOOPBACK_ONLY=1
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${JOBS:-$(nproc)}" || status=$?
echo "test time: $(( $(date +%s) - built )) s"
exit $status
