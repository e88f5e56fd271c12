/*
** xml_value.h -- internal operations of the typed values, the path lookup and cloning.
**
** xml_value.cpp converts values between decimal text and the host's fixed-width variables,
** xml_path.cpp finds a node by a dotted path, xml_clone.cpp copies nodes and subtrees. These are
** the helpers that each of them builds on; the unit tests reach them through the internal library.
*/
#ifndef KEL_XML_VALUE_H
#define KEL_XML_VALUE_H

#include <stdint.h>

#include "xml_internal.h"

// ---- Typed values ----
// Reads the run of decimal digits at *pos into three groups of at most eight digits each (the
// number is high * 10^16 + mid * 10^8 + low) and advances *pos past the run. Returns the number
// of bytes passed (leading zeros included; 0 when *pos is not on a digit), or -1 when the run has
// more than 24 significant digits (the groups are then not written).
int32_t XmlReadDecimal(const char **pos, uint32_t *low, uint32_t *mid, uint32_t *high);

// ---- Path lookup ----
// The next step of a string being split at `sep`, cut out in place (the separator after it
// becomes a zero, a backslash before a separator is removed), or null when none is left.
// `str` is the string on the first call and null later; *save carries the position.
char *XmlNextPathStep(char *str, char sep, char **save);
// 0 when node matches the path step (a local name, or prefix ':' name), else
// ZEP_XML_ERR_INVALID_PARAM.
uint32_t XmlMatchPathStep(const ZEP_XML_NODE *node, const char *step);

// ---- Cloning ----
// Copies source's attribute list onto copy (which has none yet), every record and string from
// ctx's memory source. 0, or ZEP_XML_ERR_NO_MEMORY with the attributes made so far on copy.
uint32_t XmlCopyAttrs(const ZEP_XML_NODE *ctx, const ZEP_XML_NODE *source, ZEP_XML_NODE *copy);
// Copies everything below source, with attributes, as the children of copy (which has none yet),
// from copy's memory source; iterative. 0, or ZEP_XML_ERR_NO_MEMORY with what was finished so
// far linked under copy (released with it).
uint32_t XmlCopyChildren(const ZEP_XML_NODE *source, ZEP_XML_NODE *copy);

#endif  // KEL_XML_VALUE_H
