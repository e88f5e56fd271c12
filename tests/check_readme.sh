#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Checks that the code blocks of README.md which stand for files are those files word for word: a
# line "<!-- file: PATH -->" names the file, and the fenced block right after it must equal PATH
# (relative to the source tree) without the file's license line. Fails when the README names no
# file at all.
# Usage: check_readme.sh SOURCE_DIR
set -euo pipefail
root=${1:?usage: check_readme.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v out="$work" '
    /^<!-- file: [^ ]+ -->$/ { path = $3; want = 1; next }
    want && /^```/ { want = 0; inside = 1; n++; file = out "/" n; print path > (file ".path"); printf "" > file; next }
    inside && /^```$/ { inside = 0; close(file); next }
    inside { print >> file }
' "$root/README.md"

status=0
count=0
for block in "$work"/*.path; do
    [ -e "$block" ] || break
    count=$((count + 1))
    path=$(cat "$block")
    if [ ! -f "$root/$path" ]; then
        echo "README.md shows $path, which does not exist"
        status=1
        continue
    fi
    sed '1{/SPDX-License-Identifier/d}' "$root/$path" >"$work/expected"
    if ! diff -u "$work/expected" "${block%.path}" >"$work/diff"; then
        echo "README.md shows $path otherwise than the file (- file, + README):"
        cat "$work/diff"
        status=1
    fi
done
if [ "$count" -eq 0 ]; then
    echo "README.md names no file with <!-- file: PATH -->"
    status=1
fi
exit $status
