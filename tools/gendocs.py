#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
#
# Makes the reference of kel_xml from the comments of its public headers: one Markdown page per
# header in docs/ and a section-3 manual page per C function (plus kel_xml(3), the overview).
#
# Where the text comes from:
#   - include/zep_xml.h and include/kel_xml_ext.h: a "/* ---- Title ----" banner opens a group,
#     the rest of its comment is the group's introduction; the comment right above a declaration
#     documents it, and declarations that follow it with no blank line share it. A declaration
#     with no comment of its own or of its run is an error: the reference would have no entry.
#   - include/kel_xml.hpp: the "//" comment right above a class and above each public member
#     ("// ---- Title ----" banners inside a class open a group of members).
#   - tools/reference_notes.txt: ownership and cost, by group title, function or class name.
#   - examples/*.c, examples/*.cpp: the lines between "[example: Title]" and "[end example]"
#     comments are the example of the group or class of that title ("Title, Title" for several;
#     "header: Title" for a group title that two headers share).
# The "Errors:" part of a C function's comment becomes the page's list of statuses, each with its
# meaning from the status codes' own comments.
#
# Usage: tools/gendocs.py [--root DIR] [--docs OUT] [--man OUT] [--check]
#   --docs OUT  write the Markdown pages into OUT (the checked-in copy is docs/)
#   --man OUT   write the manual pages into OUT (the build does this; they are not checked in)
#   --check     write nothing; exit 1 when docs/ differs from what the headers give now
# A C function without a comment is left out and named on stderr; --check then fails, the other
# runs go on (a build is not stopped by it; the suite's --check is). Only the Python standard
# library is used.
import argparse
import difflib
import os
import re
import sys

C_HEADERS = ["zep_xml.h", "kel_xml_ext.h"]
HPP_HEADER = "kel_xml.hpp"


class Fault(Exception):
    pass


MISSING = []  # the declarations without a comment, which the reference has no entry for


# ---- Comment text ----

def comment_lines(raw_lines, marker):
    """The text lines of a comment: comment marks and the one space after them removed."""
    out = []
    for line in raw_lines:
        s = line.strip()
        if marker == "c":
            if s.startswith("/*"):
                s = s[2:]
            elif s.startswith("**"):
                s = s[2:]
            elif s.startswith("*") and not s.startswith("*/"):
                s = s[1:]
            if s.endswith("*/"):
                s = s[:-2]
        else:
            s = s[2:] if s.startswith("//") else s
        if s.startswith(" "):
            s = s[1:]
        out.append(s.rstrip())
    return out


def blocks(lines):
    """Splits comment text into blocks: ("p", text), ("list", [items]) or ("pre", [lines])."""
    result = []
    para, items, pre = [], [], []

    def flush():
        if para:
            result.append(("p", " ".join(para)))
            para.clear()
        if items:
            result.append(("list", list(items)))
            items.clear()
        if pre:
            result.append(("pre", list(pre)))
            pre.clear()

    for line in lines:
        if not line.strip():
            flush()
        elif re.match(r"^\s*- ", line):
            if para or pre:
                flush()
            items.append(line.strip()[2:])
        elif items and line.startswith(" "):
            items[-1] += " " + line.strip()
        elif line.startswith("  "):
            if para or items:
                flush()
            pre.append(line)
        else:
            if items or pre:
                flush()
            para.append(line.strip())
    flush()
    return result


def plain(lines):
    return " ".join(l.strip() for l in lines if l.strip())


def drop_title(lines):
    """A header's opening comment without its "name.h -- " title, the sentence made whole."""
    if lines and " -- " in lines[0]:
        rest = lines[0].split(" -- ", 1)[1]
        lines = [rest[:1].upper() + rest[1:]] + lines[1:]
    return lines


# ---- The C headers ----

def parse_c_header(path):
    """Reads a C header into {"name", "intro", "groups": [{"title", "intro", "items"}]}."""
    lines = open(path, encoding="utf-8").read().split("\n")
    name = os.path.basename(path)
    header = {"name": name, "intro": [], "groups": []}
    group = {"title": None, "intro": [], "items": []}
    header["groups"].append(group)
    last = None  # ("comment", text, end line) or ("decl", item, end line)
    i = 0
    seen_intro = False
    while i < len(lines):
        line = lines[i]
        s = line.strip()
        if s.startswith("/*"):
            j = i
            while "*/" not in (lines[j][lines[j].find("/*") + 2:] if j == i else lines[j]):
                j += 1
            text = comment_lines(lines[i:j + 1], "c")
            i = j + 1
            if any("SPDX-License-Identifier" in t for t in text):
                continue
            if not seen_intro:
                seen_intro = True
                while text and not text[0].strip():
                    text.pop(0)
                header["intro"] = drop_title(text)
                continue
            m = re.match(r"^-{4} (.+?) -{4}$", text[0].strip())
            if m:
                group = {"title": m.group(1), "intro": text[1:], "items": []}
                header["groups"].append(group)
                text = group["intro"]  # declarations right after a banner share its text
            last = ("comment", text, i - 1)
            continue
        if s.startswith("ZEP_XML_API"):
            j = i
            while ";" not in lines[j]:
                j += 1
            decl = " ".join(l.strip() for l in lines[i:j + 1])
            decl = re.sub(r"\s+", " ", decl.replace("ZEP_XML_API ", "")).replace("( ", "(")
            m = re.search(r"\b((?:ZEP|KEL)_XML_\w+)\s*\(", decl)
            if not m:
                raise Fault(f"{name}:{i + 1}: a declaration without a function name")
            doc = None
            if last and last[2] == i - 1:
                doc = last[1] if last[0] == "comment" else last[1]["doc"]
            if doc is None:  # left out of the reference; --check fails on it
                MISSING.append(f"{name}:{i + 1}: {m.group(1)} has no comment, so the reference "
                               "has no entry for it")
                last = None
                i = j + 1
                continue
            item = {"kind": "function", "name": m.group(1), "decl": decl, "doc": doc,
                    "shared": doc is group["intro"] or (last[0] == "decl"), "line": i + 1}
            group["items"].append(item)
            last = ("decl", item, j)
            i = j + 1
            continue
        m = re.match(r"^#define ((?:ZEP|KEL)_XML_\w+)\s+(\S+)\s*(?:/\*\s*(.*?)\s*\*/)?$", s)
        if m and m.group(1) != "ZEP_XML_API":
            doc = m.group(3)
            if not doc and last and last[0] == "comment" and last[2] == i - 1:
                doc = plain(last[1])
            group["items"].append({"kind": "constant", "name": m.group(1), "value": m.group(2),
                                   "doc": doc or ""})
            last = ("const", None, i)
            i += 1
            continue
        m = re.match(r"^typedef struct (\w+) \{(?:\s*/\*\s*(.*?)\s*\*/)?", s)
        if m:
            j = i
            while not re.match(r"^\}\s*\w+;", lines[j].strip()):
                j += 1
            doc = m.group(2) or ""
            if last and last[0] == "comment" and last[2] == i - 1:
                doc = plain(last[1])
            group["items"].append({"kind": "type", "name": m.group(1), "code": lines[i:j + 1],
                                   "doc": doc})
            last = ("type", None, j)
            i = j + 1
            continue
        i += 1
    header["groups"] = [g for g in header["groups"] if g["items"]]
    for g in header["groups"]:
        if g["title"] is None:
            g["title"] = "Version" if any(it["name"].startswith("ZEP_XML_VERSION")
                                          for it in g["items"]) else "Definitions"
    return header


def status_table(headers):
    """Status code name -> (value, meaning), from the ZEP_XML_ERR_* definitions."""
    table = {}
    for h in headers:
        for g in h["groups"]:
            for it in g["items"]:
                if it["kind"] == "constant" and it["name"].startswith("ZEP_XML_ERR_"):
                    table[it["name"]] = (it["value"], it["doc"])
    return table


def split_errors(doc_text):
    """(description, errors sentence or None) of a function's comment text."""
    m = re.search(r"\bErrors(?: also)?:", doc_text)
    if not m:
        return doc_text, None
    return doc_text[:m.start()].strip(), doc_text[m.start():].strip()


def statuses_named(text, table):
    """The status codes a text names, as ZEP_XML_ERR_* names, in the order of the table."""
    found = []
    for full in table:
        short = full[len("ZEP_XML_ERR_"):]
        if re.search(r"(?<![A-Z_])(?:ZEP_XML_ERR_)?" + short + r"(?![A-Z_])", text):
            found.append(full)
    return found


# ---- The C++ header ----

def strip_code(line):
    """The line without string and character literals and without a trailing // comment."""
    line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(?:\\.|[^'\\])*'", "''", line)
    k = line.find("//")
    return line if k < 0 else line[:k]


def signature_of(text):
    """A member declaration without its body and its constructor initialisers."""
    depth = 0
    out = ""
    for k, ch in enumerate(text):
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif depth == 0 and ch == "{":
            break
        elif depth == 0 and ch == ";":
            break
        elif depth == 0 and ch == ":" and text[k - 1:k] == " " and text[k + 1:k + 2] == " " \
                and ")" in out:
            break
        out += ch
    out = re.sub(r", detail::\w+<T> = 0>", ">", out)  # the value-type filter: see the header's intro
    return re.sub(r"\s+", " ", out).strip()


def parse_hpp(path):
    """Reads the C++ header into {"name", "intro", "classes": [...]}; each class has its doc and
    groups of public members."""
    lines = open(path, encoding="utf-8").read().split("\n")
    name = os.path.basename(path)
    intro = []
    k = 0
    while k < len(lines) and lines[k].startswith("//"):
        intro.append(lines[k])
        k += 1
    intro = [l for l in comment_lines(intro, "cpp") if "SPDX-License-Identifier" not in l]
    while intro and not intro[0].strip():
        intro.pop(0)
    intro = drop_title(intro)
    classes = {}
    order = []
    stack = []  # open braces: ("ns"|"skip"|"class", class record or None)
    comment, comment_end = [], -2
    i = k
    while i < len(lines):
        raw = lines[i]
        s = raw.strip()
        top = stack[-1] if stack else None
        if s.startswith("//"):
            if comment_end != i - 1:
                comment = []
            comment.append(raw)
            comment_end = i
            i += 1
            continue
        text = comment_lines(comment, "cpp") if comment_end == i - 1 else []
        if not s or s.startswith("#"):
            i += 1
            continue
        if re.match(r"^namespace kel_xml \{", s):
            stack.append(("ns", None))
            i += 1
            continue
        if re.match(r"^namespace \w+ \{", s):
            stack.append(("skip", None))
            i += 1
            continue
        m = re.match(r"^(class|struct) (\w+)\s*(;|\{)", s)
        in_scope = top and top[0] in ("ns", "class")
        if m and in_scope:
            parent = top[1]
            full = (parent["name"] + "::" if parent else "kel_xml::") + m.group(2)
            rec = classes.get(full)
            if rec is None:
                rec = {"name": full, "keyword": m.group(1), "doc": [], "groups": [],
                       "public": m.group(1) == "struct"}
                rec["groups"].append({"title": None, "members": []})
                classes[full] = rec
                order.append(full)
            if text and not rec["doc"]:
                rec["doc"] = text
            if m.group(3) == "{":
                rec["public"] = m.group(1) == "struct"
                stack.append(("class", rec))
            i += 1
            continue
        if top and top[0] == "class":
            rec = top[1]
            if s in ("public:", "private:", "protected:"):
                rec["public"] = s == "public:"
                i += 1
                continue
            if s.startswith("}"):
                stack.pop()
                i += 1
                continue
            # a member: its text up to the ';' or the '{' of its body, then the body skipped
            j = i
            decl = ""
            depth = 0
            opened = False
            while True:
                code = strip_code(lines[j])
                decl += " " + lines[j].strip()
                for ch in code:
                    if ch == "{":
                        depth += 1
                        opened = True
                    elif ch == "}":
                        depth -= 1
                if (opened and depth == 0) or (not opened and ";" in code):
                    break
                j += 1
            banner = re.match(r"^-{4} (.+?) -{4}$", text[0].strip()) if text else None
            if banner:
                rec["groups"].append({"title": banner.group(1), "members": []})
                text = text[1:]
            if rec["public"]:
                sig = signature_of(decl.strip())
                members = rec["groups"][-1]["members"]
                if not text and members and members[-1]["end"] == i - 1:
                    text = members[-1]["doc"]
                    shared = True
                else:
                    shared = False
                kind = "function" if "(" in sig.split("=")[0] else "field"
                members.append({"sig": sig, "doc": text, "end": j, "shared": shared, "kind": kind})
            i = j + 1
            continue
        # anything else: count its braces, so that skipped namespaces and free definitions end
        code = strip_code(raw)
        for ch in code:
            if ch == "{":
                stack.append(("skip", None))
            elif ch == "}":
                if stack:
                    stack.pop()
        i += 1
    for full in order:
        rec = classes[full]
        rec["groups"] = [g for g in rec["groups"] if g["members"]]
    return {"name": name, "intro": intro, "classes": [classes[c] for c in order]}


# ---- Notes and examples ----

NOTE_SCOPE = None  # the header being written, for notes of a group title that two headers share


def read_notes(path):
    notes = {}
    key = None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        m = re.match(r"^\[(.+)\]$", line.strip())
        if m:
            key = m.group(1)
            notes.setdefault(key, {})
            continue
        m = re.match(r"^(ownership|cost):\s*(.*)$", line.strip())
        if m and key:
            notes[key][m.group(1)] = m.group(2)
        elif key and line.startswith(" ") and notes[key]:
            last = list(notes[key])[-1]
            notes[key][last] += " " + line.strip()
        else:
            raise Fault(f"{os.path.basename(path)}: cannot read the line {line!r}")
    return notes


def read_examples(folder):
    """Title -> (file, lines) of the marked examples."""
    found = {}
    for file in sorted(os.listdir(folder)):
        if not file.endswith((".c", ".cpp")):
            continue
        lines = open(os.path.join(folder, file), encoding="utf-8").read().split("\n")
        k = 0
        while k < len(lines):
            m = re.search(r"\[example: (.+?)\]", lines[k])
            if not m:
                k += 1
                continue
            j = k + 1
            while j < len(lines) and "[end example]" not in lines[j]:
                j += 1
            body = lines[k + 1:j]
            indent = min((len(l) - len(l.lstrip()) for l in body if l.strip()), default=0)
            for title in m.group(1).split(", "):
                found.setdefault(title, ("examples/" + file, [l[indent:] for l in body]))
            k = j + 1
    return found


def note(notes, field, *keys):
    """The note of the first key that has one; a key "header: title" wins over "title"."""
    for key in keys:
        if NOTE_SCOPE and NOTE_SCOPE + ": " + key in notes and field in notes[NOTE_SCOPE + ": " + key]:
            return notes[NOTE_SCOPE + ": " + key][field]
        if key in notes and field in notes[key]:
            return notes[key][field]
    return None


# ---- Markdown ----

def md_escape(text):
    """Escapes HTML and '*' outside `code` spans; the library's names become code."""
    parts = text.split("`")
    for k in range(0, len(parts), 2):
        parts[k] = re.sub(r"\b((?:ZEP|KEL)_XML_\w*\*?)", r"`\1`", parts[k])
    parts = "`".join(parts).split("`")
    for k in range(0, len(parts), 2):
        parts[k] = parts[k].replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;") \
            .replace("*", "\\*")
    return "`".join(parts)


def md_blocks(lines):
    out = []
    for kind, body in blocks(lines):
        if kind == "p":
            out.append(md_escape(body))
        elif kind == "list":
            out.append("\n".join("- " + md_escape(b) for b in body))
        else:
            out.append("```\n" + "\n".join(body) + "\n```")
    return "\n\n".join(out)


def anchor(name):
    return re.sub(r"[^a-z0-9_ -]", "", name.lower()).replace(" ", "-")


def md_example(examples, title, lang):
    if NOTE_SCOPE and NOTE_SCOPE + ": " + title in examples:
        title = NOTE_SCOPE + ": " + title
    if title not in examples:
        return ""
    file, body = examples[title]
    return (f"Example, from [{file}](../{file}):\n\n```{lang}\n" + "\n".join(body) + "\n```\n")


def md_c_header(h, table, notes, examples):
    out = [f"# {h['name']}\n", "<!-- Generated by tools/gendocs.py from include/" + h["name"] +
           "; edit the header's comments, then run the script. -->\n", md_blocks(h["intro"]) + "\n"]
    out.append("## Contents\n")
    for g in h["groups"]:
        fns = [it["name"] for it in g["items"] if it["kind"] == "function"]
        line = f"- [{g['title']}](#{anchor(g['title'])})"
        if fns:
            line += ": " + ", ".join(f"[`{n}`](#{n.lower()})" for n in fns)
        out.append(line)
    out.append("")
    for g in h["groups"]:
        out.append(f"## {g['title']}\n")
        if g["intro"]:
            out.append(md_blocks(g["intro"]) + "\n")
        for key in ("ownership", "cost"):
            text = note(notes, key, g["title"])
            if text:
                out.append(f"**{key.capitalize()}.** {md_escape(text)}\n")
        consts = [it for it in g["items"] if it["kind"] == "constant"]
        if consts:
            out.append("| Name | Value | Meaning |\n|---|---|---|")
            for c in consts:
                out.append(f"| `{c['name']}` | `{c['value']}` | {md_escape(c['doc'])} |")
            out.append("")
        for it in g["items"]:
            if it["kind"] == "type":
                out.append(f"### `{it['name']}`\n")
                if it["doc"]:
                    out.append(md_escape(it["doc"]) + "\n")
                out.append("```c\n" + "\n".join(it["code"]) + "\n```\n")
        ex = md_example(examples, g["title"], "c")
        if ex:
            out.append(ex)
        for it in g["items"]:
            if it["kind"] != "function":
                continue
            out.append(f"### {it['name']}\n")
            out.append("```c\n" + it["decl"] + "\n```\n")
            if it["doc"] is g["intro"]:
                out.append("As the introduction of this section says.\n")
            elif it["shared"]:
                out.append("Described together with the function above it.\n")
            else:
                desc, errors = split_errors(plain(it["doc"]))
                if desc:
                    out.append(md_escape(desc) + "\n")
                if errors:
                    out.append(md_escape(errors) + "\n")
            named = statuses_named(plain(it["doc"]) + " " + plain(g["intro"]), table)
            if it["decl"].startswith("uint32_t") and named:
                always = len(named) == 1 and re.search(r"\balways\b", plain(it["doc"]))
                out.append(("Statuses: always " if always else "Statuses: 0 (success), ") +
                           ", ".join(f"`{n}`" for n in named) + ".\n")
            for key in ("ownership", "cost"):
                text = note(notes, key, it["name"], g["title"]) if key == "cost" \
                    else note(notes, key, it["name"])
                if text:
                    out.append(f"**{key.capitalize()}.** {md_escape(text)}\n")
    return "\n".join(out).rstrip() + "\n"


def md_hpp(h, notes, examples):
    out = [f"# {h['name']}\n", "<!-- Generated by tools/gendocs.py from include/" + h["name"] +
           "; edit the header's comments, then run the script. -->\n"]
    out.append(md_blocks(h["intro"]) + "\n")
    out.append("## Contents\n")
    for c in h["classes"]:
        out.append(f"- [`{c['name']}`](#{anchor(c['name'])})")
    out.append("")
    for c in h["classes"]:
        out.append(f"## {c['name']}\n")
        if c["doc"]:
            out.append(md_blocks(c["doc"]) + "\n")
        for key in ("ownership", "cost"):
            text = note(notes, key, c["name"])
            if text:
                out.append(f"**{key.capitalize()}.** {md_escape(text)}\n")
        ex = md_example(examples, c["name"], "cpp")
        if ex:
            out.append(ex)
        for g in c["groups"]:
            if g["title"]:
                out.append(f"### {g['title']}\n")
            run = []
            for m in g["members"] + [None]:
                if m is not None and m["shared"]:
                    run.append(m)
                    continue
                if run:
                    out.append("```cpp\n" + "\n".join(x["sig"] + ";" for x in run) + "\n```\n")
                    if run[0]["doc"]:
                        out.append(md_blocks(run[0]["doc"]) + "\n")
                run = [m] if m is not None else []
    return "\n".join(out).rstrip() + "\n"


def md_index(c_headers, hpp):
    out = ["# The kel_xml reference\n",
           "<!-- Generated by tools/gendocs.py; edit the headers' comments, then run the script. -->\n",
           "One page per public header, made from the comments of the headers themselves "
           "(`python3 tools/gendocs.py --docs docs`). The development package installs a "
           "manual page for every C function as well: `man ZEP_XML_ParseFileEx`, and "
           "`man kel_xml` for the overview.\n"]
    for h in c_headers:
        first = h["intro"][0] if h["intro"] else ""
        out.append(f"## [{h['name']}]({h['name']}.md)\n")
        out.append(md_escape(first) + "\n")
        for g in h["groups"]:
            fns = [it["name"] for it in g["items"] if it["kind"] == "function"]
            if fns:
                out.append(f"- {md_escape(g['title'])}: " + ", ".join(
                    f"[`{n}`]({h['name']}.md#{n.lower()})" for n in fns))
        out.append("")
    out.append(f"## [{hpp['name']}]({hpp['name']}.md)\n")
    out.append(md_escape(blocks(hpp["intro"])[0][1]) + "\n" if hpp["intro"] else "")
    for c in hpp["classes"]:
        out.append(f"- [`{c['name']}`]({hpp['name']}.md#{anchor(c['name'])})")
    out.append("\nThe programs of [examples/](../examples/) show each group at work; the suite "
               "builds and runs every one of them.")
    return "\n".join(out).rstrip() + "\n"


# ---- Manual pages ----

def roff(text):
    """Text for roff: backslashes, leading dots and quotes, and minus signs made safe."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"`([^`]*)`", r"\\fB\1\\fP", text)
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.M)


def roff_blocks(lines):
    out = []
    for kind, body in blocks(lines):
        if kind == "p":
            out += [".PP", roff(body)]
        elif kind == "list":
            for b in body:
                out += [".IP \\(bu 2", roff(b)]
        else:
            out += [".PP", ".nf", ".RS"] + [roff(l) for l in body] + [".RE", ".fi"]
    return out


def wrap_decl(decl):
    """A prototype broken after commas into lines of at most 78 characters."""
    head, rest = decl.split("(", 1)
    pieces = rest.split(", ")
    lines, cur = [], head + "("
    indent = " " * len(cur)
    for k, p in enumerate(pieces):
        p = p + ("," if k < len(pieces) - 1 else "")
        if len(cur) + len(p) + 1 > 78 and cur.strip() not in ("", head + "("):
            lines.append(cur.rstrip())
            cur = indent + p + " "
        else:
            cur += p + " "
    lines.append(cur.rstrip())
    return lines


def whatis(text):
    """A short description: the first sentence, up to a ';' or a parenthesis, lower case first."""
    text = re.sub(r" \([^()]*\)", "", text)
    s = re.split(r"(?<=[a-z0-9)])\. |; |: ", text + " ", maxsplit=1)[0].strip().rstrip(".")
    return (s[:1].lower() + s[1:]) if s[:2] != s[:2].upper() else s


def man_page(h, g, it, table, notes, version, see_also):
    name = it["name"]
    own = it["doc"] is not g["intro"]
    intro_desc, intro_errors = split_errors(plain(g["intro"]))
    desc, errors = split_errors(plain(it["doc"])) if own else (intro_desc, intro_errors)
    out = [f'.\\" Made by tools/gendocs.py from {h["name"]}.',
           f'.TH {name} 3 "" "kel_xml {version}" "kel_xml Library Functions"', ".nh", ".ad l",
           ".SH NAME", f"{name} \\- {roff(whatis(desc or intro_desc or g['title']))}",
           ".SH LIBRARY", "kel_xml (\\fIlibkel_xml\\fP, \\fI\\-lkel_xml\\fP)",
           ".SH SYNOPSIS", ".nf", f".B #include <{h['name']}>", ".PP"]
    out += [roff(l) for l in wrap_decl(it["decl"])]
    out += [".fi", ".SH DESCRIPTION"]
    if own and g["intro"]:
        out += roff_blocks(split_errors("\n".join(g["intro"]))[0].split("\n"))
    out += [".PP", roff(desc)] if desc else []
    named = statuses_named(plain(it["doc"]) + " " + plain(g["intro"]), table)
    if it["decl"].startswith("uint32_t"):
        always = len(named) == 1 and re.search(r"\balways\b", plain(it["doc"]))
        out += [".SH RETURN VALUE", f"Always \\fB{named[0]}\\fP." if always
                else "0 on success, else one of the status codes below."]
        for e in (errors, intro_errors if own else None):
            if e:
                out += [".PP", roff(e)]
        if named:
            out += [".SH ERRORS"]
            for n in named:
                out += [".TP", f"\\fB{n}\\fP ({table[n][0]})", roff(table[n][1])]
    elif errors:
        out += [".SH ERRORS", roff(errors)]
    for key, title in (("ownership", "OWNERSHIP"), ("cost", "COST")):
        text = note(notes, key, name, g["title"])
        if text:
            out += [f".SH {title}", roff(text)]
    out += [".SH SEE ALSO", ",\n".join(f".BR {n} (3)" for n in see_also + ["kel_xml"])]
    return "\n".join(out) + "\n"


def man_overview(c_headers, version):
    out = ['.\\" Made by tools/gendocs.py from the public headers.',
           f'.TH kel_xml 3 "" "kel_xml {version}" "kel_xml Library Functions"', ".nh", ".ad l",
           ".SH NAME", "kel_xml \\- small, fast XML document library with a flat C interface",
           ".SH SYNOPSIS", ".nf"]
    out += [f".B #include <{h['name']}>" for h in c_headers]
    out += [".fi", ".PP", "Link with \\fI\\-lkel_xml\\fP, or \\fIpkg\\-config \\-\\-cflags \\-\\-libs kel_xml\\fP,"
            " or find_package(kel_xml) and kel_xml::kel_xml in CMake.", ".SH DESCRIPTION"]
    for h in c_headers:
        out += [f".SS {h['name']}"] + roff_blocks(h["intro"])
    out += [".SH FUNCTIONS"]
    for h in c_headers:
        for g in h["groups"]:
            fns = [it["name"] for it in g["items"] if it["kind"] == "function"]
            if fns:
                out += [".TP", roff(g["title"]), ",\n".join(f".BR {n} (3)" for n in fns)]
    out += [".SH SEE ALSO", ".BR zepxml (1)",
            ".PP", "The reference pages of the development package: /usr/share/doc/libkel\\-xml\\-dev/."]
    return "\n".join(out) + "\n"


# ---- Driver ----

def generate(root):
    inc = os.path.join(root, "include")
    c_headers = [parse_c_header(os.path.join(inc, n)) for n in C_HEADERS]
    hpp = parse_hpp(os.path.join(inc, HPP_HEADER))
    table = status_table(c_headers)
    notes = read_notes(os.path.join(root, "tools", "reference_notes.txt"))
    examples = read_examples(os.path.join(root, "examples"))
    version = ".".join(re.search(r"#define ZEP_XML_VERSION_%s (\d+)" % p,
                                 open(os.path.join(inc, "zep_xml.h")).read()).group(1)
                       for p in ("MAJOR", "MINOR", "PATCH"))
    docs = {"README.md": md_index(c_headers, hpp)}
    global NOTE_SCOPE
    for h in c_headers:
        NOTE_SCOPE = h["name"]
        docs[h["name"] + ".md"] = md_c_header(h, table, notes, examples)
    NOTE_SCOPE = hpp["name"]
    docs[hpp["name"] + ".md"] = md_hpp(hpp, notes, examples)
    man = {"kel_xml.3": man_overview(c_headers, version)}
    for h in c_headers:
        NOTE_SCOPE = h["name"]
        for g in h["groups"]:
            fns = [it for it in g["items"] if it["kind"] == "function"]
            for it in fns:
                others = [f["name"] for f in fns if f is not it]
                man[it["name"] + ".3"] = man_page(h, g, it, table, notes, version, others)
    return docs, man


def write_all(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(folder, name)
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


def main():
    ap = argparse.ArgumentParser(description="Makes the kel_xml reference from its headers.")
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--docs")
    ap.add_argument("--man")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    try:
        docs, man = generate(args.root)
    except Fault as fault:
        print(f"gendocs: {fault}", file=sys.stderr)
        return 1
    for missing in MISSING:
        print(f"gendocs: {missing}", file=sys.stderr)
    if args.docs:
        write_all(args.docs, docs)
    if args.man:
        write_all(args.man, man)
    if args.check:
        stale = False
        folder = os.path.join(args.root, "docs")
        for name, text in docs.items():
            path = os.path.join(folder, name)
            old = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
            if old != text:
                stale = True
                sys.stdout.writelines(difflib.unified_diff(
                    old.splitlines(True), text.splitlines(True), "docs/" + name, "generated"))
        if stale:
            print("gendocs: docs/ is not what the headers say now; run "
                  "python3 tools/gendocs.py --docs docs", file=sys.stderr)
        if stale or MISSING:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
