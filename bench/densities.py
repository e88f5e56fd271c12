#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# densities.py -- the densities of XML files that bench/bench_docs.h builds its shapes to.
#
#   python3 bench/densities.py              the groups of real files below, one row per group
#   python3 bench/densities.py FILE...      one row per file (e.g. the generated documents that
#                                           `insn_probe --write DIR` stores)
#
# Per group, summed over its files: references (the five entities, other named ones, numeric
# ones) per KB, counted in the text outside comments and CDATA sections; CDATA sections per KB;
# elements per KB; attributes per element; bytes of non-blank character data per element that has
# any ("text element"), and the share of such elements; mean and maximum depth (the root is 1).
# Elements, attributes, text and depth come from Python's expat binding; a file it refuses is left
# out. The "all" row weighs every group by its bytes.
import sys, re, glob, xml.parsers.expat

groups = {
 "mime": ["/usr/share/mime/packages/*.xml"],
 "fontconfig": ["/etc/fonts/fonts.conf", "/etc/fonts/conf.avail/*.conf", "/usr/share/fontconfig/conf.avail/*.conf"],
 "dbus": ["/usr/share/dbus-1/*.conf", "/usr/share/dbus-1/system.d/*.conf", "/usr/share/dbus-1/interfaces/*.xml", "/etc/dbus-1/system.d/*.conf"],
 "xkb": ["/usr/share/X11/xkb/rules/*.xml"],
 "iso-codes": ["/usr/share/xml/iso-codes/*.xml"],
 "gdb": ["/usr/share/gdb/syscalls/*.xml", "/usr/share/gdb/python/../*.xml"],
 "metainfo": ["/usr/share/metainfo/*.xml", "/usr/share/appdata/*.xml"],
 "polkit": ["/usr/share/polkit-1/actions/*.policy"],
 "glib schemas": ["/usr/share/glib-2.0/schemas/*.xml"],
 "svg icons": ["/usr/share/icons/*/*/*/*.svg", "/usr/share/icons/*/*/*.svg"],
 "maven poms": ["/usr/share/maven-repo/**/*.pom", "/usr/share/maven-repo/**/*.xml"],
}
def measure(path):
    data = open(path, 'rb').read()
    st = dict(bytes=len(data), elems=0, attrs=0, text=0, textelems=0, depth=0, maxdepth=0, depthsum=0, cdata=0, refs=0)
    p = xml.parsers.expat.ParserCreate()
    p.SetParamEntityParsing(xml.parsers.expat.XML_PARAM_ENTITY_PARSING_NEVER)
    cur = []
    def start(n, a):
        st['elems'] += 1; st['attrs'] += len(a) // 2 if isinstance(a, list) else len(a)
        st['depth'] += 1; st['maxdepth'] = max(st['maxdepth'], st['depth']); st['depthsum'] += st['depth']
        cur.append([0])
    def end(n):
        t = cur.pop()[0]
        if t: st['text'] += t; st['textelems'] += 1
        st['depth'] -= 1
    def chars(d):
        if cur and d.strip(): cur[-1][0] += len(d.encode())
    def scd(): st['cdata'] += 1
    p.StartElementHandler = start; p.EndElementHandler = end; p.CharacterDataHandler = chars
    p.StartCdataSectionHandler = scd
    p.Parse(data, True)
    # references in the markup outside comments and CDATA sections
    body = re.sub(rb'<!--.*?-->', b'', data, flags=re.S)
    body = re.sub(rb'<!\[CDATA\[.*?\]\]>', b'', body, flags=re.S)
    st['refs'] = len(re.findall(rb'&(#[0-9]+|#x[0-9a-fA-F]+|[A-Za-z_][-A-Za-z0-9._]*);', body))
    return st
tot_all = None
print("| corpus | files | KB | refs/KB | CDATA/KB | elements/KB | attrs/element | text bytes/text element | text elements/element | mean depth | max depth |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
def row(name, files, t):
    kb = t['bytes'] / 1024
    print(f"| {name} | {files} | {kb:.0f} | {t['refs']/kb:.2f} | {t['cdata']/kb:.3f} | {t['elems']/kb:.2f} | {t['attrs']/max(1,t['elems']):.2f} | {t['text']/max(1,t['textelems']):.1f} | {t['textelems']/max(1,t['elems']):.2f} | {t['depthsum']/max(1,t['elems']):.2f} | {t['maxdepth']} |")
# The groups whose sums the generated shapes of bench_docs.h follow.
shapes = {
 "cfg-real: mime, xkb, fontconfig, maven": ["mime", "xkb", "fontconfig", "maven poms"],
 "attr-real: iso-codes": ["iso-codes"],
 "text-real: dbus, polkit, glib schemas": ["dbus", "polkit", "glib schemas"],
}
if len(sys.argv) > 1:
    groups = {f: [f] for f in sys.argv[1:]}
    shapes = {}
sums = {}
def add(t, s):
    if t is None: return dict(s)
    for k in s: t[k] = max(t[k], s[k]) if k == 'maxdepth' else t[k] + s[k]
    return t
for g, pats in groups.items():
    files = sorted(set(f for pat in pats for f in glob.glob(pat, recursive=True)))
    tot = None; n = 0
    for f in files:
        try: s = measure(f)
        except Exception as e: continue
        n += 1
        if tot is None: tot = dict(s)
        else:
            for k in s:
                tot[k] = max(tot[k], s[k]) if k == 'maxdepth' else tot[k] + s[k]
    if not tot: continue
    row(g, n, tot)
    tot['n'] = n
    sums[g] = tot
    tot_all = add(tot_all, tot)
row("all (byte-weighted)", tot_all['n'], tot_all)
for name, members in shapes.items():
    t = None
    for m in members:
        if m in sums: t = add(t, sums[m])
    if t: row(name, t['n'], t)
