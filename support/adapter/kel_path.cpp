// SPDX-License-Identifier: MIT
/*
** kel_path.cpp -- path canonicalisation and file replacement (see kel_path.h).
**
** POSIX: the path is handed to the kernel unchanged, so "." and ".." resolve the way they do for
** the parser's fopen, through symbolic links and with "Not a directory" for a file before "..";
** resolving them as text would write another file than the one a later read finds. The
** replacement makes the new file without a name (O_TMPFILE) where the file system allows it, so
** that a crash while it is written leaves nothing behind; elsewhere it is a named file
** ".kelxml-XXXXXXXX.tmp" with O_EXCL, which a crash can leave. Either way the umask and the
** folder's default ACL apply to it as they would to fopen; it takes the old file's owner and
** permission bits, receives the whole text, is flushed with fsync, gets a temporary name (the
** anonymous file is linked only now) and is renamed over the target; then the folder is synced.
** A FIFO or character device is opened write-only and written directly; every regular target is
** written in place when no file can be made in its folder.
**
** The guarded replacement (KelFileReplaceUtf8) compares the target with the expected text while
** the new file still has no name, writes and flushes the new file, names it, and exchanges it with
** the target in one step (renameat2 RENAME_EXCHANGE, through syscall where the C library has no
** wrapper); the file swapped out must be the one compared, unchanged since, or the two are
** exchanged back. Where the file system cannot exchange, the target is looked at once more right
** before a plain rename. It never writes in place.
**
** Windows: GetFullPathNameA, which resolves the path as Windows opens it and gives the full path
** that ReplaceFileA needs, then PathCanonicalizeA on that full path;
** a new file from GetTempFileNameA in the target's folder, opened with fopen in text mode (so each
** line feed reaches the file as CR LF), flushed with FlushFileBuffers, then ReplaceFileA for an
** existing target (keeps its attributes and security) or MoveFileExA with
** MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH for a new one. Windows has no anonymous
** files that can be named later, so a crash there can leave the "kx*.tmp" file.
*/
#include "kel_path.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kel_bounds.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <shlwapi.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#endif

namespace {

const size_t kNoPath = static_cast<size_t>(-1);  // TakePath's answer for an unusable path

// Copies path into dest when both are usable and path has at most KEL_PATH_MAX bytes; returns
// the path's length, or kNoPath with dest "" (when it has room) otherwise.
size_t TakePath(char *dest, size_t destSize, const char *path) {
    if (!dest || destSize == 0) return kNoPath;
    dest[0] = '\0';
    if (!path || destSize < KEL_PATH_DEST_SIZE) return kNoPath;
    size_t len = 0;
    while (len <= KEL_PATH_MAX && path[len]) ++len;
    if (len > KEL_PATH_MAX) return kNoPath;
    kel_memcpy_s(dest, destSize, path, len + 1);
    return len;
}

// True when the character ends a folder name in a path of this platform.
bool IsSeparator(char c) {
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// True for the arguments that can name no file at all: a null or empty path, a path that ends in
// a separator (a folder), or a missing text of non-zero length.
bool NamesNoFile(const char *path, const char *data, size_t n) {
    if (!path || (!data && n)) return true;
    size_t len = strlen(path);
    return len == 0 || IsSeparator(path[len - 1]);
}

}  // namespace

// ---- Canonical paths ----

#if defined(_WIN32)

int KelPathCanonicalize(char *dest, size_t destSize, const char *path) {
    size_t len = TakePath(dest, destSize, path);
    if (len == kNoPath) return 0;
    if (len == 0) return 1;  // names no file; the replacement refuses it as it does on POSIX
    // The full path comes first: PathCanonicalizeA knows only '\\' as a separator and turns a
    // relative a\..\b into the root's \b, where Windows opens the b beside a. GetFullPathNameA
    // resolves the path as Windows opens it; PathCanonicalizeA then checks the result.
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH || !PathCanonicalizeA(dest, full)) {  // n >= MAX_PATH: beyond the limit
        dest[0] = '\0';
        return 0;
    }
    return 1;
}

#else

int KelPathCanonicalize(char *dest, size_t destSize, const char *path) {
    return TakePath(dest, destSize, path) == kNoPath ? 0 : 1;
}

#endif

// ---- Replacing a file ----

#if defined(_WIN32)

namespace {

// Writes the n bytes to an open stream and flushes them to the disk; true when all got there.
bool WriteAndFlush(FILE *f, const char *data, size_t n) {
    bool ok = n == 0 || fwrite(data, n, 1, f) == 1;
    if (fflush(f) != 0) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return ok && h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
}

// Writes the text over the target itself (text mode): created when missing, truncated when
// present. Used only when no new file can be made beside it.
KelFileResult WriteInPlace(const char *path, const char *data, size_t n) {
    FILE *f = fopen(path, "w");
    if (!f) return KEL_FILE_NOT_OPENED;
    bool ok = WriteAndFlush(f, data, n);
    if (fclose(f) != 0) ok = false;
    return ok ? KEL_FILE_DONE : KEL_FILE_NOT_WRITTEN;
}

}  // namespace

KelFileResult KelFileReplace(const char *path, const char *data, size_t n) {
    if (NamesNoFile(path, data, n)) return KEL_FILE_NOT_OPENED;
    DWORD attrs = GetFileAttributesA(path);
    bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists && (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) return KEL_FILE_NOT_OPENED;
    if (exists) {  // a file the process may not open for writing (or that another holds) is left alone
        HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return KEL_FILE_NOT_OPENED;
        CloseHandle(h);
    }
    char folder[MAX_PATH];
    char temp[MAX_PATH];
    size_t cut = strlen(path);
    while (cut > 0 && !IsSeparator(path[cut - 1]) && path[cut - 1] != ':') --cut;
    if (cut == 0) {  // a bare name: the canonicaliser gives full paths, but callers may not
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        kel_memcpy_s(folder, sizeof folder, path, cut);
        folder[cut] = '\0';
    }
    if (GetTempFileNameA(folder, "kx", 0, temp) == 0) return WriteInPlace(path, data, n);
    FILE *f = fopen(temp, "w");  // text mode: each line feed reaches the file as CR LF
    if (!f) {
        DeleteFileA(temp);
        return WriteInPlace(path, data, n);
    }
    bool ok = WriteAndFlush(f, data, n);
    if (fclose(f) != 0) ok = false;
    if (ok) {
        ok = exists ? ReplaceFileA(path, temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                    : MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok) {
        DeleteFileA(temp);
        return KEL_FILE_NOT_WRITTEN;
    }
    return KEL_FILE_DONE;
}

// Stand-ins for the UTF-8 variants until the wide-path versions replace them: the path is used as
// an ANSI path; the compare reads the target right before the replacement (no atomic step).
FILE *KelFileOpenUtf8(const char *path, const char *mode) {
    if (!path || !path[0] || !mode) return nullptr;
    return fopen(path, mode);
}

namespace {

// True when the file at path holds exactly the n bytes at want.
bool HoldsExactly(const char *path, const char *want, size_t n) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char chunk[65536];
    size_t done = 0, got;
    bool same = true;
    while (same && (got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        same = got <= n - done && memcmp(chunk, want + done, got) == 0;
        done += got;
    }
    same = same && !ferror(f) && done == n;
    fclose(f);
    return same;
}

}  // namespace

KelFileResult KelFileReplaceUtf8(const char *path, const char *data, size_t n, const char *expected,
                                 size_t expectedLen) {
    if (NamesNoFile(path, data, n) || (!expected && expectedLen)) return KEL_FILE_NOT_OPENED;
    DWORD attrs = GetFileAttributesA(path);
    bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (!exists && expected) return KEL_FILE_CHANGED;
    if (exists && (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) return KEL_FILE_NOT_OPENED;
    char folder[MAX_PATH], temp[MAX_PATH];
    size_t cut = strlen(path);
    while (cut > 0 && !IsSeparator(path[cut - 1]) && path[cut - 1] != ':') --cut;
    if (cut == 0 || cut >= sizeof folder) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        kel_memcpy_s(folder, sizeof folder, path, cut);
        folder[cut] = '\0';
    }
    if (GetTempFileNameA(folder, "kx", 0, temp) == 0) return KEL_FILE_NOT_OPENED;  // never in place
    FILE *f = fopen(temp, "wb");
    if (!f) {
        DeleteFileA(temp);
        return KEL_FILE_NOT_OPENED;
    }
    bool ok = WriteAndFlush(f, data, n);
    if (fclose(f) != 0) ok = false;
    if (ok && expected && !HoldsExactly(path, expected, expectedLen)) {
        DeleteFileA(temp);
        return KEL_FILE_CHANGED;
    }
    if (ok) ok = MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileA(temp);
        return KEL_FILE_NOT_WRITTEN;
    }
    return KEL_FILE_DONE;
}

#else

namespace {

// Writes all n bytes to fd, resuming after short and interrupted writes; true when all of them
// were accepted.
bool WriteAll(int fd, const char *data, size_t n) {
    const size_t kChunk = size_t(1) << 30;  // below SSIZE_MAX on every platform
    while (n > 0) {
        ssize_t w = write(fd, data, n < kChunk ? n : kChunk);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Closes fd; false when the close reported a lost write (an interrupted close has closed it).
bool CloseChecked(int fd) { return close(fd) == 0 || errno == EINTR; }

// Opens file for writing, waiting as open does (a FIFO waits for its reader); -1 on failure.
int OpenForWriting(const char *file, int flags) {
    int fd;
    do {
        fd = open(file, O_WRONLY | O_CLOEXEC | O_NOCTTY | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes the text over the target itself: created when missing, truncated when present, synced.
KelFileResult WriteInPlace(const char *file, const char *data, size_t n) {
    int fd = OpenForWriting(file, O_CREAT | O_TRUNC);
    if (fd < 0) return KEL_FILE_NOT_OPENED;
    bool ok = WriteAll(fd, data, n) && fsync(fd) == 0;
    if (!CloseChecked(fd)) ok = false;
    return ok ? KEL_FILE_DONE : KEL_FILE_NOT_WRITTEN;
}

// Writes the text into a FIFO or device, opened write-only as a shell redirection opens it. A
// reader that goes away fails the write with EPIPE instead of ending the process with SIGPIPE:
// the signal is blocked in this thread for the write and a SIGPIPE the write raised is taken back.
KelFileResult WriteToDevice(const char *file, const char *data, size_t n) {
    int fd = OpenForWriting(file, 0);
    if (fd < 0) return KEL_FILE_NOT_OPENED;
    sigset_t pipeSignal, saved, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    bool ok = WriteAll(fd, data, n);
    if (!ok && errno == EPIPE && !wasPending) {
        struct timespec now = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!CloseChecked(fd)) ok = false;
    return ok ? KEL_FILE_DONE : KEL_FILE_NOT_WRITTEN;
}

// Bytes of file's folder part, its last '/' included; 0 for a bare name.
size_t FolderLength(const char *file) {
    const char *slash = strrchr(file, '/');
    return slash ? static_cast<size_t>(slash - file) + 1 : 0;
}

// Writes a fresh temporary name in file's folder into temp. False when it does not fit.
bool MakeTempName(const char *file, size_t folder, char *temp, size_t tempSize) {
    static std::atomic<unsigned> s_counter{0};  // hosts may write files from several threads
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16) ^
                        (static_cast<unsigned long>(++s_counter) * 2654435761u);
    char name[32];  // a short name of its own, so a long target name cannot push it past NAME_MAX
    kel_snprintf_s(name, sizeof name, ".kelxml-%08lx.tmp", mix & 0xffffffffUL);
    size_t nameLen = strlen(name);
    if (folder + nameLen + 1 > tempSize) return false;
    kel_memcpy_s(temp, tempSize, file, folder);
    kel_memcpy_s(temp + folder, tempSize - folder, name, nameLen + 1);
    return true;
}

enum : int { kNameAttempts = 100 };  // tries before a folder full of our names is given up

// Opens a file without a name in file's folder; -1 where the platform or file system has none.
int OpenAnonymous(const char *file, size_t folder) {
#if defined(O_TMPFILE)
    char dir[PATH_MAX];
    if (folder >= sizeof dir) return -1;
    if (folder == 0) {
        dir[0] = '.';
        dir[1] = '\0';
    } else {
        kel_memcpy_s(dir, sizeof dir, file, folder);
        dir[folder] = '\0';
    }
    return open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)file;
    (void)folder;
    return -1;
#endif
}

// Gives the anonymous file fd a temporary name in file's folder, written into temp. False when
// the file cannot be linked (no /proc, and no privilege to link by descriptor).
bool LinkAnonymous(int fd, const char *file, size_t folder, char *temp, size_t tempSize) {
    char self[48];
    kel_snprintf_s(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (!MakeTempName(file, folder, temp, tempSize)) return false;
        if (linkat(AT_FDCWD, self, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) == 0) return true;
#if defined(AT_EMPTY_PATH)
        if (errno != EEXIST && linkat(fd, "", AT_FDCWD, temp, AT_EMPTY_PATH) == 0) return true;
#endif
        if (errno != EEXIST) return false;
    }
    return false;
}

// Creates a new, empty named file in file's folder and stores its path in temp. Returns the
// descriptor, or -1 with errno set (ENAMETOOLONG when the name does not fit).
int OpenNamed(const char *file, size_t folder, char *temp, size_t tempSize) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (!MakeTempName(file, folder, temp, tempSize)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Flushes the folder that holds file, so that the rename itself survives a crash. Best effort.
void SyncFolder(const char *file, size_t folder) {
    char dir[PATH_MAX];
    size_t n = folder > 1 ? folder - 1 : folder;  // without its '/', but "/" stays the root
    if (n >= sizeof dir) return;
    if (n == 0) {
        dir[0] = '.';
        n = 1;
    } else {
        kel_memcpy_s(dir, sizeof dir, file, n);
    }
    dir[n] = '\0';
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Gives the new file the old one's owner (where the process may) and permission bits.
void KeepOwnerAndMode(int fd, const struct stat &old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Only a privileged process may give a file away; the new file stays the process's own,
        // and keeps the old group when the process belongs to it.
    }
    fchmod(fd, old.st_mode & 07777);  // after fchown, which may clear the set-id bits
}

// True when the existing regular file may be written: it has a write permission bit and the
// process can open it for writing (opening without O_TRUNC changes nothing).
bool MayWrite(const char *file, const struct stat &st) {
    if ((st.st_mode & 0222) == 0) return false;  // read-only for everyone: never replaced
    int fd = open(file, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Writes the text into a new file beside file and renames it over file (old: the replaced file's
// status, null when there is none). On failure the new file is removed and file is untouched,
// except that a folder which takes no new file at all has file written in place.
KelFileResult ReplaceThroughNewFile(const char *file, const struct stat *old, const char *data, size_t n) {
    size_t folder = FolderLength(file);
    char temp[PATH_MAX + 32];
    for (int pass = 0; pass < 2; ++pass) {
        bool anonymous = pass == 0;
        int fd = anonymous ? OpenAnonymous(file, folder) : OpenNamed(file, folder, temp, sizeof temp);
        if (fd < 0 && anonymous) continue;
        if (fd < 0) {
            // No room for even an empty file: writing in place would truncate the old content and
            // then most likely fail, so the old file is kept.
            if (old && (errno == ENOSPC || errno == EDQUOT)) return KEL_FILE_NOT_WRITTEN;
            return WriteInPlace(file, data, n);
        }
        if (old) KeepOwnerAndMode(fd, *old);
        bool ok = WriteAll(fd, data, n) && fsync(fd) == 0;
        bool named = !anonymous;
        if (ok && anonymous) {
            named = LinkAnonymous(fd, file, folder, temp, sizeof temp);
            if (!named) {  // written, but it cannot be given a name here: a named file instead
                close(fd);
                continue;
            }
        }
        if (!CloseChecked(fd)) ok = false;
        if (ok && rename(temp, file) != 0) ok = false;
        if (!ok) {
            if (named) unlink(temp);
            return KEL_FILE_NOT_WRITTEN;
        }
        SyncFolder(file, folder);
        return KEL_FILE_DONE;
    }
    return KEL_FILE_NOT_WRITTEN;  // not reached: the named pass always returns
}

}  // namespace

KelFileResult KelFileReplace(const char *path, const char *data, size_t n) {
    if (NamesNoFile(path, data, n)) return KEL_FILE_NOT_OPENED;
    char resolved[PATH_MAX];
    const char *file = path;
    struct stat st;
    bool exists = lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // The file the link points to is replaced and the link stays. A dangling link is written
        // through in place, which creates its target.
        if (!realpath(path, resolved) || stat(resolved, &st) != 0) return WriteInPlace(path, data, n);
        file = resolved;
    }
    if (exists && S_ISDIR(st.st_mode)) return KEL_FILE_NOT_OPENED;
    if (exists && !S_ISREG(st.st_mode)) return WriteToDevice(file, data, n);  // FIFO, device
    if (exists && !MayWrite(file, st)) return KEL_FILE_NOT_OPENED;
    return ReplaceThroughNewFile(file, exists ? &st : nullptr, data, n);
}

// ---- Guarded replacement (UTF-8 paths) ----

namespace {

#if !defined(RENAME_EXCHANGE)
#define RENAME_EXCHANGE (1 << 1)
#endif

// Swaps the files at the two paths in one step; false with errno set where the kernel or the file
// system cannot (EINVAL, ENOSYS, ENOTSUP: the caller falls back).
bool Exchange(const char *a, const char *b) {
#if defined(SYS_renameat2)
    return syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0;
#else
    (void)a;
    (void)b;
    errno = ENOSYS;
    return false;
#endif
}

// True when the regular file open at fd holds exactly the n bytes at want; st receives its status.
bool HoldsExactly(int fd, const char *want, size_t n, struct stat *st) {
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || static_cast<unsigned long long>(st->st_size) != n) return false;
    char chunk[65536];
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, chunk, sizeof chunk, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || static_cast<size_t>(got) > n - done || memcmp(chunk, want + done, static_cast<size_t>(got)) != 0)
            return false;
        done += static_cast<size_t>(got);
    }
    char extra;
    return pread(fd, &extra, 1, static_cast<off_t>(n)) == 0;
}

// True when two status records describe the same file, its content not written in between (the
// change time is left out: the exchange itself sets it).
bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Puts the written, named new file temp in file's place. With `checked` (the status of the old
// file, whose content was found to be the expected text), the old file must still be that file,
// unchanged: the two are exchanged and the one swapped out is looked at, or, where no exchange is
// possible, the target is looked at right before the rename. On KEL_FILE_CHANGED the target is
// as it was; temp is removed on every path.
KelFileResult PlaceNewFile(const char *temp, const char *file, size_t folder, const struct stat *checked) {
    struct stat now;
    if (checked && Exchange(temp, file)) {
        if (lstat(temp, &now) == 0 && SameFile(now, *checked)) {
            unlink(temp);  // the old file, swapped out
            SyncFolder(file, folder);
            return KEL_FILE_DONE;
        }
        if (Exchange(temp, file)) {  // another file was put there meanwhile: give it back its place
            unlink(temp);
            return KEL_FILE_CHANGED;
        }
        return KEL_FILE_CHANGED;  // short of a vanished folder never: the other file stays, as temp
    }
    if (checked && (errno == ENOENT || lstat(file, &now) != 0 || !SameFile(now, *checked))) {
        unlink(temp);
        return KEL_FILE_CHANGED;
    }
    if (rename(temp, file) != 0) {
        unlink(temp);
        return KEL_FILE_NOT_WRITTEN;
    }
    SyncFolder(file, folder);
    return KEL_FILE_DONE;
}

}  // namespace

FILE *KelFileOpenUtf8(const char *path, const char *mode) {
    if (!path || !path[0] || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    return fopen(path, mode);  // POSIX paths are bytes: UTF-8 as it is
}

KelFileResult KelFileReplaceUtf8(const char *path, const char *data, size_t n, const char *expected,
                                 size_t expectedLen) {
    if (NamesNoFile(path, data, n) || (!expected && expectedLen)) return KEL_FILE_NOT_OPENED;
    char resolved[PATH_MAX];
    const char *file = path;
    struct stat st;
    bool exists = lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {  // the link's target is replaced; the link stays
        if (!realpath(path, resolved) || stat(resolved, &st) != 0) return expected ? KEL_FILE_CHANGED : KEL_FILE_NOT_OPENED;
        file = resolved;
    }
    if (!exists && expected) return KEL_FILE_CHANGED;
    if (exists && S_ISDIR(st.st_mode)) return KEL_FILE_NOT_OPENED;
    if (exists && !S_ISREG(st.st_mode)) return WriteToDevice(file, data, n);  // FIFO, device: nothing to compare
    if (exists && !MayWrite(file, st)) return KEL_FILE_NOT_OPENED;
    // The old content is compared while the new file has no name, so that a crash in the long
    // steps (the compare, the write) leaves nothing behind; the named moments are short.
    struct stat checked;
    if (expected) {
        int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return KEL_FILE_NOT_OPENED;
        bool same = HoldsExactly(fd, expected, expectedLen, &checked);
        close(fd);
        if (!same) return KEL_FILE_CHANGED;
    }
    size_t folder = FolderLength(file);
    char temp[PATH_MAX + 32];
    int fd = OpenAnonymous(file, folder);
    bool anonymous = fd >= 0;
    if (!anonymous) fd = OpenNamed(file, folder, temp, sizeof temp);
    if (fd < 0) return KEL_FILE_NOT_OPENED;  // never in place
    if (exists) KeepOwnerAndMode(fd, st);
    bool ok = WriteAll(fd, data, n) && fsync(fd) == 0;
    if (ok && anonymous && !LinkAnonymous(fd, file, folder, temp, sizeof temp)) {
        // Written but it cannot be given a name here: once more as a named file.
        close(fd);
        anonymous = false;
        fd = OpenNamed(file, folder, temp, sizeof temp);
        if (fd < 0) return KEL_FILE_NOT_OPENED;
        if (exists) KeepOwnerAndMode(fd, st);
        ok = WriteAll(fd, data, n) && fsync(fd) == 0;
    }
    bool named = ok || !anonymous;
    if (!CloseChecked(fd)) ok = false;
    if (!ok) {
        if (named) unlink(temp);
        return KEL_FILE_NOT_WRITTEN;
    }
    return PlaceNewFile(temp, file, folder, expected ? &checked : nullptr);
}

#endif
