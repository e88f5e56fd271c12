# SPDX-License-Identifier: MIT
# Sourced by .ci/run before `cmake --workflow --preset windows`: installs the mingw-w64 cross
# compilers and wine when missing, and exports a booted wine prefix of this run's own
# (WINEPREFIX), removed with its server when the sourcing shell exits.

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
