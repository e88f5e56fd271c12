// SPDX-License-Identifier: MIT
/*
** xml_strbuf.cpp -- the serializer's growable text buffer (see xml_strbuf.h).
**
** Growth is linear: a growth raises the capacity by the larger of the step and the shortfall
** beyond the current length, and copies the whole storage. When the generous size is refused the
** buffer asks once more for exactly what is needed. Every copy is bounded by the room that the
** storage has at its destination.
*/
#include "xml_strbuf.h"

#include "xml_internal.h"

void XmlStrBufInit(XmlStrBuf *buf) {
    if (!buf) return;
    buf->data = nullptr;
    buf->length = 0;
    buf->capacity = 0;
}

uint32_t XmlStrBufReserve(XmlStrBuf *buf, uint32_t need) {
    if (!buf) return ZEP_XML_ERR_INVALID_PARAM;
    if (need <= buf->capacity) return 0;
    if (need == UINT32_MAX) return ZEP_XML_ERR_NO_MEMORY;  // need + 1 would wrap the count
    uint32_t shortfall = need - (need > buf->length ? buf->length : need);
    uint64_t wide = static_cast<uint64_t>(buf->capacity) +
                    (shortfall > XML_STRBUF_GROW_STEP ? shortfall : XML_STRBUF_GROW_STEP);
    uint32_t newCapacity = need;
    char *fresh = nullptr;
    if (wide < UINT32_MAX) {  // a generous size that does not fit 32 bits goes straight to need
        newCapacity = static_cast<uint32_t>(wide);
        fresh = static_cast<char *>(XmlAlloc(nullptr, static_cast<size_t>(newCapacity) + 1));
    }
    if (!fresh) {
        newCapacity = need;
        fresh = static_cast<char *>(XmlAlloc(nullptr, static_cast<size_t>(need) + 1));
        if (!fresh) return ZEP_XML_ERR_NO_MEMORY;
    }
    size_t room = static_cast<size_t>(newCapacity) + 1;
    if (buf->data) {
        kel_memcpy_s(fresh, room, buf->data, static_cast<size_t>(buf->length) + 1);
        XmlRelease(nullptr, buf->data);
    } else {
        fresh[0] = '\0';
    }
    buf->data = fresh;
    buf->capacity = newCapacity;
    return 0;
}

uint32_t XmlStrBufAppend(XmlStrBuf *buf, const char *bytes, uint32_t n) {
    if (!buf) return ZEP_XML_ERR_INVALID_PARAM;
    if (!bytes || n == 0) return 0;
    if (n > UINT32_MAX - buf->length) return ZEP_XML_ERR_NO_MEMORY;
    if (uint32_t rc = XmlStrBufReserve(buf, buf->length + n)) return rc;
    size_t room = static_cast<size_t>(buf->capacity) + 1 - buf->length;  // from the end of the text on
    kel_memcpy_s(buf->data + buf->length, room, bytes, n);
    buf->length += n;
    buf->data[buf->length] = '\0';
    return 0;
}
