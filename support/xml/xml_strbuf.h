/* SPDX-License-Identifier: MIT */
/*
** xml_strbuf.h -- the serializer's growable, zero-terminated text buffer.
**
** A buffer is a local of one serializing call. Its storage comes through the malloc hook and goes
** back through the free hook (never from an arena). It grows by at least XML_STRBUF_GROW_STEP
** (1024) bytes at a time; the serializer writes its text into scratch chunks first and then
** reserves it here in one growth, so a whole document costs one allocation of at most its
** length + 1024 bytes. Between operations
** `data` is null or a valid zero-terminated string of `length` bytes in an allocation of
** `capacity` + 1 bytes.
*/
#ifndef KEL_XML_STRBUF_H
#define KEL_XML_STRBUF_H

#include <stdint.h>

struct XmlStrBuf {
    char *data;         // null until the first growth; owned until the user takes it over
    uint32_t length;    // text bytes held, without the terminating zero
    uint32_t capacity;  // text bytes the storage can hold, without the room for the zero
};

enum : uint32_t { XML_STRBUF_GROW_STEP = 1024 };  // least growth of `capacity`

// Zeroes the record; allocates nothing. Null is ignored.
void XmlStrBufInit(XmlStrBuf *buf);
// Makes capacity at least need (callers never ask for less than length). Returns 0,
// ZEP_XML_ERR_INVALID_PARAM for a null buf, or ZEP_XML_ERR_NO_MEMORY with the buffer exactly as
// it was.
uint32_t XmlStrBufReserve(XmlStrBuf *buf, uint32_t need);
// Appends the n bytes at `bytes` (which must not point into the buffer). Returns 0 (also for null
// bytes or n 0, which change nothing), ZEP_XML_ERR_INVALID_PARAM for a null buf, or
// ZEP_XML_ERR_NO_MEMORY with the buffer unchanged.
uint32_t XmlStrBufAppend(XmlStrBuf *buf, const char *bytes, uint32_t n);

#endif  // KEL_XML_STRBUF_H
