#!/usr/bin/env bash
# Configures and builds the tree into build/ (override with BUILD_DIR). Extra arguments go to CMake.
# TARGETS="a b" builds only those targets; TARGETS=none only configures.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
# No CCACHE_BASEDIR: with it a tree cloned elsewhere hashes like this one, and ccache hands it
# precompiled headers built here, whose recorded header paths make its own includes define
# everything twice.
export CCACHE_COMPRESS=1
export CCACHE_NOHASHDIR=1
JOBS="${JOBS:-$(nproc)}"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja "$@"
if [ "${TARGETS:-}" = "none" ]; then exit 0; fi
# shellcheck disable=SC2086 # a list of target names
cmake --build "$BUILD_DIR" -j "$JOBS" ${TARGETS:+--target $TARGETS}
