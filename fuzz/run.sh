#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz preset and runs libFuzzer targets on a copy of their seed corpora.
#
#   fuzz/run.sh TARGET [SECONDS] [WORKERS]   one target (default 60 seconds, 1 worker)
#   fuzz/run.sh [SECONDS]                    every target of fuzz/*_fuzz.cpp in turn (default 30
#                                            seconds each), as CI calls it
#
# A target's seeds are fuzz/corpus_TARGET/ (the parser's: fuzz/corpus/), its dictionary
# fuzz/TARGET.dict when there is one (the parser's: fuzz/xml.dict). Exits non-zero when a fuzzer
# finds a crash, a leak, a timeout or a failed check; the failing input is kept in build/fuzz/
# (crash-*, leak-*, timeout-*).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets=()
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  targets=("$1")
  secs=${2:-60}
  workers=${3:-1}
else
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
  secs=${1:-30}
  workers=1
fi

cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
  seeds=fuzz/corpus_$t
  dict=fuzz/$t.dict
  if [ "$t" = parse_fuzz ] || [ "$t" = parse_diff_fuzz ]; then seeds=fuzz/corpus; dict=fuzz/xml.dict; fi
  mkdir -p "$work/$t"
  if [ -d "$seeds" ]; then cp "$seeds"/* "$work/$t/"; fi
  args=(-max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$root/build/fuzz/")
  if [ -f "$dict" ]; then args+=(-dict="$dict"); fi
  echo "== $t: $secs seconds, $workers worker(s) =="
  # fork mode runs the workers side by side and stops at the first failure
  if [ "$workers" -gt 1 ]; then args+=(-fork="$workers"); fi
  build/fuzz/fuzz/"$t" "${args[@]}" "$work/$t"
done
