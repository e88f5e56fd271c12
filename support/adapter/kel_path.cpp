/*
** kel_path.cpp -- path canonicalisation and file replacement (see kel_path.h).
**
** POSIX: the canonical form is computed as text; the replacement writes a new file beside the
** target with O_EXCL (so the process's umask and the folder's default ACL apply to a new file as
** they would to fopen), copies the old file's owner and permission bits onto it, writes the whole
** text with fwrite, flushes it with fflush and fsync, and renames it over the target, then syncs
** the folder. A target that is not a regular file (a device, a pipe) is written in place, as is
** every target when no file can be made in its folder.
**
** Windows (built there as a 32-bit DLL; not compiled on this platform): PathCanonicalizeA, a new
** file from GetTempFileNameA in the target's folder opened with fopen in text mode (so each line
** feed reaches the file as CR LF), _commit, then ReplaceFileA (keeps the old file's attributes and
** security) or MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
*/
#include "kel_path.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kel_bounds.h"
#include "zep_xml.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <shlwapi.h>
#else
#include <fcntl.h>
#include <atomic>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Writes the n bytes to an open stream and flushes them; true when all of them were accepted.
bool WriteAll(FILE *f, const char *data, size_t n) {
    bool ok = n == 0 || fwrite(data, n, 1, f) == 1;
    return fflush(f) == 0 && ok;
}

// The target written in place with mode "w+": created when missing, truncated when present.
uint32_t WriteInPlace(const char *path, const char *data, size_t n, bool syncToDisk) {
    FILE *f = fopen(path, "w+");
    if (!f) return ZEP_XML_ERR_FILE_OPEN;
    bool ok = WriteAll(f, data, n);
#if !defined(_WIN32)
    if (ok && syncToDisk && fsync(fileno(f)) != 0) ok = false;
#else
    if (ok && syncToDisk && _commit(_fileno(f)) != 0) ok = false;
#endif
    fclose(f);  // the text was flushed already; a failing close tells nothing more
    return ok ? 0 : ZEP_XML_ERR_FILE_WRITE;
}

}  // namespace

// ---- Canonical paths ----

#if defined(_WIN32)

int KelPathCanonicalize(char *dest, size_t destSize, const char *path) {
    if (!dest || destSize == 0) return 0;
    dest[0] = '\0';
    if (!path || destSize < KEL_PATH_DEST_SIZE || strlen(path) > KEL_PATH_MAX) return 0;
    return PathCanonicalizeA(dest, path) ? 1 : 0;
}

#else

int KelPathCanonicalize(char *dest, size_t destSize, const char *path) {
    if (!dest || destSize == 0) return 0;
    dest[0] = '\0';
    if (!path) return 0;
    size_t len = 0;
    while (len <= KEL_PATH_MAX && path[len]) ++len;
    if (len > KEL_PATH_MAX) return 0;
    size_t cap = destSize - 1 < KEL_PATH_MAX ? destSize - 1 : KEL_PATH_MAX;  // text bytes allowed

    size_t out = 0;   // bytes of dest in use
    size_t keep = 0;  // bytes of dest that a ".." may not remove: the root, or leading ".." segments
    bool absolute = len > 0 && path[0] == '/';
    if (absolute) {
        dest[out++] = '/';
        keep = 1;
    }
    size_t i = 0;
    while (i < len) {
        while (i < len && path[i] == '/') ++i;
        if (i == len) break;
        size_t start = i;
        while (i < len && path[i] != '/') ++i;
        size_t n = i - start;
        if (n == 1 && path[start] == '.') continue;
        bool up = n == 2 && path[start] == '.' && path[start + 1] == '.';
        if (up && out > keep) {  // remove the last segment and the separator before it
            size_t k = out;
            while (k > keep && dest[k - 1] != '/') --k;
            out = k > keep ? k - 1 : k;
            continue;
        }
        if (up && absolute) continue;  // nothing lies above the root
        size_t sep = out > 0 && dest[out - 1] != '/' ? 1 : 0;
        if (out + sep + n > cap) {
            dest[0] = '\0';
            return 0;
        }
        if (sep) dest[out++] = '/';
        kel_memcpy_s(dest + out, destSize - out, path + start, n);
        out += n;
        if (up) keep = out;  // a ".." that leads out of a relative path stays
    }
    if (len > 0 && path[len - 1] == '/' && out > 0 && dest[out - 1] != '/') {
        if (out + 1 > cap) {
            dest[0] = '\0';
            return 0;
        }
        dest[out++] = '/';  // "name/" names a folder; it must not turn into a file name
    }
    dest[out] = '\0';
    return 1;
}

#endif

// ---- Replacing a file ----

#if defined(_WIN32)

uint32_t KelFileReplace(const char *path, const char *data, size_t n) {
    DWORD attrs = GetFileAttributesA(path);
    bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists && (attrs & FILE_ATTRIBUTE_READONLY)) return ZEP_XML_ERR_FILE_OPEN;
    if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return ZEP_XML_ERR_FILE_OPEN;
    if (exists) {  // a file the process may not open for writing is left alone
        HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return ZEP_XML_ERR_FILE_OPEN;
        CloseHandle(h);
    }
    char folder[MAX_PATH];
    char temp[MAX_PATH];
    size_t len = strlen(path);
    size_t cut = len;
    while (cut > 0 && path[cut - 1] != '\\' && path[cut - 1] != '/' && path[cut - 1] != ':') --cut;
    if (cut >= sizeof folder) return WriteInPlace(path, data, n, true);
    if (cut == 0) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        kel_memcpy_s(folder, sizeof folder, path, cut);
        folder[cut] = '\0';
    }
    if (GetTempFileNameA(folder, "kx", 0, temp) == 0) return WriteInPlace(path, data, n, true);
    FILE *f = fopen(temp, "w");  // text mode: each line feed reaches the file as CR LF
    if (!f) {
        DeleteFileA(temp);
        return WriteInPlace(path, data, n, true);
    }
    bool ok = WriteAll(f, data, n) && _commit(_fileno(f)) == 0;
    if (fclose(f) != 0) ok = false;
    if (ok) {
        ok = exists ? ReplaceFileA(path, temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                    : MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!ok) {
        DeleteFileA(temp);
        return ZEP_XML_ERR_FILE_WRITE;
    }
    return 0;
}

#else

namespace {

// Creates a new, empty file beside `file` (in the same folder) and stores its path in temp.
// Returns the descriptor, or -1 with errno set (ENAMETOOLONG when the name does not fit).
int MakeSiblingFile(const char *file, char *temp, size_t tempSize) {
    const char *slash = strrchr(file, '/');
    size_t folder = slash ? static_cast<size_t>(slash - file) + 1 : 0;  // with its '/'
    static std::atomic<unsigned> s_counter{0};  // hosts may write files from several threads
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                            (static_cast<unsigned long>(getpid()) << 16) ^ (static_cast<unsigned long>(++s_counter) * 2654435761u);
        // A short name of its own, so a long target name cannot push it past NAME_MAX.
        char name[32];
        kel_snprintf_s(name, sizeof name, ".kelxml-%08lx.tmp", mix & 0xffffffffUL);
        size_t nameLen = strlen(name);
        if (folder + nameLen + 1 > tempSize) {
            errno = ENAMETOOLONG;
            return -1;
        }
        kel_memcpy_s(temp, tempSize, file, folder);
        kel_memcpy_s(temp + folder, tempSize - folder, name, nameLen + 1);
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Flushes the folder that holds file, so that the rename itself survives a crash. Best effort.
void SyncFolder(const char *file) {
    char folder[PATH_MAX];
    const char *slash = strrchr(file, '/');
    if (!slash) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        size_t n = static_cast<size_t>(slash - file);
        if (n == 0) n = 1;  // the root folder
        if (n >= sizeof folder) return;
        kel_memcpy_s(folder, sizeof folder, file, n);
        folder[n] = '\0';
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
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

}  // namespace

uint32_t KelFileReplace(const char *path, const char *data, size_t n) {
    if (!path || (!data && n)) return ZEP_XML_ERR_FILE_OPEN;
    size_t len = strlen(path);
    if (len == 0 || path[len - 1] == '/') return WriteInPlace(path, data, n, true);  // names no file
    char resolved[PATH_MAX];
    const char *file = path;
    struct stat st;
    bool exists = lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // The file the link points to is replaced and the link stays. A dangling link is written
        // through in place, which creates its target.
        if (!realpath(path, resolved) || stat(resolved, &st) != 0) return WriteInPlace(path, data, n, true);
        file = resolved;
    }
    if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(file, data, n, false);  // device, pipe, folder
    if (exists && !MayWrite(file, st)) return ZEP_XML_ERR_FILE_OPEN;

    char temp[PATH_MAX + 32];
    int fd = MakeSiblingFile(file, temp, sizeof temp);
    if (fd < 0) {
        // No room for even an empty file: writing in place would truncate the old content and
        // then most likely fail, so the old file is kept.
        if (exists && (errno == ENOSPC || errno == EDQUOT)) return ZEP_XML_ERR_FILE_WRITE;
        return WriteInPlace(file, data, n, true);
    }
    if (exists) {
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Only a privileged process may give a file away; the new file stays the process's own,
            // and keeps the old group when the process belongs to it.
        }
        fchmod(fd, st.st_mode & 07777);  // after fchown, which may clear the set-id bits
    }
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(temp);
        return ZEP_XML_ERR_FILE_WRITE;
    }
    bool ok = WriteAll(f, data, n) && fsync(fileno(f)) == 0;
    if (fclose(f) != 0) ok = false;
    if (ok && rename(temp, file) != 0) ok = false;
    if (!ok) {
        unlink(temp);
        return ZEP_XML_ERR_FILE_WRITE;
    }
    SyncFolder(file);
    return 0;
}

#endif
