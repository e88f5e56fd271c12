/* SPDX-License-Identifier: MIT */
/*
** zepxml_file.c -- reading files whole, and locked, atomic edits of a file (see zepxml_file.h).
**
** POSIX: realpath, open, flock(LOCK_EX), a (dev, ino) comparison of the descriptor and the path,
** mkstemp beside the file, fchown/fchmod to the old owner and mode, fsync, rename, fsync of the
** folder. Windows, where no file can be renamed over one that is open: every path is UTF-8 and
** reaches the wide functions (the \\?\ form for long full paths); GetFullPathNameW, a named mutex
** of that path held for the edit, then a temporary file from GetTempFileNameA and MoveFileExA.
** Bytes are written as they are: the file keeps its own line ends.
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

// Opens the file at a UTF-8 path with an fopen mode: fopen of the bytes on POSIX, the wide
// functions on Windows. NULL with errno set on failure.
static FILE *OpenUtf8(const char *path, const char *mode);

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
    in = OpenUtf8(path, "rb");
    if (in == NULL) {
        SetWhy(why, NULL, errno);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    rc = ReadStream(in, data, size, why);
    fclose(in);
    return rc;
}

// Splits off the folder of `file` (with its separator) into `folder`; "." when it has none.
static void FolderOf(const char *file, char *folder, size_t size) {
    size_t cut = strlen(file);
    while (cut > 0 && file[cut - 1] != '/'
#if defined(_WIN32)
           && file[cut - 1] != '\\' && file[cut - 1] != ':'
#endif
    )
        --cut;
    if (cut == 0 || cut >= size) {
        snprintf(folder, size, ".");
        return;
    }
    memcpy(folder, file, cut);
    folder[cut] = '\0';
}

#if defined(_WIN32)

// ---- Windows ----
// The tool's arguments are UTF-8 (ToolArgs), so every file is reached through the wide functions:
// the path converted to UTF-16, and in the \\?\ form when its full path is MAX_PATH characters or
// longer, so that neither the ANSI code page nor the old path limit stands in the way.

// The UTF-16 form of a UTF-8 string (malloc), or NULL when it is not UTF-8 or memory is short.
static wchar_t *WideOf(const char *s) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, NULL, 0);
    wchar_t *w;
    if (n <= 0 || (w = (wchar_t *)malloc((size_t)n * sizeof *w)) == NULL) return NULL;
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, w, n);
    return w;
}

// A path's names for the wide functions: `open`, what they are given (the path as given while its
// full path is short, so that Windows resolves it as any short path, devices included; else the
// \\?\ form of the full path), and `full`, the full path. Both malloc; ReleaseWidePath frees them.
typedef struct WidePath {
    wchar_t *open, *full;
} WidePath;

static void ReleaseWidePath(WidePath *w) {
    free(w->open);
    free(w->full);
    w->open = w->full = NULL;
}

// The \\?\ form of a full path (malloc): \\?\C:\... for a drive path, \\?\UNC\server\share\...
// for a share. NULL when memory is short.
static wchar_t *LongFormOf(const wchar_t *full) {
    wchar_t *out = (wchar_t *)malloc((wcslen(full) + 8) * sizeof(wchar_t));
    if (out == NULL) return NULL;
    if (full[0] == L'\\' && full[1] == L'\\') {  // "\\?\UNC" takes the place of the first '\'
        wcscpy(out, L"\\\\?\\UNC");
        wcscat(out, full + 1);
    } else {
        wcscpy(out, L"\\\\?\\");
        wcscat(out, full);
    }
    return out;
}

// Fills w for a UTF-8 path. Returns 0, or an errno value (EILSEQ: not UTF-8) with w empty.
static int MakeWidePath(const char *path, WidePath *w) {
    wchar_t *given = WideOf(path);
    DWORD n, len;
    w->open = w->full = NULL;
    if (given == NULL || given[0] == L'\0') {
        free(given);
        return given == NULL ? EILSEQ : ENOENT;
    }
    n = GetFullPathNameW(given, 0, NULL, NULL);
    if (n == 0 || (w->full = (wchar_t *)malloc(((size_t)n + 8) * sizeof(wchar_t))) == NULL ||
        (len = GetFullPathNameW(given, n, w->full, NULL)) == 0 || len >= n) {
        free(given);
        ReleaseWidePath(w);
        return ENOENT;
    }
    if (len < MAX_PATH || wcsncmp(w->full, L"\\\\?\\", 4) == 0 || wcsncmp(w->full, L"\\\\.\\", 4) == 0) {
        w->open = given;
        return 0;
    }
    free(given);
    if ((w->open = LongFormOf(w->full)) == NULL) {
        ReleaseWidePath(w);
        return ENOMEM;
    }
    return 0;
}

static FILE *OpenUtf8(const char *path, const char *mode) {
    WidePath w;
    wchar_t wmode[8];
    size_t i;
    FILE *f;
    int err;
    for (i = 0; mode[i] != '\0' && i + 1 < sizeof wmode / sizeof wmode[0]; ++i) wmode[i] = (wchar_t)(unsigned char)mode[i];
    wmode[i] = L'\0';
    if ((err = MakeWidePath(path, &w)) != 0) {
        errno = err;
        return NULL;
    }
    f = _wfopen(w.open, wmode);
    err = errno;
    ReleaseWidePath(&w);
    errno = err;
    return f;
}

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
    const wchar_t *p;
    wchar_t *folded;
    WidePath w;
    DWORD attrs, wait;
    HANDLE lock, in;
    uint32_t rc;
    int size;
    why[0] = '\0';
    memset(f, 0, sizeof *f);
    if (MakeWidePath(path, &w) != 0 ||
        (size = WideCharToMultiByte(CP_UTF8, 0, w.full, -1, f->path, (int)sizeof f->path, NULL, NULL)) <= 0) {
        ReleaseWidePath(&w);
        snprintf(why, TOOL_WHY_MAX, "the path is not usable");
        return ZEP_XML_ERR_FILE;
    }
    // Windows refuses to rename a file over one that is open, so the lock is a named mutex of the
    // file's full path (case folded, as the file system folds it) instead of a lock on the file.
    folded = _wcsdup(w.full);
    if (folded != NULL) CharUpperBuffW(folded, (DWORD)wcslen(folded));
    for (p = folded != NULL ? folded : w.full; *p != L'\0'; ++p)
        h = (h ^ (unsigned long long)(*p == L'/' ? L'\\' : *p)) * 1099511628211ull;
    free(folded);
    snprintf(name, sizeof name, "Local\\zepxml-%08lx%08lx", (unsigned long)(h >> 32), (unsigned long)(h & 0xffffffffu));
    lock = CreateMutexA(NULL, FALSE, name);
    if (lock == NULL) {
        ReleaseWidePath(&w);
        snprintf(why, TOOL_WHY_MAX, "the file cannot be locked");
        return ZEP_XML_ERR_FILE_OPEN;
    }
    wait = WaitForSingleObject(lock, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {  // abandoned: its holder died; it is ours
        CloseHandle(lock);
        ReleaseWidePath(&w);
        snprintf(why, TOOL_WHY_MAX, "the file cannot be locked");
        return ZEP_XML_ERR_FILE_OPEN;
    }
    f->handle = lock;
    attrs = GetFileAttributesW(w.open);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        ReleaseWidePath(&w);
        snprintf(why, TOOL_WHY_MAX, "No such file or directory");
        ToolFileClose(f);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    if (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
        ReleaseWidePath(&w);
        snprintf(why, TOOL_WHY_MAX, "%s", (attrs & FILE_ATTRIBUTE_DIRECTORY) ? "Is a directory" : "Permission denied");
        ToolFileClose(f);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    in = CreateFileW(w.open, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ReleaseWidePath(&w);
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

uint32_t ToolFileReplace(ToolFile *f, const char *text, size_t n, char *why) {
    char folder[MAX_PATH], temp[MAX_PATH];
    HANDLE out;
    size_t done = 0;
    int ok = 1;
    why[0] = '\0';
    FolderOf(f->path, folder, sizeof folder);
    if (GetTempFileNameA(folder, "zx", 0, temp) == 0) {
        snprintf(why, TOOL_WHY_MAX, "no temporary file can be made beside it");
        return ZEP_XML_ERR_FILE_OPEN;
    }
    out = CreateFileA(temp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) {
        DeleteFileA(temp);
        snprintf(why, TOOL_WHY_MAX, "no temporary file can be made beside it");
        return ZEP_XML_ERR_FILE_OPEN;
    }
    while (ok && done < n) {
        DWORD put = 0;
        DWORD want = n - done > 0x40000000u ? 0x40000000u : (DWORD)(n - done);
        ok = WriteFile(out, text + done, want, &put, NULL) && put > 0;
        done += put;
    }
    if (ok) ok = FlushFileBuffers(out) != 0;
    if (!CloseHandle(out)) ok = 0;
    if (ok) ok = MoveFileExA(temp, f->path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileA(temp);
        snprintf(why, TOOL_WHY_MAX, "the new text could not replace the file (error %lu)", (unsigned long)GetLastError());
        return ZEP_XML_ERR_FILE_WRITE;
    }
    return 0;
}

// Writes the n bytes of text to h with each line feed as CR LF, the line ends of the files
// ZEP_XML_TransformFile writes on Windows. Returns 1 when all of them were written.
static int PutCrLf(HANDLE h, const char *text, size_t n) {
    char buf[8192];
    size_t used = 0, i;
    DWORD put;
    for (i = 0; i < n; ++i) {
        if (used + 2 > sizeof buf) {
            if (!WriteFile(h, buf, (DWORD)used, &put, NULL) || put != used) return 0;
            used = 0;
        }
        if (text[i] == '\n') buf[used++] = '\r';
        buf[used++] = text[i];
    }
    return used == 0 || (WriteFile(h, buf, (DWORD)used, &put, NULL) && put == used);
}

// Puts the text into the file of w: a device (NUL, CON) is written directly; a file is replaced
// through a new one beside it (a short name, so any folder that takes new files will do), flushed
// and renamed over it. Returns 0, ZEP_XML_ERR_FILE_OPEN (read-only, a folder, held by another, no
// new file possible; nothing changed) or ZEP_XML_ERR_FILE_WRITE (the old file stays).
static uint32_t WriteReplacing(const WidePath *w, const char *text, size_t n) {
    static volatile LONG s_counter = 0;
    DWORD attrs = GetFileAttributesW(w->open);
    HANDLE h = CreateFileW(w->open, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    const wchar_t *slash = wcsrchr(w->full, L'\\');
    size_t folder = slash != NULL ? (size_t)(slash - w->full) + 1 : 0;
    wchar_t *tempFull, *temp = NULL;
    int attempt, ok;
    if (h != INVALID_HANDLE_VALUE) {
        DWORD type = GetFileType(h);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            ok = PutCrLf(h, text, n);
            if (!CloseHandle(h)) ok = 0;
            return ok ? 0 : ZEP_XML_ERR_FILE_WRITE;
        }
        CloseHandle(h);
    }
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (h == INVALID_HANDLE_VALUE || (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))))
        return ZEP_XML_ERR_FILE_OPEN;
    if ((tempFull = (wchar_t *)malloc((folder + 16) * sizeof(wchar_t))) == NULL) return ZEP_XML_ERR_NO_MEMORY;
    memcpy(tempFull, w->full, folder * sizeof(wchar_t));
    h = INVALID_HANDLE_VALUE;
    for (attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        unsigned long mix = (unsigned long)GetTickCount() ^ ((unsigned long)GetCurrentProcessId() << 16) ^
                            (unsigned long)InterlockedIncrement(&s_counter) * 2654435761u;
        _snwprintf(tempFull + folder, 16, L"zx%08lx.tmp", mix & 0xffffffffUL);
        free(temp);
        temp = wcslen(tempFull) < MAX_PATH ? _wcsdup(tempFull) : LongFormOf(tempFull);
        if (temp == NULL) break;
        h = CreateFileW(temp, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    free(tempFull);
    if (h == INVALID_HANDLE_VALUE) {
        free(temp);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    ok = PutCrLf(h, text, n) && FlushFileBuffers(h);
    if (!CloseHandle(h)) ok = 0;
    if (ok) ok = MoveFileExW(temp, w->open, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileW(temp);
    free(temp);
    return ok ? 0 : ZEP_XML_ERR_FILE_WRITE;
}

uint32_t ToolWriteTree(ZEP_XML_NODE *doc, const char *path) {
    char *text = NULL;
    const wchar_t *name;
    WidePath w;
    uint32_t rc = ZEP_XML_Transform(doc, &text);
    if (rc != 0) return rc;
    if (MakeWidePath(path, &w) != 0) {
        ZEP_XML_FreeMem(text);
        return ZEP_XML_ERR_FILE;
    }
    name = wcsrchr(w.full, L'\\');
    if (wcslen(name != NULL ? name + 1 : w.full) > 255) {  // no file system of Windows takes a longer name
        ReleaseWidePath(&w);
        ZEP_XML_FreeMem(text);
        return ZEP_XML_ERR_FILE;
    }
    rc = WriteReplacing(&w, text, strlen(text));
    ReleaseWidePath(&w);
    ZEP_XML_FreeMem(text);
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

static FILE *OpenUtf8(const char *path, const char *mode) { return fopen(path, mode); }

uint32_t ToolWriteTree(ZEP_XML_NODE *doc, const char *path) { return ZEP_XML_TransformFile(doc, path); }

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

uint32_t ToolFileReplace(ToolFile *f, const char *text, size_t n, char *why) {
    char temp[TOOL_PATH_MAX + 32];
    size_t done = 0;
    int fd, ok = 1, dir;
    why[0] = '\0';
    FolderOf(f->path, temp, TOOL_PATH_MAX);
    if (strcmp(temp, ".") == 0) temp[0] = '\0';
    strcat(temp, ".zepxml-XXXXXX");
    fd = mkstemp(temp);
    if (fd < 0) {
        SetWhy(why, "no temporary file beside it", errno);
        return ZEP_XML_ERR_FILE_OPEN;
    }
    if (fchown(fd, (uid_t)f->uid, (gid_t)f->gid) != 0 && fchown(fd, (uid_t)-1, (gid_t)f->gid) != 0) {
        // Only a privileged process may give a file away; the new file stays ours, with the old
        // group when this process belongs to it.
    }
    if (fchmod(fd, (mode_t)f->mode) != 0) ok = 0;  // after fchown, which may clear set-id bits
    while (ok && done < n) {
        ssize_t put = write(fd, text + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = 0;
            break;
        }
        done += (size_t)put;
    }
    if (!ok) SetWhy(why, NULL, errno != 0 ? errno : EIO);
    if (ok && fsync(fd) != 0) {
        SetWhy(why, "sync", errno);
        ok = 0;
    }
    if (close(fd) != 0 && ok) {
        SetWhy(why, NULL, errno);
        ok = 0;
    }
    if (ok && rename(temp, f->path) != 0) {
        SetWhy(why, "rename", errno);
        ok = 0;
    }
    if (!ok) {
        unlink(temp);
        return ZEP_XML_ERR_FILE_WRITE;
    }
    FolderOf(f->path, temp, TOOL_PATH_MAX);
    dir = open(temp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {  // the rename itself should survive a crash; best effort
        fsync(dir);
        close(dir);
    }
    return 0;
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
