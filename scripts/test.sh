#!/usr/bin/env bash
# The one command that installs what is missing, builds and runs the tests.
#   scripts/test.sh [--sanitize thread|address] [--build-only|--run-only|--rerun-failed] [-D<cmake option>...] [regex...]
# Without a regex it builds everything and runs every test. Regexes that name test programs
# ('test_server_(http|runtime)') build only those programs and run their tests; any other regex
# selects test suites by name after a full build (with the suites that share their CTest entry,
# "<program>.<suite>+<suite>..."). --sanitize builds into a folder of its own beside
# the usual one (build-san-thread/, build-san-address/) without the benchmarks, where "address"
# means AddressSanitizer with UndefinedBehaviorSanitizer; a sanitizer report fails the test it
# comes from. The usual tree and AddressSanitizer's compile the code under test at -O1 (the usual
# one through VORN_LAYER_OPT_FLAGS, which a -D given here overrides), ThreadSanitizer's at -O0:
# benchmarks run from scripts/bench.sh's tree.
# --build-only stops after the build; --run-only runs the tests of a tree built before (with the
# same arguments), so that another build can share the cores meanwhile; --rerun-failed runs again
# only the tests that failed in the tree's last run, with the same sanitizer options. JOBS sets the build's
# parallelism (default: the cores) and the tests' (twice JOBS in the usual tree, JOBS in a
# sanitized one), TEST_JOBS the tests' alone.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

sanitize=""
mode=both
rerun=0
cmake_args=()
regexes=()
while [ $# -gt 0 ]; do
    case "$1" in
        --sanitize) sanitize="${2:?--sanitize needs thread or address}"; shift 2 ;;
        --sanitize=*) sanitize="${1#*=}"; shift ;;
        --build-only) mode=build; shift ;;
        --run-only) mode=run; shift ;;
        --rerun-failed) mode=run; rerun=1; shift ;;
        -D*) cmake_args+=("$1"); shift ;;
        *) regexes+=("$1"); shift ;;
    esac
done

case "$sanitize" in
    "")
        BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
        # The code under test at -O1 (about a fifth off each layer batch against -O2; -O0 measured
        # within the noise of -O1 on g++, with tests a few seconds longer): the benchmarks are
        # still compiled here, but their figures come from scripts/bench.sh's tree. No debug
        # information: a failure names its file and line through GoogleTest, and without line
        # tables a layer batch compiles a tenth faster, a test batch an eighth. A debugging
        # session gives -DVORN_LAYER_OPT_FLAGS="-O1 -g" -DVORN_TEST_DEBUG_FLAGS=-g.
        cmake_args=("-DVORN_LAYER_OPT_FLAGS=-O1 -g0" -DVORN_TEST_DEBUG_FLAGS=-g0 "${cmake_args[@]}")
        # Two suites per core: one per core left half the CPU time idle (the suites mostly wait on
        # sockets and timers), and two took two fifths off the tests on two cores.
        tests_per_core=2
        ;;
    thread | address)
        BUILD_DIR="${BUILD_DIR:-$ROOT/build}-san-$sanitize"
        # clang's ThreadSanitizer at -O0 took a third less CPU time over the whole sanitized
        # tree than at -O1 (a kit layer batch half), and its suites a fifth more; AddressSanitizer
        # keeps -O1, unmeasured.
        sanitizers=thread opt=-O0
        # One suite per core: instrumented, they leave little idle, and timing tests that hold at
        # two per core in the usual tree did not under ThreadSanitizer.
        tests_per_core=1
        if [ "$sanitize" = address ]; then sanitizers="address;undefined" opt=-O1; fi
        # ThreadSanitizer's tree compiles with clang (THREAD_SANITIZER_CC and _CXX, default
        # clang-19): it built the whole tree in two thirds of g++'s CPU time, and this tree is the
        # second full build of every CI run. The usual tree stays on g++, the project's compiler,
        # so CI builds the code with both. AddressSanitizer's tree stays on g++.
        if [ "$sanitize" = thread ]; then
            cmake_args=("-DCMAKE_C_COMPILER=${THREAD_SANITIZER_CC:-clang-19}"
                "-DCMAKE_CXX_COMPILER=${THREAD_SANITIZER_CXX:-clang++-19}" "${cmake_args[@]}")
        fi
        # Line tables are all a report needs: without them a layer batch compiles a fifth faster,
        # but a report names only the functions, not their files and lines. The test programs'
        # own frames do without (an eighth off their batches): the test's name and the layers'
        # frames place a report.
        cmake_args=("-DVORN_SANITIZE=$sanitizers" -DVORN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt -g1 -DNDEBUG"
            -DVORN_TEST_DEBUG_FLAGS=-g0 "${cmake_args[@]}")
        export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp}"
        export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1}"
        export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1 print_stacktrace=1}"
        ;;
    *)
        echo "usage: $0 [--sanitize thread|address] [-D<cmake option>...] [regex...]" >&2
        exit 2 ;;
esac
export BUILD_DIR

[ "$mode" = run ] || "$ROOT/scripts/install-deps.sh"
start=$(date +%s)
ctest_args=()
build() { [ "$mode" = run ] || "$ROOT/scripts/build.sh" "${cmake_args[@]}"; }
if [ ${#regexes[@]} -eq 0 ]; then
    build
else
    pattern=$(IFS='|'; echo "${regexes[*]}")
    TARGETS=none build
    programs=()
    every_regex_names_a_program=1
    for r in "${regexes[@]}"; do
        mapfile -t found < <(grep -E -- "$r" "$BUILD_DIR/vorn-test-programs.txt" || true)
        [ ${#found[@]} -gt 0 ] || every_regex_names_a_program=0
        programs+=("${found[@]}")
    done
    if [ $every_regex_names_a_program -eq 1 ]; then
        # Test names start with their program's name: the same regexes select their tests.
        TARGETS="$(printf '%s\n' "${programs[@]}" | sort -u | tr '\n' ' ')vorn_test_resources" build
    else
        build
    fi
    ctest_args=(-R "$pattern")
fi
built=$(date +%s)
[ "$mode" = run ] || echo "build time: $((built - start)) s"
[ "$mode" = build ] && exit 0
# Tests only ever talk to loopback.
export VORN_NET_LOOPBACK_ONLY=1
status=0
# CTest writes its list of failed tests only when one fails, so a run that passed would leave an
# earlier run's list for --rerun-failed, and asked to rerun without a list it runs every test.
failed_list="$BUILD_DIR/Testing/Temporary/LastTestsFailed.log"
if [ $rerun -eq 1 ]; then
    if [ ! -s "$failed_list" ]; then
        echo "no test failed in the last run of $BUILD_DIR"
        exit 0
    fi
    ctest_args=(--rerun-failed)
else
    rm -f "$failed_list"
fi
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${TEST_JOBS:-$((${JOBS:-$(nproc)} * tests_per_core))}" "${ctest_args[@]}" || status=$?
[ $status -ne 0 ] || rm -f "$failed_list"
echo "test time: $(( $(date +%s) - built )) s"
exit $status
