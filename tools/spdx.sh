#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Puts the line "SPDX-License-Identifier: MIT" atop every source, header, script and build file
# of the tree that lacks it, in the comment syntax of its type, after a "#!" line when there is
# one. Files that carry the line within their first five lines are left alone, so running it
# again changes nothing. Data files (XML fixtures, corpora, presets, Markdown) are not touched.
#
# Usage: tools/spdx.sh [--check] [ROOT]
#   --check   change nothing; list the files that lack the line and exit 1 when there are any
#   ROOT      the source tree (default: the one this script is in); its tracked files when it is
#             a git checkout, else every file outside build/ and .git/
set -euo pipefail

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

tag="SPDX-License-Identifier: MIT"

# comment_for FILE: prints the comment line for FILE, or nothing when FILE is not one of ours.
comment_for() {
    case $1 in
        *.cpp | *.cc | *.hpp) echo "// $tag" ;;
        *.c | *.h) echo "/* $tag */" ;;
        *CMakeLists.txt | *.cmake | *.cmake.in | *.pc.in) echo "# $tag" ;;
        *.sh | *.bash | *.bash-completion | .ci/*) echo "# $tag" ;;
        *.[1-9]) echo ".\\\" $tag" ;;
        *)
            # any other script with a "#!" line
            if head -c 2 "$1" 2>/dev/null | grep -q '^#!'; then echo "# $tag"; fi ;;
    esac
}

list_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files
    else
        find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'
    fi
}

missing=0
while IFS= read -r f; do
    [ -f "$f" ] || continue
    line=$(comment_for "$f")
    [ -n "$line" ] || continue
    head -n 5 "$f" | grep -q "SPDX-License-Identifier" && continue
    if [ "$check" -eq 1 ]; then
        echo "no SPDX line: $f"
        missing=$((missing + 1))
        continue
    fi
    tmp=$(mktemp "$f.spdx.XXXXXX")
    if head -c 2 "$f" | grep -q '^#!'; then
        { head -n 1 "$f"; printf '%s\n' "$line"; tail -n +2 "$f"; } >"$tmp"
    else
        { printf '%s\n' "$line"; cat "$f"; } >"$tmp"
    fi
    chmod --reference="$f" "$tmp" 2>/dev/null || true
    mv "$tmp" "$f"
    echo "added: $f"
done < <(list_files)

if [ "$check" -eq 1 ] && [ "$missing" -gt 0 ]; then
    echo "$missing files lack the line; run tools/spdx.sh to add it"
    exit 1
fi
exit 0
