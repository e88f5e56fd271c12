#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per parse, per release and per write of kel_xml and pugixml, counted by callgrind
# (deterministic: the same binary and input give the same counts whatever the machine is doing).
#
#   bash bench/instructions.sh [--size BYTES] [--depth N] [--units N] [--reps N] [--no-static]
#
# Builds the bench preset when its probe is missing, runs build/bench/bench/insn_probe under
# `valgrind --tool=callgrind --collect-atstart=no` (it collects only the operations measured) and
# prints two tables:
#  - per document (the generated ones at about BYTES, default 1 MB; "deep" N levels, default
#    100,000; real files of the machine): instructions of ZEP_XML_ParseEx with calloc's clearing
#    of the arena blocks and without it (blocks from memory zeroed beforehand), of pugixml's
#    load_buffer, their ratio, per element, the releases, and ZEP_XML_Transform beside
#    save(format_raw); with the statically linked probe's ParseEx too unless --no-static;
#  - per unit, from pairs of documents that differ in one thing (N elements each, default
#    10,000): one element, one attribute, one reference (entity or numeric), one byte of text.
# Every count is per operation (the mean of --reps collected rounds, default 2, after one
# uncollected round). No threshold: the tables are for reading.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

size=$((1 << 20)) depth=100000 units=10000 reps=2 static=1
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --depth) depth=$2; shift 2 ;;
    --units) units=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --no-static) static=0; shift ;;
    *) echo "usage: $0 [--size BYTES] [--depth N] [--units N] [--reps N] [--no-static]" >&2; exit 2 ;;
  esac
done
command -v valgrind >/dev/null || { echo "valgrind is needed (Debian: valgrind)" >&2; exit 1; }
probe=build/bench/bench/insn_probe
if [ ! -x $probe ] || { [ $static = 1 ] && [ ! -x ${probe}_static ]; }; then
  cmake --workflow --preset bench >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=(--size "$size" --depth "$depth" --units "$units" --reps "$reps")
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/shared.%p" \
  $probe "${args[@]}" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
if [ $static = 1 ]; then
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/static.%p" \
    ${probe}_static "${args[@]}" --only kel >>"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
fi

# One line per dump: the link (shared, static), the probe's label fields and the count.
for f in "$work"/shared.*.* "$work"/static.*.*; do
  [ -e "$f" ] || continue
  link=$(basename "$f" | cut -d. -f1)
  label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  total=$(sed -n 's/^totals: //p' "$f")
  [ -n "$label" ] && echo "$link|$label|$total"
done >"$work/counts"

echo "Instructions per operation (callgrind; kel_xml $(git describe --always --dirty 2>/dev/null || echo '?'), size $size, reps $reps)"
awk -F'|' -v static=$static '
  # link|op|doc|reps|units|bytes|elements|total
  {
    key = ($1 == "static" ? "s:" : "") $2
    v[key, $3] = $8 / $4
    if (!($3 in bytes)) { order[n++] = $3; bytes[$3] = $6; elems[$3] = $7; units = $5 }
  }
  function r(a, b) { return (a > 0 && b > 0) ? sprintf("%.2f", a / b) : "-" }
  function m(x) { return x >= 1e6 ? sprintf("%.2fM", x / 1e6) : sprintf("%.1fK", x / 1e3) }
  END {
    print ""
    printf "| document | KB | elements | kel ParseEx | kel ParseEx, no clearing | pugixml load | ratio (no clearing) | kel / element | pugixml / element |"
    if (static) printf " kel static, no clearing |"
    print " kel FreeNode | pugixml free | kel Transform | pugixml save | ratio |"
    printf "|---|---|---|---|---|---|---|---|---|"
    if (static) printf "---|"
    print "---|---|---|---|---|"
    for (i = 0; i < n; ++i) {
      d = order[i]
      if (d ~ /^u\./) continue
      e = elems[d]
      printf "| %s | %.0f | %d | %s | %s | %s | %s | %.0f | %.0f |", d, bytes[d] / 1024, e, m(v["kel.parse", d]),
             m(v["kel0.parse", d]), m(v["pugi.parse", d]), r(v["kel0.parse", d], v["pugi.parse", d]),
             v["kel0.parse", d] / e, v["pugi.parse", d] / e
      if (static) printf " %s (%s of shared) |", m(v["s:kel0.parse", d]), r(v["s:kel0.parse", d], v["kel0.parse", d])
      printf " %s | %s | %s | %s | %s |\n", m(v["kel.free", d]), m(v["pugi.free", d]), m(v["kel.write", d]),
             m(v["pugi.write", d]), r(v["kel.write", d], v["pugi.write", d])
    }
    print ""
    print "Instructions per unit, from documents that differ in one thing (" units " elements each; kel parse without clearing):"
    print ""
    print "| unit | kel parse | pugixml parse | ratio | kel write | pugixml write | ratio |"
    print "|---|---|---|---|---|---|---|"
    split("element|attribute|reference|text byte", name, "|")
    split("u.elem2|u.attr6|u.refs|u.text96", hi, "|")
    split("u.elem1|u.elem1|u.plain|u.text32", lo, "|")
    split("1|6|9|64", per, "|")
    for (k = 1; k <= 4; ++k) {
      kp = (v["kel0.parse", hi[k]] - v["kel0.parse", lo[k]]) / (units * per[k])
      pp = (v["pugi.parse", hi[k]] - v["pugi.parse", lo[k]]) / (units * per[k])
      kw = (v["kel.write", hi[k]] - v["kel.write", lo[k]]) / (units * per[k])
      pw = (v["pugi.write", hi[k]] - v["pugi.write", lo[k]]) / (units * per[k])
      printf "| %s | %.1f | %.1f | %s | %.1f | %.1f | %s |\n", name[k], kp, pp, r(kp, pp), kw, pw, r(kw, pw)
    }
    if (("s:dec.fast", "u.refs") in v) {
      print ""
      print "The decoders alone, the text of each unit document decoded as one span (static probe):"
      print ""
      print "| decoder | per reference | per byte of the plain document |"
      print "|---|---|---|"
      split("s:dec.complete|s:dec.fast", dk, "|")
      split("XmlDecode (complete)|XmlDecodeSpan (one pass)", dn, "|")
      for (k = 1; k <= 2; ++k)
        printf "| %s | %.1f | %.2f |\n", dn[k], (v[dk[k], "u.refs"] - v[dk[k], "u.plain"]) / (units * 9),
               v[dk[k], "u.plain"] / bytes["u.plain"]
    }
  }' "$work/counts"
