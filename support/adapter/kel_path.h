/* SPDX-License-Identifier: MIT */
/*
** kel_path.h -- paths and file replacement for the serializer's file output.
**
** Two services stand between ZEP_XML_TransformFile and the platform:
**  - KelPathCanonicalize turns the caller's path into the path that is written: on Windows the
**    "." and ".." segments are resolved as text (PathCanonicalizeA) and the result made a full
**    path (GetFullPathNameA), as Windows itself resolves paths; on POSIX systems the kernel
**    resolves them when the file is opened, through symbolic links, so the path is taken as it is;
**  - KelFileReplace puts a complete text into that file so that a failure leaves any previous
**    file as it was: the text goes into a new file in the same folder, is flushed to the disk, and
**    then takes the target's place.
** Both use the C library and the platform directly, never the library's file hooks, which serve
** the parser's reading only. Nothing here knows the library's records or status codes; the
** serializer maps a KelFileResult onto its own codes.
*/
#ifndef KEL_PATH_H
#define KEL_PATH_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum : size_t {
#if defined(_WIN32)
    KEL_PATH_MAX = 259,  // longest path accepted: MAX_PATH characters less the terminator
#else
    KEL_PATH_MAX = 260,  // longest path accepted, in bytes
#endif
    KEL_PATH_DEST_SIZE = 261,  // size of a canonical-path destination (at least MAX_PATH)
};

// What became of a file replacement.
enum KelFileResult : uint32_t {
    KEL_FILE_DONE = 0,      // the file holds exactly the text
    KEL_FILE_NOT_OPENED,    // the target could not be opened for writing; nothing changed
    KEL_FILE_NOT_WRITTEN,   // the text did not reach the disk whole; a replaced file keeps its
                            // old content unless it had to be written in place
    KEL_FILE_CHANGED,       // the file no longer held the text it was expected to hold; it was
                            // left as it is
};

// Writes the path to be opened for `path` into dest (destSize bytes, at least KEL_PATH_DEST_SIZE).
// Returns non-zero on success; 0 with dest "" (when it has room) for a null path, a path of more
// than KEL_PATH_MAX bytes, a destination that is too small, or a path the platform cannot resolve
// (Windows: a full path of MAX_PATH characters or more). The empty path stays empty.
int KelPathCanonicalize(char *dest, size_t destSize, const char *path);

// Makes the file at path hold exactly the n bytes at data (in text mode where the platform has
// one). A symbolic link's target is replaced and the link stays; the replaced file's permission
// bits (and owner, where the process may set it) are kept; a file that the process may not write,
// or that has no write permission at all, is left alone. A FIFO or character device is opened
// write-only, waiting for a reader, and written directly. When no new file can be made in the
// folder, the target is written in place. Null, empty paths and paths ending in a separator name
// no file: KEL_FILE_NOT_OPENED.
KelFileResult KelFileReplace(const char *path, const char *data, size_t n);

// Opens the file at a UTF-8 path with an fopen mode ("rb", "r+b", ...). POSIX: fopen of the bytes;
// Windows: the path converted to UTF-16 and opened with the wide functions, in the \\?\ form
// when its full path is long. Returns null (errno set where the platform sets it) for a null or
// empty path, a path that is not UTF-8, or a file that cannot be opened.
FILE *KelFileOpenUtf8(const char *path, const char *mode);

// KelFileReplace for a UTF-8 path on every platform (Windows: converted to UTF-16 and used with the
// wide functions, the \\?\ form for long full paths): the same text mode, guarantees and last
// resort of an in-place write for a folder that takes no new file.
KelFileResult KelFileReplaceTextUtf8(const char *path, const char *data, size_t n);

// Makes the file at a UTF-8 path hold exactly the n bytes at data, in binary (every byte as given,
// no line-end translation), with the guarantees of KelFileReplace and three differences:
//  - the path is UTF-8 on every platform (Windows: wide functions, \\?\ form for long paths);
//  - it never writes a regular file in place: where no new file can be made beside the target it
//    returns KEL_FILE_NOT_OPENED and the target is untouched;
//  - with expected non-null, the target is replaced only if it still holds exactly the
//    expectedLen bytes at expected when it is swapped out (the compare and the swap are one step
//    where the OS allows it: the new file is exchanged with the target, the file swapped out is
//    compared, and on a mismatch the two are exchanged back); otherwise KEL_FILE_CHANGED and
//    whatever is at the path stays there. A missing target with expected non-null is
//    KEL_FILE_CHANGED. With expected null nothing is compared.
// A FIFO or character device (Windows: NUL, CON) is written directly, with no compare.
KelFileResult KelFileReplaceUtf8(const char *path, const char *data, size_t n,
                                 const char *expected, size_t expectedLen);

#endif  // KEL_PATH_H
