# SPDX-License-Identifier: MIT
# Sourced by .ci/run before each Windows stage, with the wine architecture of that stage:
#   source .ci/wine.sh win32    before  cmake --workflow --preset windows
#   source .ci/wine.sh win64    before  cmake --workflow --preset windows64
# Installs what the Windows builds need when it is missing (the mingw-w64 cross compilers of both
# widths, wine with its 32-bit and 64-bit loaders, llvm for llvm-dlltool, clang and lld for the
# host that lld-link links), and exports a booted wine prefix of this run's own (WINEPREFIX,
# WINEARCH), removed with its server when the sourcing shell exits or the next stage sources this
# file again.

kelxml_wine_arch=${1:-win32}
case $kelxml_wine_arch in
  win32 | win64) ;;
  *) echo "usage: source .ci/wine.sh win32|win64" >&2; return 2 ;;
esac

packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 llvm clang lld)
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

# The prefix of the stage before, if any, goes first.
if [ -n "${KELXML_CI_WINEPREFIX:-}" ]; then
  WINEPREFIX=$KELXML_CI_WINEPREFIX wineserver -k 2>/dev/null || true
  rm -rf "$KELXML_CI_WINEPREFIX"
fi

# A wine prefix of this run's own. Its first process starts services that would keep the pipes
# of whoever started it open, so the prefix is booted here, with a server that stays up, before
# ctest lists and runs the tests. wine converts command lines and file names in the locale's
# encoding, which is UTF-8 for the tests.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kelxml-wine.XXXXXX")
KELXML_CI_WINEPREFIX=$WINEPREFIX
export WINEPREFIX WINEARCH=$kelxml_wine_arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
trap 'wineserver -k 2>/dev/null || true; rm -rf "$KELXML_CI_WINEPREFIX"' EXIT
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p
wineboot </dev/null >/dev/null 2>&1
