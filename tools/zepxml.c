/*
** zepxml.c -- a command-line host for kel_xml, for scripts that read and edit XML files.
**
**   zepxml check FILE...                    parse each file, report counts and depth
**   zepxml fmt FILE [-o OUT]                write the library's text form of the document
**   zepxml get FILE PATH [@ATTR] [--type T] print a node's text or an attribute's value
**   zepxml set FILE PATH [@ATTR] VALUE [--type T]
**                                           change it and write the file back
**
** The program uses the public interface alone (zep_xml.h) and links to the shared library. PATH is
** the library's dotted path, whose first step names the root element ("config.server.port",
** "list.item.3", "a\.b"). Failures go to standard error as one line: the file, the status by name
** and in words. Exit status: 0 success, 1 a failed operation, 2 a usage error.
*/
#include "zep_xml.h"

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
    "       zepxml set FILE PATH [@ATTR] VALUE [--type TYPE]\n"
    "       zepxml --version | --help\n";

static const char g_help[] =
    "\n"
    "  check  parses each FILE and prints 'FILE: ok' with the number of elements and\n"
    "         attributes and the depth; exit 0 only when every file parses.\n"
    "  fmt    writes the document in the library's text form to standard output, or to\n"
    "         OUT (replaced as a whole; an existing OUT is kept when the write fails).\n"
    "  get    prints the text of the element that PATH names, or of its attribute ATTR.\n"
    "  set    changes that text or attribute (adding the attribute when missing) and\n"
    "         writes FILE back. FILE is left as it was when anything fails.\n"
    "\n"
    "  PATH   dotted element names from the root element on: config.server.port;\n"
    "         a number after a name picks the n-th element of that name: list.item.2;\n"
    "         a dot inside a name is written \\.\n"
    "  @ATTR  an attribute name, with its prefix if it has one: @port, @xml:lang\n"
    "  TYPE   bool, int8, uint8, int16, uint16, int32 or uint32: get prints the value\n"
    "         read strictly as that type; set accepts only a VALUE of that type and\n"
    "         writes it in its plain form (true/false, decimal without sign or zeros).\n"
    "  --     ends the options: a VALUE that begins with '-' may follow.\n"
    "\n"
    "  fmt and set write the library's compact text form: the XML declaration,\n"
    "  comments, processing instructions, the document type declaration and the\n"
    "  indentation of the original are not kept.\n"
    "\n"
    "Exit status: 0 success, 1 a failed operation, 2 a usage error.\n";

// ---- Messages ----

typedef struct StatusText {
    uint32_t    code;
    const char *name;
    const char *words;
} StatusText;

static const StatusText g_statusTexts[] = {
    {ZEP_XML_ERR_INVALID_PARAM, "ZEP_XML_ERR_INVALID_PARAM", "an argument is missing or not a valid value"},
    {ZEP_XML_ERR_EXIST,         "ZEP_XML_ERR_EXIST",         "an attribute with that prefix and name exists"},
    {ZEP_XML_ERR_NOT_FOUND,     "ZEP_XML_ERR_NOT_FOUND",     "no such attribute or node"},
    {ZEP_XML_ERR_NO_MEMORY,     "ZEP_XML_ERR_NO_MEMORY",     "an allocation failed"},
    {ZEP_XML_ERR_PARSE,         "ZEP_XML_ERR_PARSE",         "the text is not accepted by the parser"},
    {ZEP_XML_ERR_URL,           "ZEP_XML_ERR_URL",           "the path has an index where none may stand, or index 0"},
    {ZEP_XML_ERR_FILE_OPEN,     "ZEP_XML_ERR_FILE_OPEN",     "the file cannot be opened"},
    {ZEP_XML_ERR_FILE_WRITE,    "ZEP_XML_ERR_FILE_WRITE",    "writing the file did not complete"},
    {ZEP_XML_ERR_FILE,          "ZEP_XML_ERR_FILE",          "the file cannot be read whole, or its path is not usable"},
    {ZEP_XML_ERR_BUFFER_SMALL,  "ZEP_XML_ERR_BUFFER_SMALL",  "the buffer is too small"},
};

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
    const char *name = "unknown status";
    const char *words = "the library reported an unknown failure";
    size_t i;
    for (i = 0; i < sizeof g_statusTexts / sizeof g_statusTexts[0]; ++i) {
        if (g_statusTexts[i].code == status) {
            name = g_statusTexts[i].name;
            words = g_statusTexts[i].words;
        }
    }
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

// ---- Command line ----

// The parsed arguments of one subcommand: positional words, and the options -o and --type.
#define MAX_POS 8

typedef struct Args {
    const char  *pos[MAX_POS];
    int          npos;    // may exceed MAX_POS: only the first MAX_POS words are kept
    int          npos0;   // the number of positional words before "--" (all, without one)
    const char  *out;     // -o OUT, or null
    const char  *type;    // --type TYPE, or null
} Args;

// Splits argv[first..argc) into positional words and options. A word that begins with '-'
// followed by a digit is a positional word (a negative VALUE); "--" ends the options.
// Returns 0, or EXIT_USAGE after printing the reason.
static int SplitArgs(int argc, char **argv, int first, int allowOut, int allowType, Args *args) {
    int i, optionsDone = 0;
    for (i = first; i < argc; ++i) {
        const char *a = argv[i];
        if (optionsDone || a[0] != '-' || a[1] == '\0' || (a[1] >= '0' && a[1] <= '9')) {
            if (args->npos < MAX_POS) args->pos[args->npos] = a;
            ++args->npos;
        } else if (strcmp(a, "--") == 0) {
            optionsDone = 1;
            args->npos0 = args->npos;
        } else if (allowOut && strcmp(a, "-o") == 0) {
            if (i + 1 >= argc) return Usage("-o needs a file name");
            args->out = argv[++i];
        } else if (allowType && strcmp(a, "--type") == 0) {
            if (i + 1 >= argc) return Usage("--type needs a type name");
            args->type = argv[++i];
        } else if (allowType && strncmp(a, "--type=", 7) == 0) {
            args->type = a + 7;
        } else {
            Complain("unknown option '%s'", a);
            return Usage(NULL);
        }
    }
    if (!optionsDone) args->npos0 = args->npos;
    return 0;
}

// Splits "@prefix:name" or "@name" into its parts inside `buf` (of `size` bytes). Returns 0, or
// EXIT_USAGE when the word is no attribute name.
static int SplitAttr(const char *word, char *buf, size_t size, const char **prefix, const char **name) {
    char *colon;
    size_t len = strlen(word);
    if (len < 2 || word[0] != '@' || len >= size) return Usage("an attribute is written @NAME or @PREFIX:NAME");
    memcpy(buf, word + 1, len); // with the terminating zero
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

// ---- Documents ----

// Parses `file` into an arena document. Returns 0 with *doc set, or EXIT_FAILED after reporting.
static int Load(const char *file, ZEP_XML_NODE **doc) {
    uint32_t rc;
    errno = 0;
    rc = ZEP_XML_ParseFileEx(file, doc);
    if (rc == ZEP_XML_ERR_FILE_OPEN && errno != 0) return Fail(file, rc, strerror(errno));
    if (rc != 0) return Fail(file, rc, NULL);
    return 0;
}

// Counts the top-level elements of a parsed document (the document and the elements after it).
static unsigned long TopLevelCount(ZEP_XML_NODE *doc) {
    unsigned long n = 0;
    for (; doc != NULL; doc = doc->next) ++n;
    return n;
}

// Refuses to write back a document with several top-level elements: the library writes the first
// alone, so the others would be lost. Returns 0 when there is one, else EXIT_FAILED.
static int RequireSingleRoot(const char *file, ZEP_XML_NODE *doc) {
    char what[160];
    unsigned long n = TopLevelCount(doc);
    if (n <= 1) return 0;
    snprintf(what, sizeof what,
             "holds %lu top-level elements; writing it back would keep only the first", n);
    return Refuse(file, what);
}

// Finds the element that `path` names below the document. Returns 0 with *node set, or
// EXIT_FAILED after reporting.
static int Find(const char *file, ZEP_XML_NODE *doc, const char *path, ZEP_XML_NODE **node) {
    char detail[600];
    uint32_t rc = ZEP_XML_GetNodeByUrl(doc, path, node);
    if (rc == 0) return 0;
    snprintf(detail, sizeof detail, "path \"%s\"", path);
    return Fail(file, rc, detail);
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
        printf("%s: ok, %lu element%s, %lu attribute%s, depth %lu\n", file, elements,
               elements == 1 ? "" : "s", attributes, attributes == 1 ? "" : "s", maxDepth);
        ZEP_XML_FreeNode(doc);
    }
    return status;
}

// fmt FILE [-o OUT]: writes the document's text form to standard output or to OUT.
static int CmdFmt(int argc, char **argv) {
    Args args;
    ZEP_XML_NODE *doc = NULL, *top;
    int status = 0;
    memset(&args, 0, sizeof args);
    if ((status = SplitArgs(argc, argv, 2, 1, 0, &args)) != 0) return status;
    if (args.npos != 1) return Usage("fmt takes one file");
    if (Load(args.pos[0], &doc) != 0) return EXIT_FAILED;
    if (args.out != NULL) {
        uint32_t rc;
        status = RequireSingleRoot(args.pos[0], doc);
        if (status == 0 && (rc = ZEP_XML_TransformFile(doc, args.out)) != 0)
            status = Fail(args.out, rc, NULL);
    } else {
        for (top = doc; top != NULL && status == 0; top = top->next) {
            char *text = NULL;
            uint32_t rc = ZEP_XML_Transform(top, &text);
            if (rc != 0) {
                status = Fail(args.pos[0], rc, NULL);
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
    char attrBuf[512], detail[700];
    Args args;
    const char *file, *path, *prefix = NULL, *name = NULL, *text = NULL;
    int32_t type = -1;
    ZEP_XML_NODE *doc = NULL, *node = NULL;
    uint32_t rc;
    int status;
    memset(&args, 0, sizeof args);
    if ((status = SplitArgs(argc, argv, 2, 0, 1, &args)) != 0) return status;
    if (args.npos < 2 || args.npos > 3) return Usage("get takes a file, a path and an attribute");
    file = args.pos[0];
    path = args.pos[1];
    if (args.npos == 3 && (status = SplitAttr(args.pos[2], attrBuf, sizeof attrBuf, &prefix, &name)) != 0)
        return status;
    if (args.type != NULL && (type = TypeFromName(args.type)) < 0) {
        Complain("unknown type '%s'", args.type);
        return Usage(NULL);
    }
    if (Load(file, &doc) != 0) return EXIT_FAILED;
    if ((status = Find(file, doc, path, &node)) != 0) {
        ZEP_XML_FreeNode(doc);
        return status;
    }
    if (type >= 0) {
        TypedValue v;
        memset(&v, 0, sizeof v);
        rc = name != NULL ? ZEP_XML_GetAttrValueEx(node, prefix, name, type, &v)
                          : ZEP_XML_GetNodeValueEx(node, type, &v);
        if (rc == 0) {
            PrintTyped(type, &v);
        } else {
            if (name != NULL)
                snprintf(detail, sizeof detail, "path \"%s\", attribute \"%s\", type %s: %s", path,
                         args.pos[2] + 1, TypeEntry(type)->name, TypeEntry(type)->accepts);
            else
                snprintf(detail, sizeof detail, "path \"%s\", type %s: %s", path,
                         TypeEntry(type)->name, TypeEntry(type)->accepts);
            status = Fail(file, rc, detail);
        }
    } else if (name != NULL) {
        rc = ZEP_XML_GetAttr(node, prefix, name, &text);
        if (rc == 0) {
            puts(text != NULL ? text : "");
        } else {
            snprintf(detail, sizeof detail, "path \"%s\", attribute \"%s\"", path, args.pos[2] + 1);
            status = Fail(file, rc, detail);
        }
    } else {
        // An element that holds elements has no text of its own (whitespace after its last child
        // is kept by the parser but never written): print an empty line for it.
        if (ZEP_XML_GetNodeFirstChild(node) == NULL) ZEP_XML_GetNodeValue(node, NULL, NULL, NULL, &text);
        puts(text != NULL ? text : "");
    }
    ZEP_XML_FreeNode(doc);
    if (status == 0 && fflush(stdout) != 0) status = Refuse("standard output", "write failed");
    return status;
}

// set FILE PATH [@ATTR] VALUE [--type T]: changes the text or attribute and writes FILE back.
// Every check comes before the file is written, so a refused change leaves the file as it was.
static int CmdSet(int argc, char **argv) {
    char attrBuf[512], detail[700];
    Args args;
    const char *file, *path, *value, *prefix = NULL, *name = NULL, *old = NULL;
    int32_t type = -1;
    TypedValue v;
    ZEP_XML_NODE *doc = NULL, *node = NULL;
    uint32_t rc;
    int status;
    memset(&args, 0, sizeof args);
    if ((status = SplitArgs(argc, argv, 2, 0, 1, &args)) != 0) return status;
    if (args.npos < 3 || args.npos > 4) return Usage("set takes a file, a path, an attribute and a value");
    file = args.pos[0];
    path = args.pos[1];
    value = args.pos[args.npos - 1];
    if (args.npos == 3 && value[0] == '@' && args.npos0 == 3)
        return Usage("set needs a VALUE after @ATTR (write -- before a VALUE that begins with @)");
    if (args.npos == 4 && (status = SplitAttr(args.pos[2], attrBuf, sizeof attrBuf, &prefix, &name)) != 0)
        return status;
    if (args.type != NULL && (type = TypeFromName(args.type)) < 0) {
        Complain("unknown type '%s'", args.type);
        return Usage(NULL);
    }
    if (type >= 0 && (rc = ReadTyped(value, type, &v)) != 0) {
        snprintf(detail, sizeof detail, "the value \"%s\" is not of type %s: %s", value,
                 TypeEntry(type)->name, TypeEntry(type)->accepts);
        return Fail(file, rc, detail);
    }
    if (Load(file, &doc) != 0) return EXIT_FAILED;
    if ((status = RequireSingleRoot(file, doc)) != 0 || (status = Find(file, doc, path, &node)) != 0) {
        ZEP_XML_FreeNode(doc);
        return status;
    }
    if (name == NULL && ZEP_XML_GetNodeFirstChild(node) != NULL) {
        snprintf(detail, sizeof detail,
                 "\"%s\" holds elements; an element holds either text or elements", path);
        ZEP_XML_FreeNode(doc);
        return Refuse(file, detail);
    }
    if (name != NULL && type >= 0)
        rc = ZEP_XML_SetAttrValueEx(node, prefix, name, type, &v);
    else if (name != NULL)
        rc = ZEP_XML_GetAttr(node, prefix, name, &old) == 0 ? ZEP_XML_SetAttr(node, prefix, name, value)
                                                            : ZEP_XML_AddAttr(node, prefix, name, value);
    else if (type >= 0)
        rc = ZEP_XML_SetNodeValueEx(node, type, &v);
    else
        rc = ZEP_XML_SetNode(node, NULL, NULL, value);
    if (rc != 0) {
        snprintf(detail, sizeof detail, "path \"%s\"%s%s", path, name != NULL ? ", attribute " : "",
                 name != NULL ? args.pos[2] + 1 : "");
        status = Fail(file, rc, detail);
    } else if ((rc = ZEP_XML_TransformFile(doc, file)) != 0) {
        status = Fail(file, rc, NULL);
    }
    ZEP_XML_FreeNode(doc);
    return status;
}

int main(int argc, char **argv) {
    const char *cmd;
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
    if (strcmp(cmd, "set") == 0) return CmdSet(argc, argv);
    Complain("unknown command '%s'", cmd);
    return Usage(NULL);
}
