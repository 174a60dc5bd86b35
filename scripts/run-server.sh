#!/usr/bin/env bash
# Installs what is missing, builds the embedded media server on its own and runs it in the
# foreground. Ctrl-C (SIGINT) or SIGTERM stops it.
#   VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR  data root (default: $HOME, as the server does)
#   BUILD_DIR                                   build folder (default: build/)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/install-deps.sh"
export CCACHE_BASEDIR="$ROOT" CCACHE_COMPRESS=1 CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target vorn-media-server -j "${JOBS:-$(nproc)}"

# Until the library seed ships among the resources, build one from the base schema.
if [ -z "${VORN_MEDIA_SERVER_RESOURCES_DIR:-}" ] && [ ! -f "$ROOT/resources/com.vornapp.plugins.library.db" ]; then
  seed_dir="$BUILD_DIR/run-resources"
  if [ ! -f "$seed_dir/com.vornapp.plugins.library.db" ]; then
    mkdir -p "$seed_dir"
    sqlite3 "$seed_dir/com.vornapp.plugins.library.db" < "$ROOT/resources/schema/base.sql"
  fi
  export VORN_MEDIA_SERVER_RESOURCES_DIR="$seed_dir"
fi

exec "$BUILD_DIR/server/program/vorn-media-server"
