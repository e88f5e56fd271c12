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

#endif  // KEL_PATH_H
