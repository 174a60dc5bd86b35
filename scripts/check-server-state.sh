#!/usr/bin/env bash
# Keeps the embedded server's process-wide state from growing. The server's services belong to
# its owner (server/program/ServerServices), which makes them on start and ends them on stop; a
# new process-wide mutable object (a namespace-scope variable or a non-constant static) or a new
# test-only "...ForTests" function in server/ would outlive a stop and leak into the next start.
# Each one that stays is listed in scripts/server-state.txt with the reason it stays.
#   scripts/check-server-state.sh              checks this tree
#   scripts/check-server-state.sh --root DIR   checks the tree at DIR against its own list
#   scripts/check-server-state.sh --list       prints what the check finds, one "<file> <name>" a line
#   scripts/check-server-state.sh --self-test  plants new state in a copy of server/ and fails
#                                              unless exactly that is reported
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd -P)"

# "<file> <name>" for every process-wide mutable object in the .cpp files under server/ and
# every ...ForTests function declared in its headers. Constants, thread_locals and functions
# are not state; comment lines are skipped.
scan() {
    local root=$1
    (cd "$root" && find server -name '*.cpp' -o -name '*.h' | LC_ALL=C sort) | while read -r file; do
        awk -v file="$file" '
            function last_word(text,   n, words) {
                sub(/[ \t]*(=|\{|;|\[).*$/, "", text)
                n = split(text, words, /[ \t*&]+/)
                return words[n]
            }
            /^[ \t]*\/\// { next }
            file ~ /\.h$/ {
                line = $0
                while (match(line, /[A-Za-z_][A-Za-z0-9_]*ForTests[ \t]*\(/)) {
                    name = substr(line, RSTART, RLENGTH)
                    sub(/[ \t]*\($/, "", name)
                    print file, name
                    line = substr(line, RSTART + RLENGTH)
                }
                next
            }
            # A static inside a function or at namespace scope, unless constant or a function.
            /^[ \t]*static[ \t]/ {
                if ($0 ~ /^[ \t]*static[ \t]+(const|constexpr|thread_local|inline)[ \t]/) next
                if ($0 ~ /\)[ \t]*(const)?[ \t]*(noexcept)?[ \t]*(\{|;)?[ \t]*$/ && $0 !~ /=/) next
                print file, last_word($0)
                next
            }
            # A variable at namespace scope (the tree does not indent namespace bodies).
            /^[A-Za-z_]/ {
                if ($0 ~ /^(const|constexpr|namespace|using|template|struct|class|enum|union|typedef|extern|inline|thread_local|return|static_assert|friend|public|private|protected|default|case)[ \t:;]/) next
                head = $0
                sub(/[ \t]*(=|\{|;).*$/, "", head)
                if (head ~ /[()]/ || head ~ /operator/ || $0 !~ /(=|\{|;)/ || head ~ /^[A-Za-z_:]+$/) next
                if (head ~ /(^|[ \t])const[ \t]/) next
                print file, last_word($0)
            }
        ' "$root/$file"
    done | LC_ALL=C sort -u
}

# "<file> <name>" for every entry of the list, and a complaint for an entry without a reason.
read_list() {
    local list=$1
    awk '
        /^[ \t]*(#|$)/ { next }
        {
            split($0, parts, / -- /)
            if (parts[2] == "" || parts[2] ~ /^[ \t]*$/) { print "REASONLESS " $1; next }
            n = split(parts[1], fields, /[ \t]+/)
            for (i = 2; i <= n; ++i) if (fields[i] != "") print $1, fields[i]
        }
    ' "$list" | LC_ALL=C sort -u
}

check_tree() {
    local root=$1 found listed problems=0
    found=$(scan "$root")
    listed=$(read_list "$root/scripts/server-state.txt")
    while read -r entry; do
        [ -n "$entry" ] || continue
        echo "scripts/server-state.txt: ${entry#REASONLESS } has no reason (\"<file> <names> -- <why it stays>\")"
        problems=$((problems + 1))
    done < <(echo "$listed" | grep '^REASONLESS ' || true)
    while read -r file name; do
        [ -n "$file" ] || continue
        if [[ $name == *ForTests ]]; then
            echo "$file: new test-only hook '$name' (build the server's owner with a double instead)"
        else
            echo "$file: new process-wide object '$name' (make it a member of a service the owner builds)"
        fi
        problems=$((problems + 1))
    done < <(LC_ALL=C comm -23 <(echo "$found") <(echo "$listed" | grep -v '^REASONLESS ' || true))
    # An entry whose object is gone would let a new one of that name in unseen.
    while read -r file name; do
        [ -n "$file" ] || continue
        echo "scripts/server-state.txt: $file $name is gone; take it off the list"
        problems=$((problems + 1))
    done < <(LC_ALL=C comm -13 <(echo "$found") <(echo "$listed" | grep -v '^REASONLESS ' || true))
    [ $problems -eq 0 ]
}

self_test() {
    local tmp report expected
    tmp=$(mktemp -d)
    SELF_TEST_DIR=$tmp
    trap 'rm -rf "$SELF_TEST_DIR"' EXIT
    mkdir -p "$tmp/scripts"
    cp -r "$ROOT/server" "$tmp/server"
    cp "$ROOT/scripts/server-state.txt" "$tmp/scripts/"
    if ! check_tree "$tmp" >/dev/null; then
        echo "check-server-state self-test: the copy is not clean before planting" >&2
        return 1
    fi
    mkdir -p "$tmp/server/planted"
    cat >"$tmp/server/planted/Planted.cpp" <<'PLANT'
#include <atomic>
#include <mutex>
namespace vorn::server {
namespace {
std::mutex gPlantedLock;
const int kConstantIsFine = 1;
thread_local int tPerThreadIsFine = 0;
}  // namespace
std::atomic<int> plantedCounter{0};
int plantedFunctionIsFine(int value) { return value; }
static int plantedFileStatic = 0;
int* plantedCache() {
    static int cache[4];
    static const int kAlsoFine = 2;
    return cache;
}
}  // namespace vorn::server
PLANT
    cat >"$tmp/server/planted/Planted.h" <<'PLANT'
#pragma once
namespace vorn::server {
void resetPlantedForTests();
static int plantedFunction();
}  // namespace vorn::server
PLANT
    echo "server/planted/Other.cpp gOther" >>"$tmp/scripts/server-state.txt"
    echo "server/planted/Planted.cpp gRemoved -- stays for a planted reason" >>"$tmp/scripts/server-state.txt"
    report=$(check_tree "$tmp" || true)
    expected="scripts/server-state.txt: server/planted/Other.cpp has no reason (\"<file> <names> -- <why it stays>\")
server/planted/Planted.cpp: new process-wide object 'cache' (make it a member of a service the owner builds)
server/planted/Planted.cpp: new process-wide object 'gPlantedLock' (make it a member of a service the owner builds)
server/planted/Planted.cpp: new process-wide object 'plantedCounter' (make it a member of a service the owner builds)
server/planted/Planted.cpp: new process-wide object 'plantedFileStatic' (make it a member of a service the owner builds)
server/planted/Planted.h: new test-only hook 'resetPlantedForTests' (build the server's owner with a double instead)
scripts/server-state.txt: server/planted/Planted.cpp gRemoved is gone; take it off the list"
    if [ "$report" != "$expected" ]; then
        echo "check-server-state self-test: the planted state was not reported exactly" >&2
        diff <(echo "$expected") <(echo "$report") >&2 || true
        return 1
    fi
    echo "check-server-state self-test: passed"
}

case "${1:-}" in
    --self-test) self_test ;;
    --list) scan "$ROOT" ;;
    --root) check_tree "$(cd "$2" && pwd -P)" ;;
    "") check_tree "$ROOT" ;;
    *)
        echo "usage: $0 [--root DIR | --list | --self-test]" >&2
        exit 2
        ;;
esac
