#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# The Debian package test (run by .ci/run as root). Copies the source tree into a scratch folder,
# builds the packages of debian/ there with `dpkg-buildpackage -b`, and then:
#   - runs lintian on every package built; an error, or a warning that lintian_expected.txt does
#     not list with its reason, fails the test
#   - checks what each package holds: the library and its SONAME link, the development files and a
#     section-3 manual page for every function the C headers declare, the tool with its manual
#     page and completion, the copyright and changelog of each, the symbols file (every declared
#     function) and the ldconfig trigger
#   - installs them with `dpkg -i`, builds a C and a C++ consumer against the system paths alone
#     (find_package, pkg-config, the static library), runs them, runs zepxml, finds the manual
#     pages with `man -w`
#   - purges them and checks that none of their files is left.
# Tools it needs and lacks (debhelper, lintian, man-db, ...) are installed with apt-get.
# KEL_XML_MAINTAINER="Name <address>" builds the packages with that maintainer instead of the one
# in debian/control.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/package
packages=(libkel-xml2 libkel-xml-dev zepxml)

fail() { echo "deb_test: $*" >&2; exit 1; }

needed=(build-essential debhelper dpkg-dev fakeroot lintian man-db python3 cmake ninja-build
        pkg-config binutils file)
missing=()
for p in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "deb_test: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        fail "$p is installed already; remove it first"
    fi
done

version=$(sed -n '1s/^kel-xml (\([^)]*\)).*/\1/p' "$root/debian/changelog")
project_version=$(sed -n 's/^project(kel_xml VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$version" = "$project_version" ] || fail "debian/changelog says $version, CMakeLists.txt $project_version"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

work=$(mktemp -d)
cleanup() {
    dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# ---- Build, from a copy of the tree without its build folders ----
src=$work/kel-xml-$version
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' |
        xargs -0 cp --parents -t "$src" 2>/dev/null) || true
else
    (cd "$root" && find . -path ./build -prune -o -path ./.git -prune -o -type f -print0 |
        xargs -0 cp --parents -t "$src")
fi
[ -f "$src/debian/rules" ] || fail "the copy of the tree has no debian/rules"
if [ -n "${KEL_XML_MAINTAINER:-}" ]; then
    sed -i "s|^Maintainer: .*|Maintainer: $KEL_XML_MAINTAINER|" "$src/debian/control"
    sed -i "0,/^ -- .*  /s|^ -- .*  | -- $KEL_XML_MAINTAINER  |" "$src/debian/changelog"
fi
start=$(date +%s)
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) ||
    { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed"; }
echo "deb_test: dpkg-buildpackage took $(( $(date +%s) - start )) s"
debs=("$work"/*.deb)
for p in "${packages[@]}"; do
    [ -f "$work/${p}_${version}_${arch}.deb" ] || fail "no package ${p}_${version}_${arch}.deb was built"
done

# ---- lintian ----
lintian --version
status=0
for deb in "${debs[@]}"; do
    lintian --no-cfg --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 || true
    cat "$work/lintian.out"
    while IFS= read -r line; do
        case $line in
            E:*) echo "deb_test: lintian error: $line" >&2; status=1 ;;
            W:*)
                tag=$(sed -E 's/^W: ([^:]+): ([^ ]+).*/\1 \2/' <<<"$line")
                if ! grep -Eq "^$tag( |$)" "$here/lintian_expected.txt"; then
                    echo "deb_test: lintian warning not listed in lintian_expected.txt: $line" >&2
                    status=1
                fi ;;
        esac
    done <"$work/lintian.out"
done
[ $status -eq 0 ] || fail "lintian found faults"

# ---- What each package holds ----
contents() { dpkg-deb -c "$work/${1}_${version}_${arch}.deb" | awk '{print $6}' | sed 's|^\./|/|'; }
expect_in() { # PACKAGE FILE...
    local p=$1 list
    shift
    list=$(contents "$p")
    for f in "$@"; do
        grep -Eqx -- "$f(\.gz)?" <<<"$list" || fail "$f is not in $p" # dh_compress: longer docs
    done
}
lib=/usr/lib/$multiarch
functions=$(cat "$root/include/zep_xml.h" "$root/include/kel_xml_ext.h" |
    grep -oE '^ZEP_XML_API [^(]*\b(ZEP|KEL)_XML_[A-Za-z0-9_]+\(' | grep -oE '(ZEP|KEL)_XML_[A-Za-z0-9_]+\($' | tr -d '(' | sort -u)
[ -n "$functions" ] || fail "found no function in the headers"
man3=()
for f in $functions; do man3+=("/usr/share/man/man3/$f.3.gz"); done
for p in "${packages[@]}"; do
    expect_in "$p" "/usr/share/doc/$p/copyright" "/usr/share/doc/$p/changelog.gz"
done
expect_in libkel-xml2 "$lib/libkel_xml.so.$version" "$lib/libkel_xml.so.${version%%.*}"
expect_in libkel-xml-dev /usr/include/zep_xml.h /usr/include/kel_xml_ext.h /usr/include/kel_xml.hpp \
    "$lib/libkel_xml.so" "$lib/libkel_xml.a" "$lib/pkgconfig/kel_xml.pc" \
    "$lib/cmake/kel_xml/kel_xmlConfig.cmake" /usr/share/man/man3/kel_xml.3.gz "${man3[@]}" \
    /usr/share/doc/libkel-xml-dev/zep_xml.h.md /usr/share/doc/libkel-xml-dev/kel_xml_ext.h.md \
    /usr/share/doc/libkel-xml-dev/kel_xml.hpp.md
expect_in zepxml /usr/bin/zepxml /usr/share/man/man1/zepxml.1.gz /usr/share/bash-completion/completions/zepxml
if contents libkel-xml2 | grep -E '\.a$|/include/|/bin/'; then fail "libkel-xml2 holds more than the library"; fi
if contents zepxml | grep -E '/lib/'; then fail "zepxml holds a library"; fi

control=$work/control
dpkg-deb -e "$work/libkel-xml2_${version}_${arch}.deb" "$control"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "libkel-xml2 has no ldconfig trigger"
grep -q "^libkel_xml ${version%%.*} libkel-xml2" "$control/shlibs" || fail "libkel-xml2 has no shlibs line"
for f in $functions; do
    grep -q "^ $f@Base " "$control/symbols" || fail "the symbols file of libkel-xml2 lacks $f"
done
dpkg-deb -f "$work/zepxml_${version}_${arch}.deb" Depends | grep -q "libkel-xml2 (>= $version)" ||
    fail "zepxml does not depend on libkel-xml2 (>= $version)"
for exe in "$lib/libkel_xml.so.$version" /usr/bin/zepxml; do
    dir=$work/unpacked
    rm -rf "$dir"
    for deb in "$work"/libkel-xml2_*_"$arch".deb "$work"/zepxml_*_"$arch".deb; do dpkg-deb -x "$deb" "$dir"; done
    file "$dir$exe" | grep -q ', stripped' || fail "$exe is not stripped"
done

# ---- Installed: used from the system paths ----
dpkg -i "$work/libkel-xml2_${version}_${arch}.deb" "$work/libkel-xml-dev_${version}_${arch}.deb" \
    "$work/zepxml_${version}_${arch}.deb"
listed=$work/installed_files
dpkg -L "${packages[@]}" | sort -u >"$listed"

consumer=$here/consumer
expect_ok() { [ "$("$@")" = "consumer ok" ] || fail "$* did not print 'consumer ok'"; }
cmake -S "$consumer" -B "$work/find_package" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DEXPECTED_VERSION="$version" >/dev/null
cmake --build "$work/find_package" >/dev/null
expect_ok "$work/find_package/consumer"
expect_ok "$work/find_package/consumer_hpp"
# shellcheck disable=SC2046 # pkg-config prints several words
cc -DKEL_XML_EXPECTED_VERSION="\"$version\"" -o "$work/consumer_pc" "$consumer/consumer.c" \
    $(pkg-config --cflags --libs kel_xml)
expect_ok "$work/consumer_pc"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/consumer_hpp_pc" "$consumer/consumer_hpp.cpp" $(pkg-config --cflags --libs kel_xml)
expect_ok "$work/consumer_hpp_pc"
cc -DKEL_XML_EXPECTED_VERSION="\"$version\"" -o "$work/consumer_static" "$consumer/consumer.c" "$lib/libkel_xml.a"
expect_ok "$work/consumer_static"
if objdump -p "$work/consumer_static" | grep -q 'NEEDED.*libkel_xml'; then
    fail "the consumer linked with libkel_xml.a needs the shared library"
fi

zepxml --version | grep -q "ZEP XML $version" || fail "zepxml --version"
printf '<a><b c="1"/></a>\n' >"$work/ok.xml"
zepxml check "$work/ok.xml" >/dev/null || fail "zepxml check of a good file failed"
if objdump -p /usr/bin/zepxml | grep -Eq 'RUNPATH|RPATH'; then fail "/usr/bin/zepxml carries a RUNPATH"; fi
for page in zepxml ZEP_XML_ParseFileEx KEL_XML_Diagnose kel_xml; do
    man -w "$page" >/dev/null || fail "man -w $page finds no page"
done

# ---- Removed: nothing of theirs is left ----
dpkg --purge "${packages[@]}"
left=0
while IFS= read -r f; do
    if [ -e "$f" ] && [ ! -d "$f" ]; then echo "deb_test: left after the purge: $f" >&2; left=1; fi
done <"$listed"
[ $left -eq 0 ] || fail "files are left after dpkg --purge"
echo "deb_test: ${packages[*]} $version built, lintian-checked, installed, used and purged"
