#!/usr/bin/env bash
# Keeps the floors and the layers. Every quoted include must be a full path from the source root
# to a file that exists, and must point to the includer's own folder, to a lower floor of its
# layer, or to a layer the includer's layer may use. The floors and the few headers the server
# may take from the platform are in scripts/layers.txt.
#   scripts/check-layers.sh              checks this tree (tracked files and new ones)
#   scripts/check-layers.sh --root DIR   checks the tree at DIR against its own layers.txt
#   scripts/check-layers.sh --self-test  plants violations in a copy of this tree and fails
#                                        unless exactly those are reported
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd -P)"

# Layers other layers may include, and what their own tests may reach besides tests/support.
# tests/support/ and bench/ may include anything (support helpers serve several layers).
AWK_RULES='
BEGIN {
    uses["platform"] = "platform"
    uses["kit"] = "kit platform"
    uses["app"] = "app kit platform"
    uses["widget"] = "widget platform"
    uses["server"] = "server"
}
function layer_of(p,   i) { return substr(p, 1, (i = index(p, "/")) ? i - 1 : length(p)) }
function area_of(p,   parts) { split(p, parts, "/"); return parts[2] }
# The longest mapped folder that holds p, or "" when none does.
function folder_of(p,   d) {
    d = p
    while (sub(/\/[^\/]*$/, "", d)) if (d in floor) return d
    return ""
}
function may_use(layer, target,   names, n, k) {
    if ((layer SUBSEP target) in allow) return 1
    n = split(uses[layer], names, " ")
    for (k = 1; k <= n; ++k) if (layer_of(target) == names[k]) return 1
    return 0
}
function report(text) { print text; ++problems }
function basename(p) { sub(/.*\//, "", p); return p }
function dirname(p) { return sub(/\/[^\/]*$/, "", p) ? p : "" }
# The file a relative include most likely meant, as a hint.
function meant(from, target,   d, c, n, k, found, hit) {
    d = dirname(from)
    if (d != "" && ((d "/" target) in files)) return d "/" target
    n = split(byname[basename(target)], c, " ")
    for (k = 1; k <= n; ++k)
        if (c[k] == target || substr(c[k], length(c[k]) - length(target)) == "/" target) { ++found; hit = c[k] }
    return found == 1 ? hit : ""
}

FILENAME == ARGV[1] {
    if ($0 ~ /^[[:space:]]*(#|$)/) next
    if ($1 == "allow" && NF == 3) { allow[$2 SUBSEP $3] = 1; next }
    if (NF == 2 && $2 ~ /^[0-9]+$/) { sub(/\/+$/, "", $1); floor[$1] = $2 + 0; next }
    report("scripts/layers.txt:" FNR ": expected \"<folder> <floor>\" or \"allow <layer> <header>\"")
    next
}
FILENAME == ARGV[2] {
    files[$0] = 1
    byname[basename($0)] = byname[basename($0)] " " $0
    if ($0 ~ CXX && (layer_of($0) in uses)) sources[++nsources] = $0
    next
}
{
    # grep -Hn output: <file>:<line>:<text>
    i = index($0, ":"); from = substr($0, 1, i - 1); rest = substr($0, i + 1)
    i = index(rest, ":"); line = substr(rest, 1, i - 1); text = substr(rest, i + 1)
    if (!match(text, /"[^"]*"/)) next
    target = substr(text, RSTART + 1, RLENGTH - 2)
    where = from ":" line ": \"" target "\""

    if (!(target in files)) {
        hint = meant(from, target)
        report(where " is not a full path from the source root" (hint != "" ? " (\"" hint "\"?)" : ""))
        next
    }
    layer = layer_of(from)
    if (layer == "tests") {
        area = area_of(from)
        if (!(area in uses)) next
        if (index(target, "tests/support/") == 1 || index(target, "tests/" area "/") == 1) next
        if (layer_of(target) != "tests" && may_use(area, target)) next
        report(where " crosses from tests/" area " to " (layer_of(target) == "tests" ? "tests/" area_of(target) : layer_of(target)))
        next
    }
    if (!(layer in uses)) next
    if (layer_of(target) != layer) {
        if (!may_use(layer, target)) report(where " crosses from " layer " to " layer_of(target))
        next
    }
    own = folder_of(from); other = folder_of(target)
    if (own == "" || other == "" || own == other) next
    if (floor[other] > floor[own])
        report(where " goes up from " own " (floor " floor[own] ") to " other " (floor " floor[other] ")")
    else if (floor[other] == floor[own])
        report(where " goes across from " own " to " other " (both floor " floor[own] ")")
}
END {
    for (k = 1; k <= nsources; ++k) {
        f = sources[k]
        if (folder_of(f) != "" || (dirname(f) in told)) continue
        told[dirname(f)] = 1
        report(f ":1: folder " dirname(f) " has no floor: add \"" dirname(f) " <floor>\" to scripts/layers.txt")
    }
    if (MODE == "floors")
        for (k = 1; k <= nsources; ++k) if (folder_of(sources[k]) != "") print "floor", layer_of(sources[k]), floor[folder_of(sources[k])], sources[k]
    exit (problems > 0)
}
'
CXX='\.(h|hh|hpp|hxx|inl|ipp|tcc|c|cc|cpp|cxx)$'

# Every file of the tree at $1, relative to it: tracked and new files of a git work tree,
# otherwise everything but build folders.
list_files() {
    local root=$1
    if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
        comm -23 <(git -C "$root" ls-files -co --exclude-standard | LC_ALL=C sort -u) \
                 <(git -C "$root" ls-files -d | LC_ALL=C sort -u)
    else
        (cd "$root" && find . -path './build*' -prune -o -path './.git' -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort)
    fi
}

# Prints one line per problem of the tree at $1 (sorted) and fails when there is any.
# With MODE=floors, also prints "floor <layer> <floor> <file>" for every mapped source file.
check_tree() {
    local root=$1 work status=0
    if [ ! -f "$root/scripts/layers.txt" ]; then
        echo "check-layers: $root/scripts/layers.txt is missing" >&2
        return 2
    fi
    work=$(mktemp -d)
    list_files "$root" >"$work/files"
    (cd "$root" && grep -E "$CXX" "$work/files" | tr '\n' '\0' |
        xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --) >"$work/includes" || true
    awk -v CXX="$CXX" -v MODE="${MODE:-check}" "$AWK_RULES" \
        "$root/scripts/layers.txt" "$work/files" "$work/includes" >"$work/out" || status=1
    LC_ALL=C sort -t: -k1,1 -k2,2n "$work/out"
    rm -rf "$work"
    return $status
}

# Appends an include to a file and prints "<file>:<line>: \"<target>\"", the start of the line
# the check must report for it.
plant_include() {
    local tree=$1 file=$2 target=$3
    if [ -s "$tree/$file" ] && [ -n "$(tail -c1 "$tree/$file")" ]; then echo >>"$tree/$file"; fi
    echo "#include \"$target\"" >>"$tree/$file"
    echo "$file:$(wc -l <"$tree/$file"): \"$target\""
}

self_test() {
    local real base planted expected=() floors bottom top kitfile serverhdr barefile fresh tmp
    tmp=$(mktemp -d)
    SELF_TEST_DIR=$tmp
    trap 'rm -rf "$SELF_TEST_DIR"' EXIT
    list_files "$ROOT" | tar -C "$ROOT" -cf - -T - | tar -C "$tmp" -xf -

    real=$(check_tree "$ROOT" || true)
    base=$(check_tree "$tmp" || true)
    if [ "$real" != "$base" ]; then
        echo "check-layers self-test: the copy does not report what the tree reports" >&2
        diff <(echo "$real") <(echo "$base") >&2 || true
        return 1
    fi

    floors=$(MODE=floors check_tree "$tmp" | grep '^floor ' || true)
    # A file of the bottom server floor includes one of the top floor (a header if it has one).
    bottom=$(echo "$floors" | awk '$2 == "server"' | sort -k3,3n -k4,4 | awk 'NR == 1 {print $4}')
    # The awk programs read their whole input rather than exit early: under pipefail a writer
    # cut off by an early exit fails the whole check (SIGPIPE) once the list outgrows a pipe.
    top=$(echo "$floors" | awk '$2 == "server"' | sort -k3,3nr -k4,4 |
        awk 'NR == 1 {f = $3} $3 != f {stop = 1} !stop {all[++n] = $4; if (h == "" && $4 ~ /\.h$/) h = $4}
             END {print (h != "" ? h : all[1])}')
    kitfile=$(echo "$floors" | awk '$2 == "kit" && !found {print $4; found = 1}')
    serverhdr=$(echo "$floors" | awk '$2 == "server" && $4 ~ /\.h$/ && !found {print $4; found = 1}')
    if [ -z "$bottom" ] || [ -z "$top" ] || [ -z "$kitfile" ] || [ -z "$serverhdr" ]; then
        echo "check-layers self-test: the tree has no server or kit files to plant into" >&2
        return 1
    fi
    expected+=("$(plant_include "$tmp" "$bottom" "$top") goes up from ")
    expected+=("$(plant_include "$tmp" "$kitfile" "$serverhdr") crosses from kit to server")
    # A path relative to the includer's folder is refused too.
    barefile=$(echo "$floors" | awk -v h="$serverhdr" '$2 == "server" && $4 != h && !found {print $4; found = 1}')
    expected+=("$(plant_include "$tmp" "$barefile" "${serverhdr##*/}") is not a full path")
    # A source folder without a floor.
    fresh=server/zz-planted-folder/Planted.h
    mkdir -p "$tmp/${fresh%/*}"
    echo "#pragma once" >"$tmp/$fresh"
    expected+=("$fresh:1: folder ${fresh%/*} has no floor")

    if planted=$(check_tree "$tmp"); then
        echo "check-layers self-test: the planted copy passed the check" >&2
        return 1
    fi
    local added removed status=0
    added=$(comm -13 <(echo "$base" | LC_ALL=C sort) <(echo "$planted" | LC_ALL=C sort))
    removed=$(comm -23 <(echo "$base" | LC_ALL=C sort) <(echo "$planted" | LC_ALL=C sort))
    for want in "${expected[@]}"; do
        if ! grep -qF -- "$want" <<<"$added"; then
            echo "check-layers self-test: not reported: $want" >&2
            status=1
        fi
    done
    if [ "$(grep -c . <<<"$added")" -ne "${#expected[@]}" ] || [ -n "$removed" ]; then
        echo "check-layers self-test: the planted copy reports more or less than the plants:" >&2
        diff <(echo "$base" | LC_ALL=C sort) <(echo "$planted" | LC_ALL=C sort) >&2 || true
        status=1
    fi
    if [ $status -eq 0 ]; then
        echo "check-layers self-test: all ${#expected[@]} planted violations reported"
        sed 's/^/  /' <<<"$added"
    fi
    return $status
}

case "${1:-}" in
    --self-test) self_test ;;
    --root)
        root="$(cd "${2:?--root needs a folder}" && pwd -P)"
        check_tree "$root" ;;
    "")
        out=$(check_tree "$ROOT") && status=0 || status=$?
        if [ -n "$out" ]; then echo "$out"; fi
        if [ $status -ne 0 ]; then
            echo "check-layers: $(grep -c . <<<"$out") problem(s); floors are in scripts/layers.txt" >&2
        fi
        exit $status ;;
    *)
        echo "usage: $0 [--self-test | --root DIR]" >&2
        exit 2 ;;
esac
