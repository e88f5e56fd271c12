#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
#
# Tests of tools/gendocs.py on copies of the real headers with functions added, as a change of the
# interface adds them: a commented function gets its entry, its manual page and its statuses; a
# function that shares the comment of the one above it gets both; a C++ member gets its entry; a
# function without a comment is left out and named, and fails --check; --check fails on a stale
# docs/.
# Usage: gendocs_test.py SOURCE_DIR WORK_DIR
import os
import shutil
import subprocess
import sys

source, work = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def make_root(name, ext_addition="", hpp_addition=""):
    """A copy of the parts of the tree the generator reads, with text added to the headers."""
    root = os.path.join(work, name)
    shutil.rmtree(root, ignore_errors=True)
    for folder in ("include", "examples"):
        shutil.copytree(os.path.join(source, folder), os.path.join(root, folder))
    os.makedirs(os.path.join(root, "tools"))
    for f in ("gendocs.py", "reference_notes.txt"):
        shutil.copy(os.path.join(source, "tools", f), os.path.join(root, "tools", f))
    ext = os.path.join(root, "include", "kel_xml_ext.h")
    text = open(ext).read()
    closing = text.rindex("#ifdef __cplusplus")
    open(ext, "w").write(text[:closing] + ext_addition + "\n" + text[closing:])
    hpp = os.path.join(root, "include", "kel_xml.hpp")
    text = open(hpp).read()
    anchor = "    Node parent() const"
    open(hpp, "w").write(text.replace(anchor, hpp_addition + anchor, 1))
    return root


def run(root, *args):
    return subprocess.run([sys.executable, os.path.join(root, "tools", "gendocs.py"), "--root", root,
                           *args], capture_output=True, text=True)


def read(path):
    return open(path).read() if os.path.exists(path) else ""


# A documented group of two functions, the second sharing the first one's comment.
added = """/* ---- Counting ---- */

/* Counts the elements of the tree under node, node included. Errors: INVALID_PARAM (null node
** or out), NOT_FOUND (an attribute record as node). */
ZEP_XML_API uint32_t KEL_XML_CountElements(ZEP_XML_NODE *node, uint32_t *outCount);
ZEP_XML_API uint32_t KEL_XML_CountAttributes(ZEP_XML_NODE *node, uint32_t *outCount);
"""
member = """    // The number of children of this node; 0 for a null Node.
    std::size_t child_count() const { return 0; }

"""
root = make_root("documented", added, member)
result = run(root, "--docs", os.path.join(root, "docs"), "--man", os.path.join(root, "man"))
check(result.returncode == 0, "a documented addition: the run failed: " + result.stderr)
for fn in ("KEL_XML_CountElements", "KEL_XML_CountAttributes"):
    page = read(os.path.join(root, "man", fn + ".3"))
    check(".TH " + fn + " 3" in page, f"no manual page for {fn}")
    check("Counts the elements of the tree" in page, f"the page of {fn} lacks its comment")
    for status in ("ZEP_XML_ERR_INVALID_PARAM", "ZEP_XML_ERR_NOT_FOUND"):
        check(status in page, f"the page of {fn} does not list {status}")
    check("ZEP_XML_ERR_NO_MEMORY" not in page, f"the page of {fn} lists a status it cannot give")
    check("### " + fn in read(os.path.join(root, "docs", "kel_xml_ext.h.md")),
          f"kel_xml_ext.h.md has no entry for {fn}")
    check(fn in read(os.path.join(root, "docs", "README.md")), f"the index does not list {fn}")
hpp_page = read(os.path.join(root, "docs", "kel_xml.hpp.md"))
check("std::size_t child_count() const;" in hpp_page and "The number of children of this node" in hpp_page,
      "kel_xml.hpp.md has no entry for the new member")
check(".TH kel_xml 3" in read(os.path.join(root, "man", "kel_xml.3")), "no overview page kel_xml(3)")

# The checked-in docs/ of this copy are those of the headers before the addition: stale.
shutil.copytree(os.path.join(source, "docs"), os.path.join(root, "docs"), dirs_exist_ok=True)
result = run(root, "--check")
check(result.returncode == 1 and "KEL_XML_CountElements" in result.stdout,
      "--check passes a docs/ that lacks the new functions")

# A function without a comment: left out of the reference and named, the build's run goes on,
# and --check fails.
bare = """
ZEP_XML_API uint32_t KEL_XML_Undocumented(ZEP_XML_NODE *node);
"""
root = make_root("undocumented", bare)
result = run(root, "--man", os.path.join(root, "man"), "--docs", os.path.join(root, "docs"))
check(result.returncode == 0 and "KEL_XML_Undocumented has no comment" in result.stderr,
      "a function without a comment, --man: " + repr((result.returncode, result.stderr)))
check(not os.path.exists(os.path.join(root, "man", "KEL_XML_Undocumented.3")) and
      os.path.exists(os.path.join(root, "man", "KEL_XML_Diagnose.3")),
      "a function without a comment: the pages are not those of the documented functions alone")
result = run(root, "--check")
check(result.returncode == 1 and "KEL_XML_Undocumented has no comment" in result.stderr,
      "a function without a comment passes --check")

if failures:
    print("\n".join("gendocs_test: " + f for f in failures))
    sys.exit(1)
print("gendocs_test: ok")
