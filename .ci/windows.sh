#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Windows stage of CI: cross-builds kel_xml.dll, the tool, the examples and the tests for 32-bit
# Windows with mingw-w64 (warnings as errors) and runs the whole suite under wine.
# Run by .ci/run after the Linux suites; also runs on its own: bash .ci/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== 32-bit Windows build, tests under wine =="

packages=(g++-mingw-w64-i686-posix wine wine32:i386)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A wine prefix of this run's own. Its first process starts services that would keep the pipes
# of whoever started it open, so the prefix is booted here, with a server that stays up, before
# ctest lists and runs the tests.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kelxml-wine.XXXXXX")
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p
wineboot </dev/null >/dev/null 2>&1

cmake --preset windows -DKEL_XML_WINEPREFIX="$WINEPREFIX"
cmake --build --preset windows -j "$(nproc)"
# A few wine processes in a thousand crash on exit after the test passed: each failed test gets
# one more run (--repeat until-pass:2, set in the preset).
ctest --preset windows -j "$(nproc)"
