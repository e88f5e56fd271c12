/* SPDX-License-Identifier: MIT */
/*
** xml_value.h -- the digit reader of the typed values (xml_value.cpp).
**
** xml_value.cpp converts values between decimal text and the host's fixed-width variables; this
** header declares the helper it builds on, for the unit tests (through the internal library).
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

#endif  // KEL_XML_VALUE_H
