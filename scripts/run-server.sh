#!/usr/bin/env bash
# Installs what is missing, builds the embedded media server on its own and runs it in the
# foreground. Ctrl-C (SIGINT) or SIGTERM stops it.
#   VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR  data root (default: $HOME, as the server does)
#   VORN_MEDIA_SERVER_PORT                     listening port (default 32400)
#   BUILD_DIR                                   build folder (default: build/)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/install-deps.sh"
# No CCACHE_BASEDIR, as scripts/build.sh says.
export CCACHE_COMPRESS=1 CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
# The target also builds its resource directory: the library seed and the message catalogs.
cmake --build "$BUILD_DIR" --target vorn-media-server -j "${JOBS:-$(nproc)}"
exec "$BUILD_DIR/server/program/vorn-media-server"
