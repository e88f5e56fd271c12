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
** that ReplaceFileW needs, then PathCanonicalizeA on that full path. Every file operation after
** that goes through the wide functions: the ANSI path of ZEP_XML_TransformFile is converted from
** the ANSI code page, the paths of the UTF-8 entry points from UTF-8, and a full path of MAX_PATH
** characters or more is used in its \\?\ form, so the new file, whose name is short ("kx" and 8
** hex digits), fits beside any target the path limit lets through. The new file is created with
** CREATE_NEW, receives the whole text (LF as CR LF for the ANSI entry point, every byte as given
** for the UTF-8 one), is flushed with FlushFileBuffers, and then takes the target's place:
** ReplaceFileW with a backup name for an existing target (keeps its attributes and security, and
** can always be undone), MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH for a
** new one. A character device or pipe (NUL, CON) is written directly. Windows has no anonymous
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
    if (n == 0 || n >= MAX_PATH) {  // n >= MAX_PATH: beyond the limit
        dest[0] = '\0';
        return 0;
    }
    // A device (NUL, CON, and nul.xml where Windows takes it for NUL) comes back as \\.\NAME, which
    // PathCanonicalizeA would make \\NAME, a share: it is opened as it is.
    if (full[0] == '\\' && full[1] == '\\' && full[2] == '.' && full[3] == '\\') {
        kel_memcpy_s(dest, destSize, full, n + 1);
        return 1;
    }
    if (!PathCanonicalizeA(dest, full)) {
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

// Wide paths fit in this many UTF-16 units with their terminator: a path as given, its full path
// and the names made beside it. Windows takes 32767 in the \\?\ form; a path longer than this is
// refused rather than given room from the heap, which belongs to the library's hooks.
enum : DWORD { kWideMax = 4096 };

// A target's wide names: `open` is what the wide functions are given (the path as given while its
// full path is shorter than MAX_PATH, so that Windows resolves it as it resolves any short path,
// devices included; else the \\?\ form of the full path), `full` the full path, and `folderLen`
// the units of `full` up to and with its last '\\'.
struct WidePath {
    wchar_t open[kWideMax];
    wchar_t full[kWideMax];
    size_t folderLen;
};

// Turns the full path in buf (len units, kWideMax in all) into its \\?\ form in place: \\?\C:\...
// for a drive path, \\?\UNC\server\share\... for a share. A path that has the form already, or
// names a device (\\.\), stays. False when the result does not fit.
bool ToLongForm(wchar_t *buf, size_t len) {
    const wchar_t *prefix = L"\\\\?\\";
    size_t drop = 0;  // units of buf that the prefix replaces
    if (buf[0] == L'\\' && buf[1] == L'\\') {
        if (buf[2] == L'?' || buf[2] == L'.') return true;
        prefix = L"\\\\?\\UNC";  // its "\\?\UNC" takes the place of the share's first '\'
        drop = 1;
    }
    size_t p = wcslen(prefix);
    if (len - drop + p + 1 > kWideMax) return false;
    memmove(buf + p, buf + drop, (len - drop + 1) * sizeof(wchar_t));
    memcpy(buf, prefix, p * sizeof(wchar_t));
    return true;
}

// Fills w for a path in code page cp (CP_UTF8, or CP_ACP for the ANSI functions' paths). False,
// with errno set, for an empty path (EINVAL), one that is not valid in the code page (EILSEQ) or
// one that does not fit (ENAMETOOLONG).
bool MakeWidePath(const char *path, UINT cp, WidePath *w) {
    if (!path || !*path) {
        errno = EINVAL;
        return false;
    }
    int n = MultiByteToWideChar(cp, cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, path, -1, w->open, kWideMax);
    if (n <= 1) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
        return false;
    }
    DWORD len = GetFullPathNameW(w->open, kWideMax, w->full, nullptr);
    if (len == 0 || len >= kWideMax) {
        errno = len == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    w->folderLen = len;
    while (w->folderLen > 0 && w->full[w->folderLen - 1] != L'\\') --w->folderLen;
    if (len < MAX_PATH) return true;
    memcpy(w->open, w->full, (len + 1) * sizeof(wchar_t));
    if (!ToLongForm(w->open, len)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Writes into dest (kWideMax units) the path of a new name in w's folder: "kx", 8 hex digits and
// ext. The name is short whatever the target's, so only the folder decides whether it fits; the
// \\?\ form is used when the result reaches MAX_PATH. False when it does not fit at all.
bool NameBeside(const WidePath &w, const wchar_t *ext, wchar_t *dest) {
    static volatile LONG s_counter = 0;  // hosts may write files from several threads
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long mix = static_cast<unsigned long>(now.QuadPart) ^ (GetCurrentProcessId() << 16) ^
                        static_cast<unsigned long>(InterlockedIncrement(&s_counter)) * 2654435761u;
    wchar_t name[16] = L"kx";
    size_t len = 2;
    for (int shift = 28; shift >= 0; shift -= 4) name[len++] = L"0123456789abcdef"[(mix >> shift) & 0xf];
    for (const wchar_t *e = ext; *e && len + 1 < 16; ++e) name[len++] = *e;
    name[len] = L'\0';
    if (w.folderLen + len + 1 > kWideMax) return false;
    memcpy(dest, w.full, w.folderLen * sizeof(wchar_t));
    memcpy(dest + w.folderLen, name, (len + 1) * sizeof(wchar_t));
    return w.folderLen + len < MAX_PATH || ToLongForm(dest, w.folderLen + len);
}

enum : int { kNameAttempts = 100 };  // tries before a folder full of our names is given up

// Creates a new, empty file of a fresh name in w's folder, its path stored in temp. Returns its
// handle, or INVALID_HANDLE_VALUE with the last error set.
HANDLE CreateBeside(const WidePath &w, wchar_t *temp) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (!NameBeside(w, L".tmp", temp)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// Writes all n bytes to h; true when all were accepted.
bool WriteAllTo(HANDLE h, const char *data, size_t n) {
    while (n > 0) {
        DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
        DWORD put = 0;
        if (!WriteFile(h, data, want, &put, nullptr) || put == 0) return false;
        data += put;
        n -= put;
    }
    return true;
}

// Writes the n bytes to h, each line feed as CR LF when text (what the C library's text mode
// does); true when all were accepted.
bool WriteText(HANDLE h, const char *data, size_t n, bool text) {
    if (!text) return WriteAllTo(h, data, n);
    char buf[8192];
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        if (used + 2 > sizeof buf) {
            if (!WriteAllTo(h, buf, used)) return false;
            used = 0;
        }
        if (data[i] == '\n') buf[used++] = '\r';
        buf[used++] = data[i];
    }
    return WriteAllTo(h, buf, used);
}

// True when the file at path holds exactly the n bytes at expected.
bool HoldsExactly(const wchar_t *path, const char *expected, size_t n) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool same = GetFileSizeEx(h, &size) && static_cast<unsigned long long>(size.QuadPart) == n;
    char buf[8192];
    for (size_t done = 0; same && done < n;) {
        DWORD want = n - done < sizeof buf ? static_cast<DWORD>(n - done) : static_cast<DWORD>(sizeof buf);
        DWORD got = 0;
        same = ReadFile(h, buf, want, &got, nullptr) && got == want && memcmp(buf, expected + done, got) == 0;
        done += got;
    }
    CloseHandle(h);
    return same;
}

// Writes the text over the target itself: created when missing, truncated when present. Used
// only for the ANSI paths, and only when no new file can be made beside the target.
KelFileResult WriteInPlace(const wchar_t *path, const char *data, size_t n, bool text) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return KEL_FILE_NOT_OPENED;
    bool ok = WriteText(h, data, n, text) && FlushFileBuffers(h);
    if (!CloseHandle(h)) ok = false;
    return ok ? KEL_FILE_DONE : KEL_FILE_NOT_WRITTEN;
}

// Puts the new file temp in the place of the existing target. ReplaceFileW keeps the target's
// attributes and security; it is always given a backup name, which is where the file swapped out
// goes, so that every failure can be undone (without one, a failed rename of the new file leaves
// no file at the path at all). With expected non-null, the file swapped out is compared with it
// and, when it differs (another writer got in since it was compared last), put back. Returns
// KEL_FILE_DONE, KEL_FILE_NOT_WRITTEN (target as it was, temp removed) or KEL_FILE_CHANGED.
KelFileResult SwapIn(const WidePath &w, const wchar_t *temp, const char *expected, size_t expectedLen) {
    wchar_t backup[kWideMax];
    if (!NameBeside(w, L".bak", backup)) {
        DeleteFileW(temp);
        return KEL_FILE_NOT_WRITTEN;
    }
    if (!ReplaceFileW(w.open, temp, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file already has the backup name.
        if (GetFileAttributesW(w.open) == INVALID_FILE_ATTRIBUTES && GetFileAttributesW(backup) != INVALID_FILE_ATTRIBUTES)
            MoveFileExW(backup, w.open, MOVEFILE_WRITE_THROUGH);
        DeleteFileW(temp);
        return KEL_FILE_NOT_WRITTEN;
    }
    if (expected && !HoldsExactly(backup, expected, expectedLen)) {
        // Should the way back fail, the other writer's file stays under the backup name.
        MoveFileExW(backup, w.open, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        return KEL_FILE_CHANGED;
    }
    DeleteFileW(backup);
    return KEL_FILE_DONE;
}

// The replacement behind both entry points: text chooses CR LF line ends, inPlace whether a folder
// that takes no new file has the target written in place (ANSI paths) or refused (UTF-8 paths),
// expected the content the target must still hold (null: anything).
KelFileResult ReplaceWide(const WidePath &w, const char *data, size_t n, bool text, bool inPlace,
                          const char *expected, size_t expectedLen) {
    DWORD attrs = GetFileAttributesW(w.open);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return KEL_FILE_NOT_OPENED;  // never replaced, even by a process whose rights would allow it
    // Opening the target for writing (without truncating it) tells a device from a file, and a
    // file this process may write from one it may not (held by another, or not its own).
    HANDLE probe = CreateFileW(w.open, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool exists = probe != INVALID_HANDLE_VALUE;
    if (exists) {
        DWORD type = GetFileType(probe);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {  // NUL, CON, a pipe: written directly
            bool ok = WriteText(probe, data, n, text);
            if (!CloseHandle(probe)) ok = false;
            return ok ? KEL_FILE_DONE : KEL_FILE_NOT_WRITTEN;
        }
        CloseHandle(probe);
    } else if (attrs != INVALID_FILE_ATTRIBUTES) {
        return KEL_FILE_NOT_OPENED;  // held by another without sharing, or not ours to write
    }
    if (expected && (!exists || !HoldsExactly(w.open, expected, expectedLen))) return KEL_FILE_CHANGED;
    wchar_t temp[kWideMax];
    HANDLE h = CreateBeside(w, temp);
    if (h == INVALID_HANDLE_VALUE) {
        if (!inPlace) return KEL_FILE_NOT_OPENED;
        // No room for even an empty file: writing in place would truncate the old content and
        // then most likely fail, so the old file is kept.
        if (exists && GetLastError() == ERROR_DISK_FULL) return KEL_FILE_NOT_WRITTEN;
        return WriteInPlace(w.open, data, n, text);
    }
    bool ok = WriteText(h, data, n, text) && FlushFileBuffers(h);
    if (!CloseHandle(h)) ok = false;
    if (ok && exists) return SwapIn(w, temp, expected, expectedLen);
    if (ok) ok = MoveFileExW(temp, w.open, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileW(temp);
        return KEL_FILE_NOT_WRITTEN;
    }
    return KEL_FILE_DONE;
}

}  // namespace

KelFileResult KelFileReplace(const char *path, const char *data, size_t n) {
    if (NamesNoFile(path, data, n)) return KEL_FILE_NOT_OPENED;
    WidePath w;
    if (!MakeWidePath(path, CP_ACP, &w)) return KEL_FILE_NOT_OPENED;
    return ReplaceWide(w, data, n, true, true, nullptr, 0);
}

KelFileResult KelFileReplaceTextUtf8(const char *path, const char *data, size_t n) {
    if (NamesNoFile(path, data, n)) return KEL_FILE_NOT_OPENED;
    WidePath w;
    if (!MakeWidePath(path, CP_UTF8, &w)) return KEL_FILE_NOT_OPENED;
    return ReplaceWide(w, data, n, true, true, nullptr, 0);
}

KelFileResult KelFileReplaceUtf8(const char *path, const char *data, size_t n, const char *expected,
                                 size_t expectedLen) {
    if (NamesNoFile(path, data, n) || (!expected && expectedLen)) return KEL_FILE_NOT_OPENED;
    WidePath w;
    if (!MakeWidePath(path, CP_UTF8, &w)) return KEL_FILE_NOT_OPENED;
    return ReplaceWide(w, data, n, false, false, expected, expectedLen);
}

FILE *KelFileOpenUtf8(const char *path, const char *mode) {
    wchar_t wmode[16];
    size_t i = 0;
    for (; mode && mode[i] && i + 1 < sizeof wmode / sizeof wmode[0]; ++i) wmode[i] = static_cast<unsigned char>(mode[i]);
    if (!mode || mode[i]) {
        errno = EINVAL;
        return nullptr;
    }
    wmode[i] = L'\0';
    WidePath w;
    if (!MakeWidePath(path, CP_UTF8, &w)) return nullptr;
    return _wfopen(w.open, wmode);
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

// Writes the text into a new file in file's folder (anonymous where the file system allows it,
// named otherwise), with the old file's owner and mode when there is one (old), and puts it in
// file's place through PlaceNewFile (checked: as there). When no new file can be made, inPlace
// writes the target in place and otherwise KEL_FILE_NOT_OPENED leaves it untouched.
KelFileResult ReplaceThroughNewFile(const char *file, const struct stat *old, const char *data, size_t n, bool inPlace,
                                    const struct stat *checked) {
    size_t folder = FolderLength(file);
    char temp[PATH_MAX + 32];
    for (int pass = 0; pass < 2; ++pass) {
        bool anonymous = pass == 0;
        int fd = anonymous ? OpenAnonymous(file, folder) : OpenNamed(file, folder, temp, sizeof temp);
        if (fd < 0 && anonymous) continue;
        if (fd < 0) {
            if (!inPlace) return KEL_FILE_NOT_OPENED;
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
        if (!ok) {
            if (named) unlink(temp);
            return KEL_FILE_NOT_WRITTEN;
        }
        return PlaceNewFile(temp, file, folder, checked);
    }
    return KEL_FILE_NOT_WRITTEN;  // not reached: the named pass always returns
}

// What a path names for a replacement.
enum XmlTarget { TARGET_NEW, TARGET_FILE, TARGET_DEVICE, TARGET_DANGLING_LINK, TARGET_REFUSED };

// Resolves path (not null, names a file) for a replacement: a symbolic link stands for its target
// (written into resolved), whose name *file then is; st receives the status of an existing one.
// TARGET_REFUSED for a folder, or a file the process may not write or that no one may write.
XmlTarget ResolveTarget(const char *path, char (&resolved)[PATH_MAX], const char **file, struct stat *st) {
    *file = path;
    if (lstat(path, st) != 0) return TARGET_NEW;
    if (S_ISLNK(st->st_mode)) {
        if (!realpath(path, resolved) || stat(resolved, st) != 0) return TARGET_DANGLING_LINK;
        *file = resolved;
    }
    if (S_ISDIR(st->st_mode)) return TARGET_REFUSED;
    if (!S_ISREG(st->st_mode)) return TARGET_DEVICE;  // FIFO, device
    return MayWrite(*file, *st) ? TARGET_FILE : TARGET_REFUSED;
}

}  // namespace

KelFileResult KelFileReplace(const char *path, const char *data, size_t n) {
    if (NamesNoFile(path, data, n)) return KEL_FILE_NOT_OPENED;
    char resolved[PATH_MAX];
    const char *file;
    struct stat st;
    switch (ResolveTarget(path, resolved, &file, &st)) {
    case TARGET_NEW: return ReplaceThroughNewFile(file, nullptr, data, n, true, nullptr);
    case TARGET_FILE: return ReplaceThroughNewFile(file, &st, data, n, true, nullptr);
    case TARGET_DEVICE: return WriteToDevice(file, data, n);
    case TARGET_DANGLING_LINK: return WriteInPlace(path, data, n);  // creates the link's target
    case TARGET_REFUSED: break;
    }
    return KEL_FILE_NOT_OPENED;
}

KelFileResult KelFileReplaceTextUtf8(const char *path, const char *data, size_t n) {
    return KelFileReplace(path, data, n);  // the kernel takes the UTF-8 bytes as they are
}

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
    const char *file;
    struct stat st;
    switch (ResolveTarget(path, resolved, &file, &st)) {
    case TARGET_NEW: return expected ? KEL_FILE_CHANGED : ReplaceThroughNewFile(file, nullptr, data, n, false, nullptr);
    case TARGET_FILE: break;
    case TARGET_DEVICE: return WriteToDevice(file, data, n);  // nothing to compare
    case TARGET_DANGLING_LINK: return expected ? KEL_FILE_CHANGED : KEL_FILE_NOT_OPENED;
    case TARGET_REFUSED: return KEL_FILE_NOT_OPENED;
    }
    if (!expected) return ReplaceThroughNewFile(file, &st, data, n, false, nullptr);
    // The old content is compared while the new file has no name, so that a crash in the long
    // steps (the compare, the write) leaves nothing behind; the named moments are short.
    struct stat checked;
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return KEL_FILE_NOT_OPENED;
    bool same = HoldsExactly(fd, expected, expectedLen, &checked);
    close(fd);
    if (!same) return KEL_FILE_CHANGED;
    return ReplaceThroughNewFile(file, &st, data, n, false, &checked);
}
#endif
