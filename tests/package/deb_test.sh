#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The Debian package test (run by .ci/run as root): builds kel_xml for the prefix /usr in
# build/deb, makes the package with `cpack -G DEB`, checks its contents, installs it with
# `dpkg -i`, builds the consumer of tests/package/consumer against the system paths alone
# (find_package and pkg-config with no prefix given) and runs it with the installed zepxml, then
# removes the package again with `dpkg -r`.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/deb
package=kel-xml

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "deb_test: $package is installed already; remove it first" >&2
    exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKEL_XML_TESTS=OFF -DKEL_XML_EXAMPLES=OFF -DKEL_XML_TOOLS=ON >/dev/null
cmake --build "$build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/"$package"_*.deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

contents=$(dpkg-deb -c "$deb")
for f in usr/include/zep_xml.h usr/include/kel_xml_ext.h usr/include/kel_xml.hpp usr/bin/zepxml \
         usr/share/man/man1/zepxml.1 usr/share/bash-completion/completions/zepxml \
         "libkel_xml.so.$version" kel_xml.pc kel_xmlConfig.cmake; do
    grep -q -- "$f" <<<"$contents" || { echo "deb_test: $f is not in the package" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"; dpkg -r "$package" >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb"

cmake -S "$root/tests/package/consumer" -B "$work/find_package" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DEXPECTED_VERSION="$version" >/dev/null
cmake --build "$work/find_package" >/dev/null
for program in "$work"/find_package/consumer*; do
    [ -x "$program" ] || continue
    [ "$("$program")" = "consumer ok" ] || { echo "deb_test: $program failed" >&2; exit 1; }
done

# shellcheck disable=SC2046 # pkg-config prints several words
cc -DKEL_XML_EXPECTED_VERSION="\"$version\"" -o "$work/consumer_pc" \
    "$root/tests/package/consumer/consumer.c" $(pkg-config --cflags --libs kel_xml)
[ "$("$work/consumer_pc")" = "consumer ok" ] || { echo "deb_test: the pkg-config consumer failed" >&2; exit 1; }

zepxml --version | grep -q "ZEP XML $version" || { echo "deb_test: zepxml --version" >&2; exit 1; }
if objdump -p /usr/bin/zepxml | grep -Eq 'RUNPATH|RPATH'; then
    echo "deb_test: /usr/bin/zepxml carries a RUNPATH" >&2
    exit 1
fi

dpkg -r "$package"
[ ! -e /usr/include/zep_xml.h ] || { echo "deb_test: dpkg -r left zep_xml.h" >&2; exit 1; }
echo "deb_test: $deb installed, used and removed"
