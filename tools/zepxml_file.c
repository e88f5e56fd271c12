/* SPDX-License-Identifier: MIT */
/*
** zepxml_file.c -- reading files whole, and the lock an edit of a file holds (see zepxml_file.h).
**
** POSIX: realpath, open, flock(LOCK_EX), a (dev, ino) comparison of the descriptor and the path.
** Windows, where no file can be renamed over one that is open: GetFullPathNameA and a named mutex
** of that path held for the edit. The file itself is replaced by the library (KEL_XML_SaveFile).
*/
#if !defined(_WIN32) && !defined(_DEFAULT_SOURCE)
#define _DEFAULT_SOURCE 1
#endif

#include "zepxml_file.h"

#include "zep_xml.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Sets `why` to the words of a system error number.
static void SetWhy(char *why, const char *what, int err) {
    if (what != NULL) snprintf(why, TOOL_WHY_MAX, "%s: %s", what, strerror(err));
    else snprintf(why, TOOL_WHY_MAX, "%s", strerror(err));
}

// Reads an open stream to its end into a new zero-terminated buffer. Returns 0,
// ZEP_XML_ERR_FILE or ZEP_XML_ERR_NO_MEMORY.
static uint32_t ReadStream(FILE *in, char **data, size_t *size, char *why) {
    size_t cap = 65536, n = 0;
    char *buf = (char *)malloc(cap + 1);
    if (buf == NULL) return ZEP_XML_ERR_NO_MEMORY;
    for (;;) {
        size_t got;
        if (n == cap) {
            char *bigger;
            if (cap > ((size_t)-1 - 1) / 2) {
                free(buf);
                return ZEP_XML_ERR_NO_MEMORY;
            }
            bigger = (char *)realloc(buf, cap * 2 + 1);
            if (bigger == NULL) {
                free(buf);
                return ZEP_XML_ERR_NO_MEMORY;
            }
            buf = bigger;
            cap *= 2;
        }
        got = fread(buf + n, 1, cap - n, in);
        n += got;
        if (got == 0) break;
    }
    if (ferror(in)) {
        SetWhy(why, NULL, errno != 0 ? errno : EIO);
        free(buf);
        return ZEP_XML_ERR_FILE;
    }
    buf[n] = '\0';
    *data = buf;
    *size = n;
    return 0;
}

uint32_t ToolReadWhole(const char *path, char **data, size_t *size, char *why) {
    FILE *in;
    uint32_t rc;
    why[0] = '\0';
    if (strcmp(path, "-") == 0) {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return ReadStream(stdin, data, size, why);
    }
    errno = 0;
    in = fopen(path, "rb");
    if (in == NULL) {
        SetWhy(why, NULL, errno);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    rc = ReadStream(in, data, size, why);
    fclose(in);
    return rc;
}

#if defined(_WIN32)

// ---- Windows ----

// Reads the whole file through an open handle into a new zero-terminated buffer.
static uint32_t ReadHandle(HANDLE h, char **data, size_t *size, char *why) {
    LARGE_INTEGER len;
    char *buf;
    size_t n = 0;
    if (!GetFileSizeEx(h, &len) || len.QuadPart < 0 || (unsigned long long)len.QuadPart >= (size_t)-1) {
        snprintf(why, TOOL_WHY_MAX, "its size cannot be read");
        return ZEP_XML_ERR_FILE;
    }
    buf = (char *)malloc((size_t)len.QuadPart + 1);
    if (buf == NULL) return ZEP_XML_ERR_NO_MEMORY;
    while (n < (size_t)len.QuadPart) {
        DWORD got = 0;
        DWORD want = (size_t)len.QuadPart - n > 0x40000000u ? 0x40000000u : (DWORD)((size_t)len.QuadPart - n);
        if (!ReadFile(h, buf + n, want, &got, NULL) || got == 0) break;
        n += got;
    }
    if (n != (size_t)len.QuadPart) {
        free(buf);
        snprintf(why, TOOL_WHY_MAX, "it cannot be read whole");
        return ZEP_XML_ERR_FILE;
    }
    buf[n] = '\0';
    *data = buf;
    *size = n;
    return 0;
}

uint32_t ToolFileOpenLocked(const char *path, ToolFile *f, char *why) {
    char name[64];
    unsigned long long h = 1469598103934665603ull;
    const unsigned char *p;
    DWORD full, attrs, wait;
    HANDLE lock, in;
    uint32_t rc;
    why[0] = '\0';
    memset(f, 0, sizeof *f);
    full = GetFullPathNameA(path, sizeof f->path, f->path, NULL);
    if (full == 0 || full >= sizeof f->path) {
        snprintf(why, TOOL_WHY_MAX, "the path is not usable");
        return ZEP_XML_ERR_FILE;
    }
    // Windows refuses to rename a file over one that is open, so the lock is a named mutex of the
    // file's full path (case folded, as the file system folds it) instead of a lock on the file.
    for (p = (const unsigned char *)f->path; *p != '\0'; ++p) {
        unsigned char c = *p >= 'A' && *p <= 'Z' ? (unsigned char)(*p - 'A' + 'a') : *p;
        h = (h ^ (c == '/' ? '\\' : c)) * 1099511628211ull;
    }
    snprintf(name, sizeof name, "Local\\zepxml-%08lx%08lx", (unsigned long)(h >> 32), (unsigned long)(h & 0xffffffffu));
    lock = CreateMutexA(NULL, FALSE, name);
    if (lock == NULL) {
        snprintf(why, TOOL_WHY_MAX, "the file cannot be locked");
        return ZEP_XML_ERR_FILE_OPEN;
    }
    wait = WaitForSingleObject(lock, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {  // abandoned: its holder died; it is ours
        CloseHandle(lock);
        snprintf(why, TOOL_WHY_MAX, "the file cannot be locked");
        return ZEP_XML_ERR_FILE_OPEN;
    }
    f->handle = lock;
    attrs = GetFileAttributesA(f->path);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        snprintf(why, TOOL_WHY_MAX, "No such file or directory");
        ToolFileClose(f);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    if (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
        snprintf(why, TOOL_WHY_MAX, "%s", (attrs & FILE_ATTRIBUTE_DIRECTORY) ? "Is a directory" : "Permission denied");
        ToolFileClose(f);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    in = CreateFileA(f->path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (in == INVALID_HANDLE_VALUE) {  // opened for writing too: a file we may not write is left alone
        snprintf(why, TOOL_WHY_MAX, "Permission denied");
        ToolFileClose(f);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    rc = ReadHandle(in, &f->data, &f->size, why);
    CloseHandle(in);
    if (rc != 0) ToolFileClose(f);
    return rc;
}

char **ToolArgs(int *argc, char **argv) {
    int n = 0, i;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &n);
    char **out;
    if (wide == NULL || n != *argc) return argv;
    out = (char **)calloc((size_t)n + 1, sizeof *out);  // kept for the life of the process
    for (i = 0; out != NULL && i < n; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
        if (size <= 0 || (out[i] = (char *)malloc((size_t)size)) == NULL ||
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, out[i], size, NULL, NULL) != size)
            out = NULL;
    }
    LocalFree(wide);
    return out != NULL ? out : argv;
}

void ToolFileClose(ToolFile *f) {
    if (f->handle != NULL) {
        ReleaseMutex((HANDLE)f->handle);
        CloseHandle((HANDLE)f->handle);
    }
    free(f->data);
    f->handle = NULL;
    f->data = NULL;
}

#else

// ---- POSIX ----

// Reads the whole file through an open descriptor into a new zero-terminated buffer.
static uint32_t ReadFd(int fd, char **data, size_t *size, char *why) {
    FILE *in = fdopen(dup(fd), "rb");
    uint32_t rc;
    if (in == NULL) {
        SetWhy(why, NULL, errno);
        return ZEP_XML_ERR_FILE;
    }
    rc = ReadStream(in, data, size, why);
    fclose(in);
    return rc;
}

uint32_t ToolFileOpenLocked(const char *path, ToolFile *f, char *why) {
    int attempt;
    why[0] = '\0';
    memset(f, 0, sizeof *f);
    f->fd = -1;
    for (attempt = 0; attempt < 1000; ++attempt) {
        struct stat held, named;
        int fd;
        if (realpath(path, f->path) == NULL) {
            SetWhy(why, NULL, errno);
            return errno == ENAMETOOLONG ? ZEP_XML_ERR_FILE : ZEP_XML_ERR_FILE_OPEN;
        }
        if (stat(f->path, &named) != 0) {
            SetWhy(why, NULL, errno);
            return ZEP_XML_ERR_FILE_OPEN;
        }
        if (!S_ISREG(named.st_mode)) {
            snprintf(why, TOOL_WHY_MAX, "not a regular file");
            return ZEP_XML_ERR_FILE_OPEN;
        }
        if ((named.st_mode & 0222) == 0) {  // read-only for everyone: never replaced, as by the library
            snprintf(why, TOOL_WHY_MAX, "%s", strerror(EACCES));
            return ZEP_XML_ERR_FILE_OPEN;
        }
        fd = open(f->path, O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            SetWhy(why, NULL, errno);
            return ZEP_XML_ERR_FILE_OPEN;
        }
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                SetWhy(why, "lock", errno);
                close(fd);
                return ZEP_XML_ERR_FILE_OPEN;
            }
        }
        if (fstat(fd, &held) == 0 && stat(f->path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            uint32_t rc = ReadFd(fd, &f->data, &f->size, why);
            if (rc != 0) {
                close(fd);
                return rc;
            }
            f->fd = fd;
            f->mode = (unsigned long)(held.st_mode & 07777);
            f->uid = (unsigned long)held.st_uid;
            f->gid = (unsigned long)held.st_gid;
            return 0;
        }
        close(fd);  // replaced while this process waited: lock the new file
    }
    snprintf(why, TOOL_WHY_MAX, "the file keeps being replaced");
    return ZEP_XML_ERR_FILE_OPEN;
}

char **ToolArgs(int *argc, char **argv) {
    (void)argc;
    return argv;
}

void ToolFileClose(ToolFile *f) {
    if (f->fd >= 0) close(f->fd);  // the lock goes with the descriptor
    free(f->data);
    f->fd = -1;
    f->data = NULL;
}

#endif
