#!/usr/bin/env bash
# Fails when a tracked C++ file is not in the style of the root .clang-format; prints the first
# place per file. The formatter's output differs between major versions, so the check runs the
# one scripts/install-deps.sh installs.
#   scripts/check-format.sh          checks every tracked C++ file
#   scripts/check-format.sh --fix    formats them in place
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

CLANG_FORMAT="${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}"
if [ -z "$CLANG_FORMAT" ]; then
    echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
fi
JOBS="${JOBS:-$(nproc)}"
PATTERNS=('*.h' '*.hh' '*.hpp' '*.inl' '*.ipp' '*.c' '*.cc' '*.cpp' '*.cxx')

if [ "${1:-}" = "--fix" ]; then
    git ls-files -z -- "${PATTERNS[@]}" | xargs -0 -r -P "$JOBS" -n 16 "$CLANG_FORMAT" -i --style=file
    exit 0
fi

total=$(git ls-files -- "${PATTERNS[@]}" | grep -c . || true)
# Each batch prints its findings in one write so that parallel batches do not interleave.
report=$(git ls-files -z -- "${PATTERNS[@]}" |
    xargs -0 -r -P "$JOBS" -n 16 sh -c \
        'out=$("$0" --dry-run -Werror --ferror-limit=1 --style=file "$@" 2>&1) || out="$out
check-format: failed batch"; printf "%s\n" "$out"' "$CLANG_FORMAT" || true)
bad=$(grep -oE '^[^: ]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u | grep -c . || true)
if grep -q '^check-format: failed batch' <<<"$report"; then
    grep -v -e '^$' -e '^check-format: failed batch' <<<"$report" || true
    if [ "$bad" -eq 0 ]; then
        echo "check-format: $CLANG_FORMAT failed" >&2
        exit 2
    fi
    echo "check-format: $bad of $total files are not formatted ($("$CLANG_FORMAT" --version | grep -oE '[0-9]+\.[0-9.]+' | head -1));" \
        "scripts/check-format.sh --fix formats them" >&2
    exit 1
fi
echo "check-format: all $total files formatted"
