#!/bin/sh
# SPDX-License-Identifier: MIT
# The kel_xml demo: builds the library and the zepxml tool (into build/demo), then uses the tool
# to read, edit and write a copy of examples/sample.xml, printing each command and what it gave.
# Needs a C/C++ compiler and CMake 3.16; uses Ninja when it is there.
#
# Usage: ./examples/demo.sh
#        ZEPXML=/path/to/zepxml ./examples/demo.sh    (skips the build; the test suite does this)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/demo"

if [ -z "${ZEPXML:-}" ]; then
    echo "== Building kel_xml and zepxml in build/demo"
    mkdir -p "$root/build"
    generator=
    if command -v ninja >/dev/null 2>&1; then generator="-G Ninja"; fi
    # shellcheck disable=SC2086 # the generator option is one or no words
    cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release -DKEL_XML_TESTS=OFF \
        -DKEL_XML_EXAMPLES=OFF -DKEL_XML_TOOLS=ON >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
    cmake --build "$build" --target zepxml >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
    ZEPXML="$build/tools/zepxml"
fi

case $ZEPXML in /*) ;; *) ZEPXML="$(pwd)/$ZEPXML" ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/sample.xml" "$work/sample.xml"
cd "$work"

# show COMMENT ARGS...: prints the comment and the command line, then runs zepxml with ARGS.
show() {
    echo
    echo "# $1"
    shift
    echo "\$ zepxml $*"
    "$ZEPXML" "$@"
}

echo "== A copy of examples/sample.xml:"
cat sample.xml
show "The tool and the library" --version
show "Parse the file: counts of elements and attributes, and the depth" check sample.xml
show "Read the port of service.listen as a 16-bit unsigned number" \
    get sample.xml service.listen @port --type uint16
show "Read a text (entities come back decoded)" get sample.xml service.banner
show "Change the port; the file is written back" \
    set sample.xml service.listen @port 9090 --type uint16
show "Switch TLS on: a boolean is written as true or false" \
    set sample.xml service.listen @tls --type bool 1
show "Change the text of an element" set sample.xml service.workers 8 --type uint8
show "Add an attribute that was missing" set sample.xml service.storage.cache @max-size 64M
show "Read the port again" get sample.xml service.listen @port --type uint16
echo
echo "# A port above 65535 is refused with exit status 1, and the file stays as it was"
echo "\$ zepxml set sample.xml service.listen @port 70000 --type uint16"
if "$ZEPXML" set sample.xml service.listen @port 70000 --type uint16 2>&1; then
    echo "unexpected success"
    exit 1
fi
echo
echo "# The edited file itself: only the edited values changed; the declaration, the comment and"
echo "# the indentation are as they were"
echo "\$ cat sample.xml"
cat sample.xml
echo
echo "== Done: zepxml read, edited and wrote the sample document."
