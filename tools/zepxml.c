/* SPDX-License-Identifier: MIT */
/*
** zepxml.c -- a command-line editor of XML configuration files, a host of kel_xml.
**
**   zepxml check FILE...                       parse each file, report counts and depth
**   zepxml fmt FILE [-o OUT]                   write the library's compact text form
**   zepxml get FILE PATH [@ATTR] [--type T]    print a node's text or an attribute's value
**   zepxml ls [-a] FILE [PATH]                 list the child elements as paths
**   zepxml set FILE PATH [@ATTR] VALUE [--type T]
**   zepxml add FILE PATH NAME [VALUE]          a new last child element
**   zepxml add FILE PATH @ATTR VALUE           a new attribute
**   zepxml del FILE PATH [@ATTR]               remove an element or an attribute
**
** The editing verbs change the file in place: the library's parser gives the byte spans of the
** elements and attributes (KEL_XML_ParseSpans), the edit replaces the bytes of one value, or
** inserts or removes the bytes of one node, and every other byte of the file stays as it was:
** declaration, comments, document type, processing instructions, whitespace, quotes, references.
** The new text is parsed again and must give the tree the edit intends (the same edit made through
** the library on the parsed tree) before it replaces the file, under a lock (zepxml_file.c).
**
** The program uses the public headers alone (zep_xml.h, kel_xml_ext.h). PATH is the library's
** dotted path, whose first step names the root element ("config.server.port", "list.item.3",
** "a\.b"). Exit status: 0 success, 1 a failed operation, 2 a usage error.
*/
#include "kel_xml_ext.h"
#include "zep_xml.h"
#include "zepxml_file.h"

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXIT_FAILED 1
#define EXIT_USAGE  2

static const char *g_prog = "zepxml";

static const char g_usage[] =
    "usage: zepxml check FILE...\n"
    "       zepxml fmt FILE [-o OUT]\n"
    "       zepxml get FILE PATH [@ATTR] [--type TYPE]\n"
    "       zepxml ls [-a] FILE [PATH]\n"
    "       zepxml set FILE PATH [@ATTR] VALUE [--type TYPE]\n"
    "       zepxml add FILE PATH NAME [VALUE]\n"
    "       zepxml add FILE PATH @ATTR VALUE\n"
    "       zepxml del FILE PATH [@ATTR]\n"
    "       zepxml --version | --help\n";

static const char g_help[] =
    "\n"
    "  check  parses each FILE and prints 'FILE: ok' with the number of elements and\n"
    "         attributes and the depth; exit 0 only when every file parses.\n"
    "  fmt    writes the document in the library's compact text form to standard\n"
    "         output, or to OUT (replaced as a whole; an existing OUT is kept when the\n"
    "         write fails). The compact form keeps no XML declaration, comments,\n"
    "         processing instructions, document type declaration or indentation.\n"
    "  get    prints the text of the element that PATH names, or of its attribute\n"
    "         ATTR. An element that holds elements has no text: get refuses it.\n"
    "  ls     prints the child elements of PATH (of the document without PATH), one\n"
    "         a line, as paths that get takes; with -a each followed by its attributes\n"
    "         as @NAME=VALUE.\n"
    "  set    changes the text of the element, or the value of its attribute ATTR\n"
    "         (adding the attribute when missing).\n"
    "  add    appends a new last child element NAME (with the text VALUE, if given),\n"
    "         indented like the element before it; or adds the attribute ATTR, which\n"
    "         must not exist yet.\n"
    "  del    removes the element with its children and the whitespace before it, or\n"
    "         its attribute ATTR with the whitespace before it.\n"
    "\n"
    "  FILE   a file; for check, get, ls and fmt '-' reads standard input.\n"
    "  PATH   dotted element names from the root element on: config.server.port;\n"
    "         a number after a name picks the n-th element of that name: list.item.2;\n"
    "         a dot inside a name is written \\., a backslash \\\\, a name of digits\n"
    "         alone \\1 (r.\\1 is the element named 1, r.1 an index).\n"
    "  @ATTR  an attribute name, with its prefix if it has one: @port, @xml:lang\n"
    "  TYPE   bool, int8, uint8, int16, uint16, int32 or uint32: get prints the value\n"
    "         read strictly as that type; set accepts only a VALUE of that type and\n"
    "         writes it in its plain form (true/false, decimal without sign or zeros).\n"
    "  --     ends the options: a VALUE that begins with '-' or '@' may follow.\n"
    "\n"
    "  set, add and del edit FILE in place: only the bytes of the value, attribute or\n"
    "  element concerned change, and every other byte (XML declaration, comments,\n"
    "  document type, processing instructions, whitespace, quotes, references and\n"
    "  CDATA sections of other values) stays as it was. A VALUE is written so that it\n"
    "  reads back exactly as given: '&', '<', '>' and the quote become references.\n"
    "  The new text is checked to parse to the intended tree before it replaces FILE\n"
    "  (atomically, keeping its mode and owner, and only if FILE still holds what was\n"
    "  read: a file renamed into place meanwhile is never overwritten); each edit\n"
    "  holds a lock on FILE, so concurrent edits lose nothing. A file holding a zero\n"
    "  byte is not edited.\n"
    "  FILE is left as it was when anything fails.\n"
    "\n"
    "  A file that does not parse is reported as FILE:LINE:COLUMN: error: REASON,\n"
    "  with the byte offset, the line and a caret under the column.\n"
    "\n"
    "Exit status: 0 success, 1 a failed operation, 2 a usage error.\n";

// ---- Messages ----

// Prints "zepxml: " and the formatted text as one line on standard error.
static void Complain(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: ", g_prog);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

// Reports a failed library call on `file` as one line: the file, the status name, its meaning,
// and `detail` in parentheses when given. Returns EXIT_FAILED for the caller to pass on.
static int Fail(const char *file, uint32_t status, const char *detail) {
    const char *name = KEL_XML_StatusName(status);
    const char *words = KEL_XML_StatusText(status);
    if (name == NULL) name = "unknown status";
    if (words == NULL) words = "the library reported an unknown failure";
    if (detail != NULL && detail[0] != '\0')
        fprintf(stderr, "%s: %s: %s (%s)\n", file, name, words, detail);
    else
        fprintf(stderr, "%s: %s: %s\n", file, name, words);
    return EXIT_FAILED;
}

// Reports a refusal of the tool's own (not a library status) on `file`. Returns EXIT_FAILED.
static int Refuse(const char *file, const char *what) {
    fprintf(stderr, "%s: %s\n", file, what);
    return EXIT_FAILED;
}

// Reports a usage error with the usage text. Returns EXIT_USAGE.
static int Usage(const char *what) {
    if (what != NULL) Complain("%s", what);
    fputs(g_usage, stderr);
    return EXIT_USAGE;
}

// The name under which a FILE argument appears in messages.
static const char *Shown(const char *file) { return strcmp(file, "-") == 0 ? "<stdin>" : file; }

// ---- Parse diagnostics ----

// Prints the source line that holds `offset`, clipped around it when long, and a caret under the
// offset. Tabs are repeated in the caret line so that the caret lines up with the text.
static void ShowLine(const char *text, size_t size, size_t offset) {
    const size_t around = 70;
    size_t start = offset > size ? size : offset, end = start, i;
    int clippedLeft = 0, clippedRight = 0;
    if (offset > size) offset = size;
    while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
    while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
    if (offset - start > around) {
        start = offset - around / 2;
        clippedLeft = 1;
    }
    if (end - offset > around) {
        end = offset + around / 2;
        clippedRight = 1;
    }
    fputs("  ", stderr);
    if (clippedLeft) fputs("...", stderr);
    for (i = start; i < end; ++i) {
        unsigned char c = (unsigned char)text[i];
        fputc(c < 0x20 && c != '\t' ? '?' : c, stderr);
    }
    if (clippedRight) fputs("...", stderr);
    fputs("\n  ", stderr);
    if (clippedLeft) fputs("   ", stderr);
    for (i = start; i < offset; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\t') fputc('\t', stderr);
        else if ((c & 0xc0) != 0x80) fputc(' ', stderr);  // a UTF-8 character takes one column
    }
    fputs("^\n", stderr);
}

// Reports why `text` does not parse, as FILE:LINE:COLUMN: error: REASON with the line and a caret.
// Returns EXIT_FAILED.
static int ReportParse(const char *file, const char *text, size_t size) {
    KEL_XML_DIAG d;
    uint32_t rc;
    memset(&d, 0, sizeof d);
    rc = KEL_XML_Diagnose(text, size, &d);
    if (rc != ZEP_XML_ERR_PARSE) return Fail(file, rc == 0 ? ZEP_XML_ERR_PARSE : rc, NULL);
    fprintf(stderr, "%s:%lu:%lu: error: %s (byte %lu)\n", file, (unsigned long)d.line,
            (unsigned long)d.column, d.message[0] != '\0' ? d.message : KEL_XML_ReasonText(d.reason),
            (unsigned long)d.offset);
    ShowLine(text, size, d.offset);
    return EXIT_FAILED;
}

// ---- Documents ----

// Reads FILE ("-": standard input) whole. Returns 0 with *text (malloc) and *size, or
// EXIT_FAILED after reporting.
static int ReadInput(const char *file, char **text, size_t *size) {
    char why[TOOL_WHY_MAX];
    uint32_t rc = ToolReadWhole(file, text, size, why);
    if (rc != 0) return Fail(Shown(file), rc, why);
    return 0;
}

// Parses the size bytes of text into an arena document. Returns 0 with *doc set, or EXIT_FAILED
// after reporting where and why the text fails (a zero byte in it included).
static int ParseText(const char *file, const char *text, size_t size, ZEP_XML_NODE **doc) {
    uint32_t rc;
    if (memchr(text, '\0', size) != NULL) return ReportParse(file, text, size);
    rc = ZEP_XML_ParseEx(text, doc);
    if (rc == ZEP_XML_ERR_PARSE || rc == ZEP_XML_ERR_INVALID_PARAM)  // "" is refused as an argument
        return ReportParse(file, text, size);
    if (rc != 0) return Fail(file, rc, NULL);
    return 0;
}

// Reads and parses FILE. Returns 0 with *doc set, or EXIT_FAILED after reporting.
static int Load(const char *file, ZEP_XML_NODE **doc) {
    char *text = NULL;
    size_t size = 0;
    int status = ReadInput(file, &text, &size);
    if (status == 0) status = ParseText(Shown(file), text, size, doc);
    free(text);
    return status;
}

// The qualified name of a node, prefix:name, in a new string (malloc); null when memory runs out.
static char *QName(const ZEP_XML_NODE *node) {
    const char *prefix = node->prefix != NULL ? node->prefix : "", *name = node->name != NULL ? node->name : "";
    size_t p = strlen(prefix), n = strlen(name);
    char *q = (char *)malloc(p + n + 2);
    if (q == NULL) return NULL;
    if (p > 0) {
        memcpy(q, prefix, p);
        q[p++] = ':';
    }
    memcpy(q + p, name, n + 1);
    return q;
}

// ---- Paths ----
// The library's dotted paths, read here without its length limit and with two more escapes, so
// that every name can be reached: "\." is a dot inside a name, "\\" a backslash, and a backslash
// before the digits of a step makes that step a name ("r.\1" is the element named 1) instead of
// an index. Any other backslash is itself.

// Length of the path step that begins at p: up to the next dot that is not escaped.
static size_t StepLength(const char *p) {
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '.') n += p[n] == '\\' && (p[n + 1] == '.' || p[n + 1] == '\\') ? 2 : 1;
    return n;
}

static int AllDigits(const char *p, size_t n) {
    size_t i;
    if (n == 0) return 0;
    for (i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return 0;
    return 1;
}

// True when the step of n bytes at p is an index: digits, not escaped.
static int IsIndexStep(const char *p, size_t n) { return AllDigits(p, n); }

// The name a step of n bytes at p stands for, unescaped, in a new string (malloc), or null.
static char *StepName(const char *p, size_t n) {
    char *out = (char *)malloc(n + 1);
    size_t i, k = 0;
    if (out == NULL) return NULL;
    for (i = 0; i < n; ++i) {
        if (p[i] == '\\' && i + 1 < n &&
            (p[i + 1] == '.' || p[i + 1] == '\\' || (i == 0 && p[1] >= '0' && p[1] <= '9')))
            ++i;
        out[k++] = p[i];
    }
    out[k] = '\0';
    return out;
}

// True when the unescaped step names the node: prefix:name exactly when the step holds ':' and
// the node has a prefix, the name whatever the prefix otherwise (as the library matches).
static int NameMatches(const char *want, const ZEP_XML_NODE *node) {
    const char *colon = strchr(want, ':');
    if (node->name == NULL) return 0;
    if (colon != NULL && node->prefix != NULL) {
        size_t plen = (size_t)(colon - want);
        return strlen(node->prefix) == plen && memcmp(node->prefix, want, plen) == 0 &&
               strcmp(node->name, colon + 1) == 0;
    }
    return strcmp(node->name, want) == 0;
}

static int StepMatches(const char *step, size_t len, const ZEP_XML_NODE *node) {
    char *want = StepName(step, len);
    int match = want != NULL && NameMatches(want, node);
    free(want);
    return match;
}

// Finds the node that the first n bytes of path name below doc, as ZEP_XML_GetNodeByUrl does.
// Returns 0 with *out set, ZEP_XML_ERR_INVALID_PARAM (empty), ZEP_XML_ERR_URL (an index where
// none may stand, or 0), ZEP_XML_ERR_NOT_FOUND or ZEP_XML_ERR_NO_MEMORY.
static uint32_t Lookup(ZEP_XML_NODE *doc, const char *path, size_t n, ZEP_XML_NODE **out) {
    ZEP_XML_NODE *cur = doc;
    char *lastName = NULL;
    size_t pos = 0, len;
    int first = 1, afterName = 0;
    uint32_t rc = 0;
    while (pos < n && path[pos] == '.') ++pos;
    if (pos >= n) return n == 0 ? ZEP_XML_ERR_INVALID_PARAM : ZEP_XML_ERR_NOT_FOUND;
    while (rc == 0 && pos < n) {
        len = StepLength(path + pos);
        if (pos + len > n) len = n - pos;
        if (!first && IsIndexStep(path + pos, len)) {
            unsigned long index = 0;
            size_t i;
            if (!afterName) rc = ZEP_XML_ERR_URL;
            else if (len > 9) rc = ZEP_XML_ERR_NOT_FOUND;
            for (i = 0; rc == 0 && i < len; ++i) index = index * 10 + (unsigned long)(path[pos + i] - '0');
            if (rc == 0 && index == 0) rc = ZEP_XML_ERR_URL;
            afterName = 0;
            while (rc == 0 && --index > 0) {  // the name step found the first of that name
                do cur = cur->next;
                while (cur != NULL && !NameMatches(lastName, cur));
                if (cur == NULL) rc = ZEP_XML_ERR_NOT_FOUND;
            }
        } else {
            free(lastName);
            if ((lastName = StepName(path + pos, len)) == NULL) {
                rc = ZEP_XML_ERR_NO_MEMORY;
                break;
            }
            if (first) {
                if (!NameMatches(lastName, doc)) rc = ZEP_XML_ERR_NOT_FOUND;
            } else {
                for (cur = cur->firstChild; cur != NULL && !NameMatches(lastName, cur); cur = cur->next) {
                }
                if (cur == NULL) rc = ZEP_XML_ERR_NOT_FOUND;
            }
            afterName = !first;
            first = 0;
        }
        pos += len;
        while (pos < n && path[pos] == '.') ++pos;  // runs of dots separate nothing
    }
    free(lastName);
    if (rc == 0) *out = cur;
    return rc;
}

// Describes, in `out`, the first step of `path` that matches nothing below doc.
static void DescribeMiss(ZEP_XML_NODE *doc, const char *path, char *out, size_t size) {
    ZEP_XML_NODE *found = NULL, *at = NULL;
    size_t okLen = 0, pos = 0, n;
    const char *step;
    char *root;
    for (;;) {  // the longest leading run of steps that names a node
        n = StepLength(path + pos);
        if (path[pos + n] != '.') break;
        if (Lookup(doc, path, pos + n, &found) != 0) break;
        at = found;
        okLen = pos + n;
        pos += n + 1;
    }
    step = path + (at != NULL ? okLen + 1 : 0);
    n = StepLength(step);
    if (at == NULL) {
        root = QName(doc);
        snprintf(out, size, "path \"%.1000s\": the root element is \"%.500s\", not \"%.*s\"", path,
                 root != NULL ? root : "", (int)(n > 500 ? 500 : n), step);
        free(root);
        return;
    }
    if (AllDigits(step, n) && at->parent != NULL) {
        // An index step: the step before it names the first of its kind; count how many there are.
        size_t nameStart = okLen;
        unsigned long count = 0;
        ZEP_XML_NODE *c;
        while (nameStart > 0 && !(path[nameStart - 1] == '.' && (nameStart < 2 || path[nameStart - 2] != '\\')))
            --nameStart;
        for (c = at->parent->firstChild; c != NULL; c = c->next)
            if (StepMatches(path + nameStart, okLen - nameStart, c)) ++count;
        snprintf(out, size, "path \"%.1000s\": step \"%.*s\" matches nothing: \"%.*s\" holds %lu element%s \"%.*s\"",
                 path, (int)n, step, (int)(nameStart > 0 ? nameStart - 1 : 0), path, count,
                 count == 1 ? "" : "s", (int)(okLen - nameStart > 500 ? 500 : okLen - nameStart), path + nameStart);
        return;
    }
    snprintf(out, size, "path \"%.1000s\": step \"%.*s\" matches nothing in \"%.*s\"", path, (int)(n > 500 ? 500 : n),
             step, (int)(okLen > 1000 ? 1000 : okLen), path);
}

// Finds the element that `path` names below the document. Returns 0 with *node set, or
// EXIT_FAILED after reporting; a path that names nothing is reported with its first failing step.
static int Find(const char *file, ZEP_XML_NODE *doc, const char *path, ZEP_XML_NODE **node) {
    char detail[2600];
    uint32_t rc = Lookup(doc, path, strlen(path), node);
    if (rc == 0) return 0;
    if (rc == ZEP_XML_ERR_NOT_FOUND) DescribeMiss(doc, path, detail, sizeof detail);
    else snprintf(detail, sizeof detail, "path \"%.1000s\"", path);
    return Fail(file, rc, detail);
}
// ---- Value types ----

typedef struct TypeName {
    const char *name;
    int32_t     type;
    const char *accepts;   // what the library's strict reader takes, for messages
} TypeName;

static const TypeName g_typeNames[] = {
    {"bool",   ZEP_XML_TYPE_BOOL,   "1, 0, true or false"},
    {"int8",   ZEP_XML_TYPE_INT8,   "-128 to 127"},
    {"uint8",  ZEP_XML_TYPE_UINT8,  "0 to 255"},
    {"int16",  ZEP_XML_TYPE_INT16,  "-32768 to 32767"},
    {"uint16", ZEP_XML_TYPE_UINT16, "0 to 65535"},
    {"int32",  ZEP_XML_TYPE_INT32,  "-2147483648 to 2147483647"},
    {"uint32", ZEP_XML_TYPE_UINT32, "0 to 4294967295"},
};

// A host variable of any of the seven widths; the library reads and writes exactly one member.
typedef union TypedValue {
    int32_t  b;
    int8_t   i8;
    uint8_t  u8;
    int16_t  i16;
    uint16_t u16;
    int32_t  i32;
    uint32_t u32;
} TypedValue;

// Returns the type number of a type name, or -1 when the name is none of the seven.
static int32_t TypeFromName(const char *name) {
    size_t i;
    for (i = 0; i < sizeof g_typeNames / sizeof g_typeNames[0]; ++i)
        if (strcmp(g_typeNames[i].name, name) == 0) return g_typeNames[i].type;
    return -1;
}

// Returns the table entry of a type number (one of the seven).
static const TypeName *TypeEntry(int32_t type) {
    size_t i;
    for (i = 0; i < sizeof g_typeNames / sizeof g_typeNames[0]; ++i)
        if (g_typeNames[i].type == type) return &g_typeNames[i];
    return &g_typeNames[0];
}

// Prints a typed value in the form the library writes it, followed by a line feed.
static void PrintTyped(int32_t type, const TypedValue *v) {
    switch (type) {
    case ZEP_XML_TYPE_BOOL:   puts(v->b ? "true" : "false"); break;
    case ZEP_XML_TYPE_INT8:   printf("%d\n", (int)v->i8); break;
    case ZEP_XML_TYPE_UINT8:  printf("%u\n", (unsigned)v->u8); break;
    case ZEP_XML_TYPE_INT16:  printf("%d\n", (int)v->i16); break;
    case ZEP_XML_TYPE_UINT16: printf("%u\n", (unsigned)v->u16); break;
    case ZEP_XML_TYPE_INT32:  printf("%" PRId32 "\n", v->i32); break;
    default:                  printf("%" PRIu32 "\n", v->u32); break;
    }
}

// Reads `text` strictly as `type` through the library's own reader (a scratch element carries
// the text). Returns 0 with *out set, or the library's status with *out untouched.
static uint32_t ReadTyped(const char *text, int32_t type, TypedValue *out) {
    ZEP_XML_NODE *scratch = NULL;
    TypedValue v;
    uint32_t rc = ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, NULL, "value", text, &scratch);
    if (rc != 0) return rc;
    memset(&v, 0, sizeof v);
    rc = ZEP_XML_GetNodeValueEx(scratch, type, &v); // an empty text leaves value null: refused
    ZEP_XML_FreeNode(scratch);
    if (rc == 0) *out = v;
    return rc;
}


// Writes a typed value in the form the library writes it ("true", "-7") into buf.
static const char *FormatTyped(int32_t type, const TypedValue *v, char *buf, size_t size) {
    switch (type) {
    case ZEP_XML_TYPE_BOOL:   snprintf(buf, size, "%s", v->b ? "true" : "false"); break;
    case ZEP_XML_TYPE_INT8:   snprintf(buf, size, "%d", (int)v->i8); break;
    case ZEP_XML_TYPE_UINT8:  snprintf(buf, size, "%u", (unsigned)v->u8); break;
    case ZEP_XML_TYPE_INT16:  snprintf(buf, size, "%d", (int)v->i16); break;
    case ZEP_XML_TYPE_UINT16: snprintf(buf, size, "%u", (unsigned)v->u16); break;
    case ZEP_XML_TYPE_INT32:  snprintf(buf, size, "%" PRId32, v->i32); break;
    default:                  snprintf(buf, size, "%" PRIu32, v->u32); break;
    }
    return buf;
}

// ---- Command line ----

// The parsed arguments of one subcommand: positional words, and the options -o, -a and --type.
#define MAX_POS 8

typedef struct Args {
    const char  *pos[MAX_POS];
    int          npos;    // may exceed MAX_POS: only the first MAX_POS words are kept
    int          npos0;   // the number of positional words before "--" (all, without one)
    const char  *out;     // -o OUT, or null
    const char  *type;    // --type TYPE, or null
    int          attrs;   // -a
} Args;

enum { OPT_NONE = 0, OPT_OUT = 1, OPT_TYPE = 2, OPT_ATTRS = 4 };

/* The verb's own words start after the program name and the verb. */
#define FIRST_OPERAND 2

// Splits argv[first..argc) into positional words and the options that `allowed` names. A word
// that begins with '-' followed by a digit, and "-" alone, are positional words (a negative VALUE,
// standard input); "--" ends the options. Returns 0, or EXIT_USAGE after printing the reason.
static int SplitArgs(int argc, char **argv, int first, int allowed, Args *args) {
    int i, optionsDone = 0;
    memset(args, 0, sizeof *args);
    for (i = first; i < argc; ++i) {
        const char *a = argv[i];
        if (optionsDone || a[0] != '-' || a[1] == '\0' || (a[1] >= '0' && a[1] <= '9')) {
            if (args->npos < MAX_POS) args->pos[args->npos] = a;
            ++args->npos;
        } else if (strcmp(a, "--") == 0) {
            optionsDone = 1;
            args->npos0 = args->npos;
        } else if ((allowed & OPT_OUT) && strcmp(a, "-o") == 0) {
            if (i + 1 >= argc) return Usage("-o needs a file name");
            args->out = argv[++i];
        } else if ((allowed & OPT_ATTRS) && strcmp(a, "-a") == 0) {
            args->attrs = 1;
        } else if ((allowed & OPT_TYPE) && strcmp(a, "--type") == 0) {
            if (i + 1 >= argc) return Usage("--type needs a type name");
            args->type = argv[++i];
        } else if ((allowed & OPT_TYPE) && strncmp(a, "--type=", 7) == 0) {
            args->type = a + 7;
        } else {
            Complain("unknown option '%s'", a);
            return Usage(NULL);
        }
    }
    if (!optionsDone) args->npos0 = args->npos;
    return 0;
}

// True when positional word i is an @ATTR word: it begins with '@' and stands before any "--".
static int IsAttrWord(const Args *args, int i) { return i < args->npos0 && args->pos[i][0] == '@'; }

// Splits "@prefix:name" or "@name" into its parts inside `buf` (of `size` bytes). Returns 0, or
// EXIT_USAGE when the word is no attribute name.
// Copies of argument words that are taken apart, kept until the program ends (freed at exit).
static char *g_words[4];

static void FreeWords(void) {
    size_t i;
    for (i = 0; i < sizeof g_words / sizeof g_words[0]; ++i) free(g_words[i]);
}

// A copy of word to split in place, of any length; null when memory runs out.
static char *CopyWord(const char *word) {
    size_t i, n = strlen(word) + 1;
    for (i = 0; i < sizeof g_words / sizeof g_words[0] && g_words[i] != NULL; ++i) {
    }
    if (i == sizeof g_words / sizeof g_words[0]) return NULL;
    if (i == 0) atexit(FreeWords);
    if ((g_words[i] = (char *)malloc(n)) != NULL) memcpy(g_words[i], word, n);
    return g_words[i];
}

// Splits NAME or PREFIX:NAME (in a copy) at its first colon, as the parser splits names.
// Returns 0, or EXIT_FAILED when memory runs out.
static int SplitQName(const char *word, const char **prefix, const char **name) {
    char *buf = CopyWord(word), *colon;
    if (buf == NULL) return Refuse(g_prog, "out of memory");
    colon = strchr(buf, ':');
    if (colon != NULL && colon != buf && colon[1] != '\0') {
        *colon = '\0';
        *prefix = buf;
        *name = colon + 1;
    } else {
        *prefix = NULL;
        *name = buf;
    }
    return 0;
}

// Splits "@prefix:name" or "@name" into its parts. Returns 0, EXIT_USAGE when the word is no
// attribute name, or EXIT_FAILED when memory runs out.
static int SplitAttr(const char *word, const char **prefix, const char **name) {
    if (word[0] != '@' || word[1] == '\0') return Usage("an attribute is written @NAME or @PREFIX:NAME");
    return SplitQName(word + 1, prefix, name);
}

// Reads the --type option into *type (-1 without one). Returns 0, or EXIT_USAGE.
static int TypeOption(const Args *args, int32_t *type) {
    *type = -1;
    if (args->type == NULL) return 0;
    if ((*type = TypeFromName(args->type)) >= 0) return 0;
    Complain("unknown type '%s'", args->type);
    return Usage(NULL);
}

// ---- Names ----

// True when the library's writer takes this element name, with an attribute (prefix, name) when
// attrName is not null: a name that would not read back as the same name is refused.
static int NameReadsBack(const char *prefix, const char *name, const char *attrPrefix, const char *attrName) {
    ZEP_XML_NODE *scratch = NULL;
    char *text = NULL;
    uint32_t rc = ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, prefix, name, NULL, &scratch);
    if (rc == 0 && attrName != NULL) rc = ZEP_XML_AddAttr(scratch, attrPrefix, attrName, "");
    if (rc == 0) rc = ZEP_XML_Transform(scratch, &text);
    ZEP_XML_FreeMem(text);
    ZEP_XML_FreeNode(scratch);
    return rc == 0;
}

static int SamePrefix(const char *a, const char *b) {
    return strcmp(a != NULL ? a : "", b != NULL ? b : "") == 0;
}

// The attribute record (prefix, name) of an element, or null.
static ZEP_XML_NODE *FindAttr(ZEP_XML_NODE *element, const char *prefix, const char *name) {
    ZEP_XML_NODE *a;
    for (a = element->firstAttr; a != NULL; a = a->next)
        if (a->name != NULL && strcmp(a->name, name) == 0 && SamePrefix(a->prefix, prefix)) return a;
    return NULL;
}

static int IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

static int IsBlank(const char *s) {
    if (s != NULL)
        for (; *s != '\0'; ++s)
            if (!IsBlankByte(*s)) return 0;
    return 1;
}

// ---- Edits ----

typedef enum EditKind {
    EDIT_SET_TEXT,     // the text of an element
    EDIT_SET_ATTR,     // an attribute's value, adding the attribute when missing
    EDIT_ADD_ATTR,     // a new attribute; one that exists is refused
    EDIT_ADD_ELEMENT,  // a new last child element
    EDIT_DEL_ELEMENT,
    EDIT_DEL_ATTR
} EditKind;

typedef struct Edit {
    EditKind    kind;
    const char *path;
    const char *word;     // the @ATTR or NAME argument as given, for messages and new names
    const char *prefix;   // of the attribute or of the new element; null for none
    const char *name;
    const char *value;    // the new text, or null
} Edit;

// Reports that a library call refused the edit. Returns EXIT_FAILED.
static int EditFailed(const char *file, const Edit *edit, uint32_t rc) {
    char detail[1200];
    if (edit->word != NULL)
        snprintf(detail, sizeof detail, "path \"%.500s\", %s \"%.500s\"", edit->path,
                 edit->word[0] == '@' ? "attribute" : "element", edit->word[0] == '@' ? edit->word + 1 : edit->word);
    else
        snprintf(detail, sizeof detail, "path \"%.1000s\"", edit->path);
    return Fail(file, rc, detail);
}

// Refuses an edit with the tool's own words about PATH ("\"PATH\" what"). Returns EXIT_FAILED.
static int RefuseAt(const char *file, const char *path, const char *what) {
    fprintf(stderr, "%s: \"%s\" %s\n", file, path, what);
    return EXIT_FAILED;
}

// Makes the edit on the parsed tree through the library's functions. Returns 0, or EXIT_FAILED
// after reporting why it cannot be made.
static int ApplyEdit(const char *file, ZEP_XML_NODE *doc, ZEP_XML_NODE *node, const Edit *edit) {
    ZEP_XML_NODE *attr, *child = NULL;
    uint32_t rc = 0;
    switch (edit->kind) {
    case EDIT_SET_TEXT:
        if (node->firstChild != NULL)
            return RefuseAt(file, edit->path, "holds elements; an element holds either text or elements");
        rc = ZEP_XML_SetNode(node, NULL, NULL, edit->value);
        break;
    case EDIT_SET_ATTR:
    case EDIT_ADD_ATTR:
        attr = FindAttr(node, edit->prefix, edit->name);
        if (attr != NULL && edit->kind == EDIT_ADD_ATTR) return EditFailed(file, edit, ZEP_XML_ERR_EXIST);
        if (attr != NULL) {
            rc = ZEP_XML_SetAttr(node, edit->prefix, edit->name, edit->value);
            break;
        }
        if (!NameReadsBack(NULL, "a", edit->prefix, edit->name)) {
            fprintf(stderr, "%s: \"%s\" is not an attribute name that reads back\n", file, edit->word + 1);
            return EXIT_FAILED;
        }
        rc = ZEP_XML_AddAttr(node, edit->prefix, edit->name, edit->value);
        break;
    case EDIT_ADD_ELEMENT:
        if (!NameReadsBack(edit->prefix, edit->name, NULL, NULL)) {
            fprintf(stderr, "%s: \"%s\" is not an element name that reads back\n", file, edit->word);
            return EXIT_FAILED;
        }
        // Whitespace alone, however written (spaces, references, CDATA), gives way to children.
        if (node->firstChild == NULL && !IsBlank(node->value))
            return RefuseAt(file, edit->path, "holds text; an element holds either text or elements");
        rc = ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, edit->prefix, edit->name,
                                  edit->value != NULL && edit->value[0] != '\0' ? edit->value : NULL, &child);
        if (rc == 0 && (rc = ZEP_XML_AppendChildNode(node, child)) != 0) ZEP_XML_FreeNode(child);
        break;
    case EDIT_DEL_ELEMENT:
        if (node->parent == NULL) return RefuseAt(file, edit->path, "is the root element; it cannot be deleted");
        rc = ZEP_XML_RemoveNode(node);
        break;
    default:
        if (FindAttr(node, edit->prefix, edit->name) == NULL) return EditFailed(file, edit, ZEP_XML_ERR_NOT_FOUND);
        rc = ZEP_XML_RemoveAttr(node, edit->prefix, edit->name);
        break;
    }
    return rc == 0 ? 0 : EditFailed(file, edit, rc);
}

// Makes one edit of FILE under the file's lock: parse with spans, edit the tree with the library's
// functions, and save it with the library's format-keeping writer, which changes only the edited
// bytes, checks that the text reads back as the edited tree, and replaces the file only if it
// still holds what was read. Returns 0, EXIT_FAILED after reporting (FILE is unchanged), or
// EXIT_USAGE for "-".
static int EditFile(const char *file, const Edit *edit) {
    char why[TOOL_WHY_MAX], what[200];
    ToolFile f;
    ZEP_XML_NODE *doc = NULL, *node = NULL, *rest;
    KEL_XML_SPAN *spans = NULL;
    size_t count = 0;
    const char *zero;
    uint32_t rc;
    int status = 0;
    if (strcmp(file, "-") == 0) return Usage("an edit changes a file in place: '-' (standard input) is none");
    rc = ToolFileOpenLocked(file, &f, why);
    if (rc != 0) return Fail(file, rc, why);
    if ((zero = (const char *)memchr(f.data, '\0', f.size)) != NULL) {
        snprintf(what, sizeof what, "holds a zero byte at offset %lu; a file with one is not edited",
                 (unsigned long)(zero - f.data));
        status = Refuse(file, what);
        goto done;
    }
    rc = KEL_XML_ParseSpans(f.data, f.size, &doc, &spans, &count);
    if (rc == ZEP_XML_ERR_PARSE) {
        status = ReportParse(file, f.data, f.size);
        goto done;
    }
    if (rc != 0) {
        status = Fail(file, rc, NULL);
        goto done;
    }
    if ((status = Find(file, doc, edit->path, &node)) != 0) goto done;
    // The library edits a tree with a root; the top-level elements after it are set aside.
    rest = doc->next;
    doc->next = NULL;
    if (rest != NULL) rest->prev = NULL;
    status = ApplyEdit(file, doc, node, edit);
    doc->next = rest;
    if (rest != NULL) rest->prev = doc;
    if (status != 0) goto done;
    rc = KEL_XML_SaveFile(file, f.data, f.size, spans, count, doc, NULL, 0);
    if (rc == ZEP_XML_ERR_INVALID_PARAM)
        status = Refuse(file, "the edited text would not read back as the intended tree; the file is left as it was");
    else if (rc != 0)
        status = Fail(file, rc, NULL);
done:
    ZEP_XML_FreeNode(doc);
    ZEP_XML_FreeMem(spans);
    ToolFileClose(&f);
    return status;
}

// Counts the top-level elements of a parsed document (the document and the elements after it).
static unsigned long TopLevelCount(ZEP_XML_NODE *doc) {
    unsigned long n = 0;
    for (; doc != NULL; doc = doc->next) ++n;
    return n;
}

// Refuses to write a document with several top-level elements through the library's writer,
// which writes the first alone. Returns 0 when there is one, else EXIT_FAILED.
static int RequireSingleRoot(const char *file, ZEP_XML_NODE *doc) {
    char what[160];
    unsigned long n = TopLevelCount(doc);
    if (n <= 1) return 0;
    snprintf(what, sizeof what,
             "holds %lu top-level elements; writing it back would keep only the first", n);
    return Refuse(file, what);
}

// ---- Subcommands ----

// check FILE...: parses each file and prints its counts. The walk follows the links (first child,
// next sibling, parent), so the depth of a document costs no stack.
static int CmdCheck(int argc, char **argv) {
    int i, status = 0;
    if (argc < 3) return Usage("check needs at least one file");
    for (i = 2; i < argc; ++i) {
        const char *file = argv[i];
        ZEP_XML_NODE *doc = NULL, *top;
        unsigned long elements = 0, attributes = 0, depth = 0, maxDepth = 0;
        if (Load(file, &doc) != 0) {
            status = EXIT_FAILED;
            continue;
        }
        for (top = doc; top != NULL; top = top->next) { // top-level elements after the root too
            ZEP_XML_NODE *node = top, *attr;
            depth = 1;
            for (;;) {
                ++elements;
                if (depth > maxDepth) maxDepth = depth;
                for (attr = node->firstAttr; attr != NULL; attr = ZEP_XML_GetNodeNextSibling(attr))
                    ++attributes;
                if (ZEP_XML_GetNodeFirstChild(node) != NULL) {
                    node = ZEP_XML_GetNodeFirstChild(node);
                    ++depth;
                    continue;
                }
                while (node != top && ZEP_XML_GetNodeNextSibling(node) == NULL) {
                    node = ZEP_XML_GetNodeParent(node);
                    --depth;
                }
                if (node == top) break; // the top's own next is the next top-level element
                node = ZEP_XML_GetNodeNextSibling(node);
            }
        }
        printf("%s: ok, %lu element%s, %lu attribute%s, depth %lu\n", Shown(file), elements,
               elements == 1 ? "" : "s", attributes, attributes == 1 ? "" : "s", maxDepth);
        ZEP_XML_FreeNode(doc);
    }
    return status;
}

// fmt FILE [-o OUT]: writes the document's text form to standard output or to OUT.
static int CmdFmt(int argc, char **argv) {
    Args args;
    ZEP_XML_NODE *doc = NULL, *top;
    int status;
    if ((status = SplitArgs(argc, argv, FIRST_OPERAND, OPT_OUT, &args)) != 0) return status;
    if (args.npos != 1) return Usage("fmt takes one file");
    if (Load(args.pos[0], &doc) != 0) return EXIT_FAILED;
    if (args.out != NULL) {
        uint32_t rc;
        status = RequireSingleRoot(Shown(args.pos[0]), doc);
        if (status == 0 && (rc = ZEP_XML_TransformFile(doc, args.out)) != 0)
            status = Fail(args.out, rc, NULL);
    } else {
        for (top = doc; top != NULL && status == 0; top = top->next) {
            char *text = NULL;
            uint32_t rc = ZEP_XML_Transform(top, &text);
            if (rc != 0) {
                status = Fail(Shown(args.pos[0]), rc, NULL);
                break;
            }
            if (fputs(text, stdout) == EOF) status = Refuse("standard output", "write failed");
            ZEP_XML_FreeMem(text);
        }
        if (status == 0 && fflush(stdout) != 0) status = Refuse("standard output", "write failed");
    }
    ZEP_XML_FreeNode(doc);
    return status;
}

// get FILE PATH [@ATTR] [--type T]: prints the text of the node or attribute, or its typed value.
static int CmdGet(int argc, char **argv) {
    char detail[1400];
    Args args;
    const char *file, *path, *prefix = NULL, *name = NULL, *text = NULL;
    int32_t type;
    ZEP_XML_NODE *doc = NULL, *node = NULL;
    uint32_t rc;
    int status;
    if ((status = SplitArgs(argc, argv, FIRST_OPERAND, OPT_TYPE, &args)) != 0) return status;
    if (args.npos < 2 || args.npos > 3) return Usage("get takes a file, a path and an attribute");
    file = args.pos[0];
    path = args.pos[1];
    if (args.npos == 3 && (status = SplitAttr(args.pos[2], &prefix, &name)) != 0)
        return status;
    if ((status = TypeOption(&args, &type)) != 0) return status;
    if (Load(file, &doc) != 0) return EXIT_FAILED;
    file = Shown(file);
    if ((status = Find(file, doc, path, &node)) != 0) {
        ZEP_XML_FreeNode(doc);
        return status;
    }
    if (name == NULL && ZEP_XML_GetNodeFirstChild(node) != NULL) {
        // Its only text is the whitespace before its end tag, which says nothing.
        snprintf(detail, sizeof detail, "\"%s\" holds elements and has no text; list them with: zepxml ls %s %s",
                 path, file, path);
        ZEP_XML_FreeNode(doc);
        return Refuse(file, detail);
    }
    rc = name != NULL ? ZEP_XML_GetAttr(node, prefix, name, &text) : ZEP_XML_GetNodeValue(node, NULL, NULL, NULL, &text);
    if (rc != 0) {
        snprintf(detail, sizeof detail, "path \"%s\", attribute \"%s\"", path, args.pos[2] + 1);
        status = Fail(file, rc, detail);
    } else if (type >= 0) {
        TypedValue v;
        memset(&v, 0, sizeof v);
        rc = name != NULL ? ZEP_XML_GetAttrValueEx(node, prefix, name, type, &v)
                          : ZEP_XML_GetNodeValueEx(node, type, &v);
        if (rc == 0) {
            PrintTyped(type, &v);
        } else {
            int n = snprintf(detail, sizeof detail, "path \"%s\"", path);
            if (name != NULL && n > 0)
                n += snprintf(detail + n, sizeof detail - (size_t)n, ", attribute \"%s\"", args.pos[2] + 1);
            if (n > 0 && (size_t)n < sizeof detail)
                snprintf(detail + n, sizeof detail - (size_t)n, ": the text \"%.200s\" is not of type %s: %s",
                         text != NULL ? text : "", TypeEntry(type)->name, TypeEntry(type)->accepts);
            status = Fail(file, rc, detail);
        }
    } else {
        puts(text != NULL ? text : "");
    }
    ZEP_XML_FreeNode(doc);
    if (status == 0 && fflush(stdout) != 0) status = Refuse("standard output", "write failed");
    return status;
}

// ---- Listing ----

// How many children a path step matches, and how many of them came so far.
typedef struct StepCount {
    char         *key;   // "\1name" for a step without prefix, "prefix:name" for one with
    unsigned long total, seen;
} StepCount;

typedef struct StepCounts {
    StepCount *slots;
    size_t     mask;
} StepCounts;

// The counter of a key, made when missing; null when memory ran out.
static StepCount *CountOf(StepCounts *c, const char *key) {
    size_t h = 2166136261u, i;
    const unsigned char *p;
    for (p = (const unsigned char *)key; *p != '\0'; ++p) h = (h ^ *p) * 16777619u;
    for (i = h & c->mask;; i = (i + 1) & c->mask) {
        StepCount *s = &c->slots[i];
        if (s->key == NULL) {
            size_t n = strlen(key) + 1;
            if ((s->key = (char *)malloc(n)) == NULL) return NULL;
            memcpy(s->key, key, n);
            return s;
        }
        if (strcmp(s->key, key) == 0) return s;
    }
}

// The key of a child, in a new string (malloc) or null: by name alone (every child counts there,
// since a step without prefix matches the name whatever the prefix), or by prefix and name.
static char *StepKey(const ZEP_XML_NODE *child, int qualified) {
    const char *name = child->name != NULL ? child->name : "";
    char *key;
    size_t n;
    if (qualified) return QName(child);
    n = strlen(name);
    if ((key = (char *)malloc(n + 2)) == NULL) return NULL;
    key[0] = '\1';
    memcpy(key + 1, name, n + 1);
    return key;
}

static int HasPrefix(const ZEP_XML_NODE *n) { return n->prefix != NULL && n->prefix[0] != '\0'; }

// Prints s as a path step names it: a dot as "\.", a backslash as "\\", and digits alone after
// a backslash, so that the step reads as this name and not as an index.
static void PrintStep(const char *prefix, const char *name) {
    const char *parts[2], *p;
    int i;
    parts[0] = prefix != NULL && prefix[0] != '\0' ? prefix : NULL;
    parts[1] = name != NULL ? name : "";
    if (parts[0] == NULL && AllDigits(parts[1], strlen(parts[1]))) putchar('\\');
    for (i = 0; i < 2; ++i) {
        if (parts[i] == NULL) continue;
        for (p = parts[i]; *p != '\0'; ++p) {
            if (*p == '.' || *p == '\\') putchar('\\');
            putchar(*p);
        }
        if (i == 0) putchar(':');
    }
}

// Prints prefix:name as it is.
static void PrintQName(const ZEP_XML_NODE *node) {
    if (HasPrefix(node)) printf("%s:", node->prefix);
    fputs(node->name != NULL ? node->name : "", stdout);
}

// Prints one listed element: the path, then with `attrs` each attribute as @NAME=VALUE.
static void PrintListed(const char *base, const ZEP_XML_NODE *node, unsigned long index, int attrs) {
    const ZEP_XML_NODE *a;
    if (base != NULL) printf("%s.", base);
    PrintStep(node->prefix, node->name);
    if (index > 0) printf(".%lu", index);
    if (attrs)
        for (a = node->firstAttr; a != NULL; a = a->next) {
            fputs(" @", stdout);
            PrintQName(a);
            printf("=%s", a->value != NULL ? a->value : "");
        }
    putchar('\n');
}

// ls [-a] FILE [PATH]: the child elements of PATH as paths, with an index where several children
// match the same step; without PATH, the root element.
static int CmdLs(int argc, char **argv) {
    Args args;
    const char *file, *path;
    ZEP_XML_NODE *doc = NULL, *node = NULL, *c;
    StepCounts counts;
    size_t n = 0, i;
    int status, pass;
    if ((status = SplitArgs(argc, argv, FIRST_OPERAND, OPT_ATTRS, &args)) != 0) return status;
    if (args.npos < 1 || args.npos > 2) return Usage("ls takes a file and a path");
    if (Load(args.pos[0], &doc) != 0) return EXIT_FAILED;
    file = Shown(args.pos[0]);
    path = args.npos == 2 ? args.pos[1] : NULL;
    if (path == NULL) {
        PrintListed(NULL, doc, 0, args.attrs);
        ZEP_XML_FreeNode(doc);
        return fflush(stdout) == 0 ? 0 : Refuse("standard output", "write failed");
    }
    if ((status = Find(file, doc, path, &node)) != 0) {
        ZEP_XML_FreeNode(doc);
        return status;
    }
    for (c = node->firstChild; c != NULL; c = c->next) ++n;
    memset(&counts, 0, sizeof counts);
    for (counts.mask = 1; counts.mask < 4 * n + 4; counts.mask *= 2) {
    }
    counts.slots = (StepCount *)calloc(counts.mask, sizeof *counts.slots);
    counts.mask -= 1;
    if (counts.slots == NULL) status = Fail(file, ZEP_XML_ERR_NO_MEMORY, NULL);
    // First pass: how many children each step matches; second: print each with its index.
    for (pass = 0; pass < 2 && status == 0; ++pass) {
        for (c = node->firstChild; c != NULL && status == 0; c = c->next) {
            char *anyKey = StepKey(c, 0), *ownKey = HasPrefix(c) ? StepKey(c, 1) : NULL;
            StepCount *any = anyKey != NULL ? CountOf(&counts, anyKey) : NULL;
            StepCount *own = !HasPrefix(c) ? any : ownKey != NULL ? CountOf(&counts, ownKey) : NULL;
            free(anyKey);
            free(ownKey);
            if (any == NULL || own == NULL) {
                status = Fail(file, ZEP_XML_ERR_NO_MEMORY, NULL);
                break;
            }
            if (pass == 0) {
                ++any->total;
                if (own != any) ++own->total;
            } else {
                ++any->seen;
                if (own != any) ++own->seen;
                PrintListed(path, c, own->total > 1 ? own->seen : 0, args.attrs);
            }
        }
    }
    if (counts.slots != NULL)
        for (i = 0; i <= counts.mask; ++i) free(counts.slots[i].key);
    free(counts.slots);
    ZEP_XML_FreeNode(doc);
    if (status == 0 && fflush(stdout) != 0) status = Refuse("standard output", "write failed");
    return status;
}

// ---- Edits ----

// set FILE PATH [@ATTR] VALUE [--type T]: changes the text or attribute in place.
static int CmdSet(int argc, char **argv) {
    char detail[700], typed[32];
    Args args;
    Edit edit;
    int32_t type;
    TypedValue v;
    uint32_t rc;
    int status;
    if ((status = SplitArgs(argc, argv, FIRST_OPERAND, OPT_TYPE, &args)) != 0) return status;
    if (args.npos < 3 || args.npos > 4) return Usage("set takes a file, a path, an attribute and a value");
    memset(&edit, 0, sizeof edit);
    edit.kind = EDIT_SET_TEXT;
    edit.path = args.pos[1];
    edit.value = args.pos[args.npos - 1];
    if (args.npos == 3 && IsAttrWord(&args, 2))
        return Usage("set needs a VALUE after @ATTR (write -- before a VALUE that begins with @)");
    if (args.npos == 4) {
        if ((status = SplitAttr(args.pos[2], &edit.prefix, &edit.name)) != 0) return status;
        edit.kind = EDIT_SET_ATTR;
        edit.word = args.pos[2];
    }
    if ((status = TypeOption(&args, &type)) != 0) return status;
    if (type >= 0) {
        if ((rc = ReadTyped(edit.value, type, &v)) != 0) {
            snprintf(detail, sizeof detail, "the value \"%s\" is not of type %s: %s", edit.value,
                     TypeEntry(type)->name, TypeEntry(type)->accepts);
            return Fail(args.pos[0], rc, detail);
        }
        edit.value = FormatTyped(type, &v, typed, sizeof typed);
    }
    return EditFile(args.pos[0], &edit);
}

// add FILE PATH NAME [VALUE], add FILE PATH @ATTR VALUE: a new last child or a new attribute.
static int CmdAdd(int argc, char **argv) {
    Args args;
    Edit edit;
    int status;
    if ((status = SplitArgs(argc, argv, FIRST_OPERAND, OPT_NONE, &args)) != 0) return status;
    if (args.npos < 3 || args.npos > 4) return Usage("add takes a file, a path, a name and a value");
    memset(&edit, 0, sizeof edit);
    edit.path = args.pos[1];
    edit.word = args.pos[2];
    edit.value = args.npos == 4 ? args.pos[3] : NULL;
    if (IsAttrWord(&args, 2)) {
        if (args.npos != 4) return Usage("add needs a VALUE after @ATTR");
        if ((status = SplitAttr(edit.word, &edit.prefix, &edit.name)) != 0) return status;
        edit.kind = EDIT_ADD_ATTR;
    } else {
        if (edit.word[0] == '\0') return Usage("add needs an element NAME");
        if ((status = SplitQName(edit.word, &edit.prefix, &edit.name)) != 0) return status;
        edit.kind = EDIT_ADD_ELEMENT;
    }
    return EditFile(args.pos[0], &edit);
}

// del FILE PATH [@ATTR]: removes the element or the attribute.
static int CmdDel(int argc, char **argv) {
    Args args;
    Edit edit;
    int status;
    if ((status = SplitArgs(argc, argv, FIRST_OPERAND, OPT_NONE, &args)) != 0) return status;
    if (args.npos < 2 || args.npos > 3) return Usage("del takes a file, a path and an attribute");
    memset(&edit, 0, sizeof edit);
    edit.kind = EDIT_DEL_ELEMENT;
    edit.path = args.pos[1];
    if (args.npos == 3) {
        if ((status = SplitAttr(args.pos[2], &edit.prefix, &edit.name)) != 0) return status;
        edit.kind = EDIT_DEL_ATTR;
        edit.word = args.pos[2];
    }
    return EditFile(args.pos[0], &edit);
}

int main(int argc, char **argv) {
    const char *cmd;
    argv = ToolArgs(&argc, argv);
    if (argc < 2) return Usage(NULL);
    cmd = argv[1];
    if (strcmp(cmd, "--help") == 0 || strcmp(cmd, "-h") == 0) {
        fputs(g_usage, stdout);
        fputs(g_help, stdout);
        return 0;
    }
    if (strcmp(cmd, "--version") == 0) {
        char version[32];
        if (ZEP_XML_GetVersion(version, sizeof version) != 0) return Refuse(g_prog, "no version text");
        printf("zepxml (kel_xml) %s\n", version);
        return 0;
    }
    if (strcmp(cmd, "check") == 0) return CmdCheck(argc, argv);
    if (strcmp(cmd, "fmt") == 0) return CmdFmt(argc, argv);
    if (strcmp(cmd, "get") == 0) return CmdGet(argc, argv);
    if (strcmp(cmd, "ls") == 0) return CmdLs(argc, argv);
    if (strcmp(cmd, "set") == 0) return CmdSet(argc, argv);
    if (strcmp(cmd, "add") == 0) return CmdAdd(argc, argv);
    if (strcmp(cmd, "del") == 0) return CmdDel(argc, argv);
    Complain("unknown command '%s'", cmd);
    return Usage(NULL);
}
