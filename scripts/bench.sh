#!/usr/bin/env bash
# Builds the benchmarks, and the programs they start, into build-bench/ (override with BUILD_DIR)
# with the build type's optimisation: build/, the test tree, compiles its code at -O1 for a
# shorter build (scripts/test.sh), and figures taken there are not the shipped code's. Extra
# arguments go to CMake. Prints the folder to run them from.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
"$ROOT/scripts/install-deps.sh"
# The empty value resets a tree that was configured with lowered optimisation.
TARGETS=vorn_benchmarks "$ROOT/scripts/build.sh" -DVORN_LAYER_OPT_FLAGS= -DVORN_BUILD_BENCH=ON "$@"
echo "benchmarks: $BUILD_DIR/bench/"
