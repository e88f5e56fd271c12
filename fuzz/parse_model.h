/* SPDX-License-Identifier: MIT */
// parse_model.h -- a slow, direct model of the parser's grammar, for differential fuzzing.
//
// ModelParse reads the text the way the library's grammar is written down, step by step, with
// plain string searches and no shortcuts, and prints the tree it would build in the same form as
// PrintTree below. The fuzzer compares the two on every input.
#ifndef KEL_XML_PARSE_MODEL_H
#define KEL_XML_PARSE_MODEL_H

#include <string>

#include "zep_xml.h"

// True when the text parses; *tree then holds the printed tree.
bool ModelParse(const char *text, std::string *tree);

// Printed form of a parsed tree: `prefix|name`, attributes in braces, `=value`, children in
// parentheses, top-level siblings after " + ". Walks the links.
std::string PrintTree(const ZEP_XML_NODE *doc);

#endif  // KEL_XML_PARSE_MODEL_H
