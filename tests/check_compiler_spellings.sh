#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the library keeps its compiler-specific spellings in support/xml/xml_compiler.h:
#  1. no other file of support/xml names a GNU builtin or attribute, or a compiler or target
#     macro;
#  2. with a clang (CLANG, may be empty) and the mingw-w64 C headers: every file of support/xml and
#     the adapter's string and bounds files compile as the 32-bit MSVC target sees them
#     (_MSC_VER set, so the MSVC spellings are the ones compiled). The mingw headers want
#     __GNUC__ to be set as well; the library tests _MSC_VER first, so its MSVC branches are the
#     ones checked.
#   check_compiler_spellings.sh SOURCE_DIR [CLANG]
set -euo pipefail
root=$1
clang=${2:-}
cd "$root"

bad=$(grep -nE '__builtin_|__attribute__|__SSE2__|_M_X64|_M_IX86|__GNUC__|_MSC_VER|__clang__|__SIZEOF_INT128__|emmintrin|__forceinline|__declspec' \
        support/xml/*.cpp support/xml/*.h | grep -v '^support/xml/xml_compiler.h:' || true)
if [ -n "$bad" ]; then
  echo "compiler-specific spellings outside support/xml/xml_compiler.h:"
  echo "$bad"
  exit 1
fi

headers=/usr/i686-w64-mingw32/include
if [ -z "$clang" ] || [ ! -d "$headers" ]; then
  echo "no clang or no mingw-w64 headers: the MSVC compile is skipped"
  exit 0
fi
status=0
for f in support/xml/*.cpp support/adapter/kel_bounds.cpp support/adapter/kel_os_adapter.cpp; do
  for simd in "" -DKEL_XML_NO_SIMD; do
    if ! "$clang" --target=i686-pc-windows-msvc -fms-extensions -fms-compatibility -std=c++17 -fsyntax-only \
         -Wall -Werror -isystem "$headers" -D__GNUC__=4 -D__GNUC_MINOR__=9 -D_ALLOCA_S_MARKER_SIZE=8 \
         -Iinclude -Isupport/xml -Isupport/adapter -DKEL_XML_VERSION='"0"' $simd "$f"; then
      echo "does not compile for MSVC: $f $simd"
      status=1
    fi
  done
done
exit $status
