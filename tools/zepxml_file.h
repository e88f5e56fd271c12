/* SPDX-License-Identifier: MIT */
/*
** zepxml_file.h -- the platform part of zepxml: reading files whole, and the lock of an edit.
**
** An edit takes an exclusive lock (flock of the file on POSIX, after which the path must still name
** the locked file, since another zepxml may have replaced it meanwhile; a named mutex of the full
** path on Windows) and reads the file. The library replaces the file (KEL_XML_SaveFile), only if it
** still holds what was read; the lock is given up only afterwards, so concurrent edits of one file
** follow each other and lose nothing.
**
** Failures are reported as the library's file status codes with the system's words in `why`.
*/
#ifndef ZEPXML_FILE_H
#define ZEPXML_FILE_H

#include <stddef.h>
#include <stdint.h>

#define TOOL_PATH_MAX 4096
#define TOOL_WHY_MAX  256

typedef struct ToolFile {
    char   path[TOOL_PATH_MAX];  /* the file itself: a symbolic link is resolved */
    char  *data;                 /* the whole content and a terminating zero (malloc) */
    size_t size;                 /* bytes of content, without the terminating zero */
#if defined(_WIN32)
    void  *handle;               /* the mutex held for the edit */
#else
    int    fd;                   /* the locked file */
    unsigned long mode, uid, gid;
#endif
} ToolFile;

/* Reads the file at `path`, or standard input for "-", into *data (malloc, zero-terminated; the
** host frees it) and *size. Returns 0, ZEP_XML_ERR_FILE_OPEN, ZEP_XML_ERR_FILE or
** ZEP_XML_ERR_NO_MEMORY with `why` (TOOL_WHY_MAX bytes) describing the failure. */
uint32_t ToolReadWhole(const char *path, char **data, size_t *size, char *why);

/* Opens and locks the regular file at `path` for an edit and reads it into f. A file that may not
** be written is refused with ZEP_XML_ERR_FILE_OPEN. Returns 0 with f filled (release it with
** ToolFileClose), or a status with `why` filled and nothing held. */
uint32_t ToolFileOpenLocked(const char *path, ToolFile *f, char *why);

/* Gives up the lock and the content. */
void ToolFileClose(ToolFile *f);

/* The program's arguments as bytes to write into files: on POSIX argv as it is; on Windows the
** wide command line in UTF-8 (argv there holds the ANSI code page, which cannot carry most
** characters). Falls back to argv when the conversion fails. */
char **ToolArgs(int *argc, char **argv);

#endif /* ZEPXML_FILE_H */
