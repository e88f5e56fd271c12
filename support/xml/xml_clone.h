/*
** xml_clone.h -- the attribute and subtree copiers of cloning (xml_clone.cpp).
**
** ZEP_XML_CloneNode and ZEP_XML_CloneNodeSelf build on these two; the unit tests reach them
** through the internal library.
*/
#ifndef KEL_XML_CLONE_H
#define KEL_XML_CLONE_H

#include <stdint.h>

#include "xml_internal.h"

// Copies source's attribute list onto copy (which has none yet), every record and string from
// owner's memory source. 0, or ZEP_XML_ERR_NO_MEMORY with the attributes made so far on copy.
uint32_t XmlCopyAttrs(const ZEP_XML_NODE *owner, const ZEP_XML_NODE *source, ZEP_XML_NODE *copy);
// Copies everything below source, with attributes, as the children of copy (which has none yet),
// from copy's memory source; iterative. 0, or ZEP_XML_ERR_NO_MEMORY with what was finished so
// far linked under copy (released with it).
uint32_t XmlCopyChildren(const ZEP_XML_NODE *source, ZEP_XML_NODE *copy);

#endif  // KEL_XML_CLONE_H
