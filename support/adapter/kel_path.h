/*
** kel_path.h -- paths and file replacement for the serializer's file output.
**
** Two services stand between ZEP_XML_TransformFile and the platform:
**  - KelPathCanonicalize resolves "." and ".." segments of a path as text, without touching the
**    file system (on Windows this maps onto PathCanonicalizeA);
**  - KelFileReplace puts a complete text into a file so that a failure leaves any previous file
**    as it was: the text goes into a new file in the same folder, is flushed to the disk, and is
**    renamed over the target (on Windows: a replacing move).
** Both use the C library and the platform directly, never the library's file hooks, which serve
** the parser's reading only.
*/
#ifndef KEL_PATH_H
#define KEL_PATH_H

#include <stddef.h>
#include <stdint.h>

enum : size_t {
    KEL_PATH_MAX = 260,        // longest path the serializer accepts, in bytes
    KEL_PATH_DEST_SIZE = 261,  // size of a canonical-path destination
};

// Writes the canonical form of path into dest (destSize bytes, at least KEL_PATH_DEST_SIZE for
// every legal path): "." segments dropped, each ".." removes the segment before it (a ".." at the
// start of a relative path stays, one right after the root is dropped), repeated separators
// merged. Returns non-zero on success; 0 with dest "" (when it has room) for a null path, a path
// of more than KEL_PATH_MAX bytes, or a result that does not fit.
int KelPathCanonicalize(char *dest, size_t destSize, const char *path);

// Makes the file at path hold exactly the n bytes at data (in text mode where the platform has
// one). A symbolic link's target is replaced, the replaced file's permission bits (and owner,
// where the process may set it) are kept, and a file that the process may not write, or that has
// no write permission at all, is left alone. When no new file can be made in the folder, the
// target is written in place. Returns 0, ZEP_XML_ERR_FILE_OPEN (neither a new file nor the target
// could be opened; nothing changed) or ZEP_XML_ERR_FILE_WRITE (the text did not reach the disk
// whole; a previous file keeps its content unless it had to be written in place).
uint32_t KelFileReplace(const char *path, const char *data, size_t n);

#endif  // KEL_PATH_H
