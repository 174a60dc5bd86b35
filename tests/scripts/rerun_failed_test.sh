#!/usr/bin/env bash
# scripts/test.sh --rerun-failed over a CTest tree of two tests of its own, in a temporary folder:
# it runs again only what failed in the tree's last run, and nothing when nothing failed there.
# CTest itself keeps an earlier run's list of failed tests after a run that passed, and runs
# every test when asked to rerun without a list.
set -uo pipefail
script=$(realpath "${1:?usage: rerun_failed_test.sh <scripts/test.sh>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(rerun NONE)
enable_testing()
# "flaky" fails while the file "fail" is there; each test leaves its name in "runs" when it runs.
add_test(NAME flaky COMMAND sh -c "echo flaky >>runs; test ! -e fail")
add_test(NAME steady COMMAND sh -c "echo steady >>runs")
EOF
cmake -S "$work" -B "$work/build" >/dev/null || exit 1
cd "$work/build" || exit 1
failures=0
# run <expected status> <expected runs> <test.sh option>: one run of the script, then what ran.
run() {
    local status=0
    : >runs
    BUILD_DIR="$work/build" TEST_JOBS=1 bash "$script" "$3" >output 2>&1 || status=$?
    local ran
    ran=$(sort runs | tr '\n' ' ')
    if [ "$status" != "$1" ] || [ "$ran" != "$2" ]; then
        echo "FAIL: $3 ($4): status $status, ran \"$ran\"; expected status $1, ran \"$2\"" >&2
        sed 's/^/  | /' output >&2
        failures=$((failures + 1))
    fi
}
run 0 "" --rerun-failed "a tree that never ran"
touch fail
run 8 "flaky steady " --run-only "flaky fails"
rm fail
run 0 "flaky " --rerun-failed "after flaky failed"
touch fail
run 0 "" --rerun-failed "after the rerun passed"
rm fail
run 0 "flaky steady " --run-only "both pass"
touch fail
run 0 "" --rerun-failed "after a run that passed"
[ $failures -eq 0 ] && echo "rerun_failed_test: passed"
exit $((failures > 0))
