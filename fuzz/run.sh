#!/usr/bin/env bash
# Builds the fuzz preset and runs the parser fuzzer for the given number of seconds (default 60)
# on a copy of the seed corpus. Exits non-zero when the fuzzer finds a crash, a leak, a timeout or
# a failed check; the failing input is kept in build/fuzz/ (crash-*, leak-*, timeout-*).
set -euo pipefail
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target parse_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp fuzz/corpus/* "$work/corpus/"
build/fuzz/fuzz/parse_fuzz -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -dict=fuzz/xml.dict -print_final_stats=1 -artifact_prefix="$root/build/fuzz/" "$work/corpus"
