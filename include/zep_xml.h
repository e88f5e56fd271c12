/* SPDX-License-Identifier: MIT */
/*
** zep_xml.h -- the public interface of kel_xml.
**
** kel_xml parses XML text or files into trees of ZEP_XML_NODE records that the host owns, lets the
** host walk and edit those trees, converts values to and from booleans and fixed-width integers,
** finds nodes by dotted paths, copies subtrees, and writes trees back as text or files.
**
** Status codes: every function that returns uint32_t returns 0 on success or one of the
** ZEP_XML_ERR_* codes below. Out parameters are written only on success unless a function's
** comment says otherwise: ZEP_XML_Parse, ZEP_XML_ParseEx and ZEP_XML_ParseFileEx set *outDoc to
** null when they fail, and the cursor of ZEP_XML_GetNextSiblingAttrEx becomes null at the end.
** Arguments are checked before anything changes.
**
** Memory rules:
**  - The host owns every tree it creates, parses or clones, and releases it with ZEP_XML_FreeNode
**    on its root. ZEP_XML_FreeNode on an inner node takes that subtree out first.
**  - Text the library allocates for the host (ZEP_XML_Transform) is released with ZEP_XML_FreeMem.
**  - A document made by an Ex function (ZEP_XML_CreateNodeEx with kind 12, ZEP_XML_ParseEx,
**    ZEP_XML_ParseFileEx) owns an arena (its `pool` field); every record and string of its tree
**    lives there and is released in one go with the document, never piece by piece.
**  - One memory source per tree: the linking functions refuse a node whose `pool` differs from
**    the memory source of the tree it would join. To add an element to an arena document, create
**    it with ZEP_XML_CreateNodeEx(document->pool, ZEP_XML_NODE_ELEMENT, ...).
**  - Short names (up to 11 bytes) of nodes linked into a document are interned in the document
**    record's name cache. A node moved out of a document keeps pointing there: do not read its
**    name after that document has been released.
**  - All heap memory comes through the hooks registered with ZEP_XML_RegMemFunc (by default the
**    C library's malloc, calloc and free); register them before any other call.
**  - Strings handed out point into the records; they stay valid until the field changes or the
**    record is released.
**
** Threads: the library has no state besides its hook table and takes no locks. Use one tree from
** one thread at a time; ZEP_XML_Transform changes its start node's links for the time of the call.
*/
#ifndef ZEP_XML_H
#define ZEP_XML_H

/* The version of the library; ZEP_XML_GetVersion writes "ZEP XML MAJOR.MINOR.PATCH". */
#define ZEP_XML_VERSION_MAJOR 2
#define ZEP_XML_VERSION_MINOR 1
#define ZEP_XML_VERSION_PATCH 9

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#  if defined(KEL_XML_BUILDING)
#    define ZEP_XML_API __declspec(dllexport)
#  else
#    define ZEP_XML_API
#  endif
#elif defined(__GNUC__)
#  define ZEP_XML_API __attribute__((visibility("default")))
#else
#  define ZEP_XML_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ---- */
#define ZEP_XML_ERR_INVALID_PARAM  0x1f000701u /* missing/empty argument, bad value or type text */
#define ZEP_XML_ERR_EXIST          0x1f000702u /* an attribute with that prefix and name exists  */
#define ZEP_XML_ERR_NOT_FOUND      0x1f000703u /* no such attribute, node or next item           */
#define ZEP_XML_ERR_NO_MEMORY      0x1f000704u /* an allocation failed                           */
#define ZEP_XML_ERR_PARSE          0x1f000705u /* the text is not accepted by the parser         */
#define ZEP_XML_ERR_URL            0x1f000706u /* an index step where none may stand, or index 0 */
#define ZEP_XML_ERR_FILE_OPEN      0x1f000707u /* a file cannot be opened                        */
#define ZEP_XML_ERR_FILE_WRITE     0x1f000708u /* writing a file did not complete                */
#define ZEP_XML_ERR_FILE           0x1f000709u /* a file cannot be read whole, or a bad path     */
#define ZEP_XML_ERR_BUFFER_SMALL   0x1f00070au /* the version buffer is 13 bytes or smaller      */

/* ---- Node kinds ---- */
#define ZEP_XML_NODE_ELEMENT   0
#define ZEP_XML_NODE_ATTR      1
#define ZEP_XML_NODE_DOCUMENT  12

/* ---- Value types of the typed-value functions ---- */
#define ZEP_XML_TYPE_BOOL    0  /* int32_t: 0 or 1; text "1"/"true", "0"/"false" */
#define ZEP_XML_TYPE_INT32   1  /* int32_t  */
#define ZEP_XML_TYPE_UINT32  2  /* uint32_t */
#define ZEP_XML_TYPE_INT16   3  /* int16_t  */
#define ZEP_XML_TYPE_UINT16  4  /* uint16_t */
#define ZEP_XML_TYPE_INT8    5  /* int8_t   */
#define ZEP_XML_TYPE_UINT8   6  /* uint8_t  */

/* ---- Types ---- */
typedef struct ZEP_XML_POOL {          /* one arena block; the data area follows it */
    unsigned char        *cur;
    int32_t               left;
    int32_t               size;
    struct ZEP_XML_POOL  *nextBlock;
} ZEP_XML_POOL;

/* One record of a tree: a document (kind 12), an element (kind 0) or an attribute (kind 1). The
** three kinds share the leading fields; an attribute record ends after `next`, an element record
** after `firstAttr`, and only a document record has `nameCache`. Read the fields freely; change
** them only through the functions below. */
typedef struct ZEP_XML_NODE {
    ZEP_XML_POOL         *pool;        /* the arena this record lies in (that of its tree's root),
                                       ** null for records made through the memory hooks */
    char                 *name;        /* the local name (after the colon), or null */
    char                 *value;       /* an element's text or an attribute's value, or null */
    char                 *prefix;      /* the prefix (before the colon), or null; always owned */
    int8_t                kind;        /* ZEP_XML_NODE_ELEMENT, _ATTR or _DOCUMENT */
    uint8_t               isDocument;  /* 1 exactly on a document record */
    uint8_t               ownsName;    /* 1: `name` is this record's copy; 0: none, or it points
                                       ** into a document's nameCache */
    uint8_t               ownsValue;   /* 1: `value` is this record's copy */
    struct ZEP_XML_NODE  *parent;      /* the parent; for an attribute, its element */
    struct ZEP_XML_NODE  *next;        /* the next sibling; for an attribute, the next attribute */
    /* attribute records end here */
    struct ZEP_XML_NODE  *prev;        /* the previous sibling */
    struct ZEP_XML_NODE  *firstChild;  /* the first and last child elements */
    struct ZEP_XML_NODE  *lastChild;
    struct ZEP_XML_NODE  *firstAttr;   /* the first attribute; the list runs through `next` */
    /* element records end here */
    char                  nameCache[10][12];   /* document records only: interned short names */
} ZEP_XML_NODE;

/* ---- Registration ---- */

/* Replaces the allocator, zeroing allocator and release function used for all heap memory.
** All three must be non-null, else ZEP_XML_ERR_INVALID_PARAM and nothing changes. */
ZEP_XML_API uint32_t ZEP_XML_RegMemFunc(void *(*mallocFn)(size_t), void *(*callocFn)(size_t, size_t),
                                        void (*freeFn)(void *));
/* Replaces the five file functions the parser reads files with. All five must be non-null, else
** ZEP_XML_ERR_INVALID_PARAM and nothing changes. */
ZEP_XML_API uint32_t ZEP_XML_RegFileFunc(FILE *(*openFn)(const char *, const char *),
                                         int (*seekFn)(FILE *, long, int), int (*closeFn)(FILE *),
                                         size_t (*readFn)(void *, size_t, size_t, FILE *),
                                         long (*tellFn)(FILE *));
/* Registers nothing (the library has no debug output); always ZEP_XML_ERR_NOT_FOUND. */
ZEP_XML_API uint32_t ZEP_XML_RegDebugFunc(void *debugFn);

/* ---- Creating and freeing ---- */

/* Creates a detached element (kind 0) or document (kind 12) through the memory hooks, with copies
** of the non-empty strings. Errors: INVALID_PARAM (other kind, null outNode), NO_MEMORY. */
ZEP_XML_API uint32_t ZEP_XML_CreateNode(int32_t kind, const char *prefix, const char *name,
                                        const char *value, ZEP_XML_NODE **outNode);
/* As ZEP_XML_CreateNode, but a document gets an arena of its own (pool is ignored), and an element
** is allocated from `pool` (a document's arena, or null for the hooks). On failure nothing the
** call made is left behind; bytes already taken from the caller's arena stay in it. */
ZEP_XML_API uint32_t ZEP_XML_CreateNodeEx(ZEP_XML_POOL *pool, int32_t kind, const char *prefix,
                                          const char *name, const char *value,
                                          ZEP_XML_NODE **outNode);
/* Per field: null leaves it, "" clears it, any other string replaces it with a copy. Errors:
** INVALID_PARAM (null node), NO_MEMORY (fields cleared by "" stay cleared, others unchanged). */
ZEP_XML_API uint32_t ZEP_XML_SetNode(ZEP_XML_NODE *node, const char *prefix, const char *name,
                                     const char *value);
/* Takes the node out of its tree and releases it with its attributes and descendants. A document
** without parent also releases the top-level elements that follow it (its `next` chain). Null and
** attribute records are ignored (remove attributes with ZEP_XML_RemoveAttr). */
ZEP_XML_API void     ZEP_XML_FreeNode(ZEP_XML_NODE *node);
/* Releases memory the library allocated for the host (the text of ZEP_XML_Transform). */
ZEP_XML_API void     ZEP_XML_FreeMem(void *p);
/* Writes "ZEP XML 2.1.9" and its terminating zero. Errors: INVALID_PARAM (null buffer),
** BUFFER_SMALL (size 13 or less; buffer untouched). */
ZEP_XML_API uint32_t ZEP_XML_GetVersion(char *buffer, uint32_t size);

/* ---- Linking ----
** The node to insert must be detached (no parent, prev or next), must not be an attribute, and
** must come from the same memory source as the tree it joins (its `pool` equals that of the
** parent or reference node); otherwise INVALID_PARAM and nothing changes. A link costs the depth
** of the place it is made at (one climb to the root, for the cycle check and the name cache). A
** linked node's short name is interned when the tree's root is a document. When the receiving
** tree has no root (a sibling chain without parent) the link is made and the result is
** INVALID_PARAM. */

/* Makes child the first child of parent (kind 0 or 12). Refuses a document with an arena as the
** child and a parent that lies in the child's own tree. */
ZEP_XML_API uint32_t ZEP_XML_AddFirstChildNode(ZEP_XML_NODE *parent, ZEP_XML_NODE *child);
/* Makes child the last child of parent; the same rules as ZEP_XML_AddFirstChildNode. */
ZEP_XML_API uint32_t ZEP_XML_AppendChildNode(ZEP_XML_NODE *parent, ZEP_XML_NODE *child);
/* Inserts node right after ref, under ref's parent. Refuses any document as node and a document
** with an arena as ref. */
ZEP_XML_API uint32_t ZEP_XML_AddNextSiblingNode(ZEP_XML_NODE *ref, ZEP_XML_NODE *node);
/* Inserts node right before ref; the same rules as ZEP_XML_AddNextSiblingNode. */
ZEP_XML_API uint32_t ZEP_XML_AddPrevSiblingNode(ZEP_XML_NODE *ref, ZEP_XML_NODE *node);
/* Detaches node from its parent and siblings; it keeps its attributes and children and is then
** the root of its own tree. Errors: INVALID_PARAM (null, attribute, already detached). */
ZEP_XML_API uint32_t ZEP_XML_RemoveNode(ZEP_XML_NODE *node);

/* ---- Attributes ----
** An attribute is identified by (prefix, name); a null or empty prefix means none, in every
** attribute function (the typed ones included). The element may be an element or a document; an
** attribute record as the element gives INVALID_PARAM. Adding an attribute costs the element's
** attribute count (the duplicate check). */

/* Adds a new attribute with copies of the strings. Errors: INVALID_PARAM (null element, null or
** empty name, element in a tree without root), EXIST (same prefix and name), NO_MEMORY. An empty
** prefix means no prefix. */
ZEP_XML_API uint32_t ZEP_XML_AddAttr(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                     const char *value);
/* Replaces an existing attribute's value with a copy (null or "" clears it); never adds.
** Errors: INVALID_PARAM, NOT_FOUND, NO_MEMORY (nothing changed). When the element's tree has no
** root (a sibling chain without parent) the value is changed and the result is INVALID_PARAM. */
ZEP_XML_API uint32_t ZEP_XML_SetAttr(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                     const char *value);
/* Removes and releases an attribute. Errors: INVALID_PARAM, NOT_FOUND. */
ZEP_XML_API uint32_t ZEP_XML_RemoveAttr(ZEP_XML_NODE *element, const char *prefix, const char *name);
/* Hands out an attribute's value (null when it has none). Errors: INVALID_PARAM, NOT_FOUND. */
ZEP_XML_API uint32_t ZEP_XML_GetAttr(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                     const char **outValue);
/* Hands out the first attribute's prefix, name and value. Errors: INVALID_PARAM, NOT_FOUND. */
ZEP_XML_API uint32_t ZEP_XML_GetFirstAttr(ZEP_XML_NODE *element, const char **outPrefix,
                                          const char **outName, const char **outValue);
/* As ZEP_XML_GetFirstAttr, and stores the first attribute record in *outCursor when outCursor is
** non-null. */
ZEP_XML_API uint32_t ZEP_XML_GetFirstAttrEx(ZEP_XML_NODE *element, const char **outPrefix,
                                            const char **outName, const char **outValue,
                                            ZEP_XML_NODE **outCursor);
/* Hands out the attribute that follows the one named. Errors: INVALID_PARAM, NOT_FOUND (no such
** attribute, or it is the last). */
ZEP_XML_API uint32_t ZEP_XML_GetNextSiblingAttr(ZEP_XML_NODE *element, const char *prefix,
                                                const char *name, const char **outPrefix,
                                                const char **outName, const char **outValue);
/* Cursor walk: with *cursor null hands out the first attribute, else the one after *cursor, and
** stores it in *cursor (null at the end, with NOT_FOUND). Errors: INVALID_PARAM, NOT_FOUND. */
ZEP_XML_API uint32_t ZEP_XML_GetNextSiblingAttrEx(ZEP_XML_NODE *element, const char **outPrefix,
                                                  const char **outName, const char **outValue,
                                                  ZEP_XML_NODE **cursor);

/* ---- Navigation ----
** The link accessors give null for a null node; FirstChild, LastChild, PrevSibling and Iterator
** also give null for an attribute record. For an attribute, Parent is its element and NextSibling
** the element's next attribute. */
ZEP_XML_API ZEP_XML_NODE *ZEP_XML_GetNodeFirstChild(ZEP_XML_NODE *node);
ZEP_XML_API ZEP_XML_NODE *ZEP_XML_GetNodeLastChild(ZEP_XML_NODE *node);
ZEP_XML_API ZEP_XML_NODE *ZEP_XML_GetNodeNextSibling(ZEP_XML_NODE *node);
ZEP_XML_API ZEP_XML_NODE *ZEP_XML_GetNodePrevSibling(ZEP_XML_NODE *node);
ZEP_XML_API ZEP_XML_NODE *ZEP_XML_GetNodeParent(ZEP_XML_NODE *node);
/* Counts the node's children (attributes are not counted). Errors: INVALID_PARAM (null node or
** out, attribute record). */
ZEP_XML_API uint32_t ZEP_XML_GetNodeChildNum(ZEP_XML_NODE *node, uint32_t *outCount);
/* Hands out the node's kind and strings through whichever outs are non-null; any kind, attribute
** records included. Errors: INVALID_PARAM (null node). */
ZEP_XML_API uint32_t ZEP_XML_GetNodeValue(ZEP_XML_NODE *node, int32_t *outKind, const char **outPrefix,
                                          const char **outName, const char **outValue);
/* The next node of a depth-first pre-order walk of the child tree, or null. Walking from a root
** visits the root and then every node in document order. */
ZEP_XML_API ZEP_XML_NODE *ZEP_XML_Iterator(ZEP_XML_NODE *node);

/* ---- Typed values ----
** `out`/`in` point at a variable of exactly the type's width (see ZEP_XML_TYPE_*); `out` is
** written only on success. Text is read strictly as decimal (or "true"/"false"). Errors:
** INVALID_PARAM (null argument, unknown type, text not a value of the type or out of range). */

/* Reads the node's value (elements and attributes alike) as the type. */
ZEP_XML_API uint32_t ZEP_XML_GetNodeValueEx(ZEP_XML_NODE *node, int32_t type, void *out);
/* Formats the value as text and makes it the node's value; on NO_MEMORY the old value stays. */
ZEP_XML_API uint32_t ZEP_XML_SetNodeValueEx(ZEP_XML_NODE *node, int32_t type, const void *in);
/* Reads an attribute's value as the type. Errors also: NOT_FOUND. */
ZEP_XML_API uint32_t ZEP_XML_GetAttrValueEx(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                            int32_t type, void *out);
/* Formats the value as text and sets it on the attribute, adding the attribute when missing.
** Errors also: NO_MEMORY (old value kept), EXIST. */
ZEP_XML_API uint32_t ZEP_XML_SetAttrValueEx(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                            int32_t type, const void *in);

/* ---- Path lookup ----
** Finds the node that a dotted path names: the first step names `node` itself, each further
** step a child of that name, and a step of digits the n-th such child: root.item.2.id; a
** backslash before a dot keeps it in the name (a\.b). A step without ':' matches the local
** name whatever the prefix; a step with ':' matches exactly prefix ':' name (or the whole name
** of a node without prefix). A path takes at most 511 bytes.
** Errors: INVALID_PARAM (also for a path of 512 bytes or more), NOT_FOUND, URL (an index where
** none may stand, or index 0). */
ZEP_XML_API uint32_t ZEP_XML_GetNodeByUrl(ZEP_XML_NODE *node, const char *path, ZEP_XML_NODE **out);

/* ---- Cloning ----
** Copies come from the same memory as their source (a copied arena document gets an arena of its
** own); the copy is detached and owned by the host. Errors: INVALID_PARAM, NO_MEMORY. */

/* Deep copy: the node, its attributes and all its descendants. */
ZEP_XML_API uint32_t ZEP_XML_CloneNode(ZEP_XML_NODE *node, ZEP_XML_NODE **out);
/* Shallow copy: the node and its attributes, no children. */
ZEP_XML_API uint32_t ZEP_XML_CloneNodeSelf(ZEP_XML_NODE *node, ZEP_XML_NODE **out);

/* ---- Parsing ----
** Parse text (zero-terminated, never written) or a whole file into a new document; the Ex
** variants give the document an arena. Errors: INVALID_PARAM, NO_MEMORY, PARSE (every failure
** once the document record exists), and for files FILE_OPEN and FILE. On failure nothing is left
** behind, and *outDoc is set to null, except by ZEP_XML_ParseFile, which leaves it as it was. */
ZEP_XML_API uint32_t ZEP_XML_Parse(const char *text, ZEP_XML_NODE **outDoc);
ZEP_XML_API uint32_t ZEP_XML_ParseEx(const char *text, ZEP_XML_NODE **outDoc);
ZEP_XML_API uint32_t ZEP_XML_ParseFile(const char *path, ZEP_XML_NODE **outDoc);
ZEP_XML_API uint32_t ZEP_XML_ParseFileEx(const char *path, ZEP_XML_NODE **outDoc);

/* ---- Serialising ----
** Writes the node's subtree as XML text that the parser reads back as the same tree. A value that
** holds a reference the parser accepts, such as "&lt;", keeps it (and reads back decoded); any
** other '&' is written "&amp;". A CR is always written "&#13;"; tab and LF are written "&#9;" and
** "&#10;" in attribute values and in the whitespace that begins an element's text. Errors:
** INVALID_PARAM (null argument, a null name, a name that would not read back as the same
** qualified name, or two attributes of one element that would read back as one), NO_MEMORY; on
** failure nothing partial is handed out and the tree is unchanged. */

/* Hands out the text in *outText, allocated through the malloc hook; free it with ZEP_XML_FreeMem. */
ZEP_XML_API uint32_t ZEP_XML_Transform(ZEP_XML_NODE *node, char **outText);
/* Writes the text to the file at path: the file the platform opens for that path, as
** ZEP_XML_ParseFile reads it (a symbolic link's target; ".." resolved by the OS). The path holds
** at most 260 bytes on Linux and 259 characters on Windows (MAX_PATH less its terminator); a
** longer one gives FILE. A failed write leaves an existing file as it was; a FIFO or character
** device is written directly. The new text goes into a file beside the target first, one without
** a name until it is complete where the file system allows it (Linux O_TMPFILE); elsewhere, and
** on Windows, a crash during the write can leave that temporary file (".kelxml-*.tmp",
** "kx*.tmp") behind. Errors also: FILE (path), FILE_OPEN, FILE_WRITE. */
ZEP_XML_API uint32_t ZEP_XML_TransformFile(ZEP_XML_NODE *node, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* ZEP_XML_H */
