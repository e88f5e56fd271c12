/* SPDX-License-Identifier: MIT */
/*
** xml_path.h -- the step splitter and the step matcher of the path lookup (xml_path.cpp).
**
** ZEP_XML_GetNodeByUrl builds on these two; the unit tests and the path fuzzer reach them through
** the internal library.
*/
#ifndef KEL_XML_PATH_H
#define KEL_XML_PATH_H

#include <stdint.h>

#include "xml_internal.h"

// The next step of a string being split at `sep`, cut out in place (the separator after it
// becomes a zero, a backslash before a separator is removed), or null when none is left.
// `str` is the string on the first call and null later; *save carries the position.
char *XmlNextPathStep(char *str, char sep, char **save);
// 0 when node matches the path step, else ZEP_XML_ERR_INVALID_PARAM. A step without ':' is
// compared with the local name; one with ':' with prefix ':' name (with the name alone when the
// node has no prefix). A node without name matches nothing.
uint32_t XmlMatchPathStep(const ZEP_XML_NODE *node, const char *step);

#endif  // KEL_XML_PATH_H
