/*
 * Crash injection for tests, loaded into a program under test with LD_PRELOAD.
 *
 * It counts the calls that make file-system changes durable or visible (write, pwrite, writev,
 * pwritev, sendfile, copy_file_range, fsync, fdatasync, ftruncate, truncate, rename, renameat,
 * renameat2, unlink, unlinkat, remove, rmdir) and kills the process with SIGKILL just before the
 * Nth of them runs, so a test can stop a program at each of its durable steps in turn.
 *
 * It is driven by the environment, read by nothing else:
 *   VINTREL_CRASH_COUNTER  a file of at least 8 bytes whose first 8 hold the running count (shared,
 *                          also with the program's own children that inherit the variables);
 *                          without it the shim passes every call through untouched
 *   VINTREL_CRASH_AT       N: kill before call N (1-based); 0 or unset: only count
 *   VINTREL_CRASH_UNDER    a folder: count only calls on paths inside it (or on it)
 *   VINTREL_CRASH_TORN     1: when call N writes data, write the first half of it, then kill
 *   VINTREL_FLUSH_LOG      a file to which every call above appends a line, with or without a
 *                          counter: "W <path>" for a write of data, "F <path>" for a flush,
 *                          "R <from>\t<to>" for a rename, "D <path>" for a removal, "M <path>" for a
 *                          folder made, once it is (absolute paths; a descriptor's path as /proc/self/fd names
 *                          it at the call). Making a folder is logged but not counted: a stop
 *                          before it leaves what a stop after the step before it leaves.
 *
 * Writes that the C library makes internally (stdio's fwrite and fflush) are not seen.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int configured;
static volatile uint64_t* counter;
static uint64_t crashAt;
static int torn;
static char under[PATH_MAX];
static size_t underLength;
static char flushLog[PATH_MAX];

static void configure(void) {
    if (__atomic_load_n(&configured, __ATOMIC_ACQUIRE)) return;
    const char* counterPath = getenv("VINTREL_CRASH_COUNTER");
    if (counterPath && *counterPath) {
        int fd = (int)syscall(SYS_openat, AT_FDCWD, counterPath, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            void* mapped = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            syscall(SYS_close, fd);
            if (mapped != MAP_FAILED) counter = (volatile uint64_t*)mapped;
        }
    }
    const char* at = getenv("VINTREL_CRASH_AT");
    crashAt = at ? strtoull(at, NULL, 10) : 0;
    const char* tornText = getenv("VINTREL_CRASH_TORN");
    torn = tornText && strcmp(tornText, "1") == 0;
    const char* folder = getenv("VINTREL_CRASH_UNDER");
    if (folder && *folder && strlen(folder) < sizeof under) {
        strcpy(under, folder);
        underLength = strlen(under);
        while (underLength > 1 && under[underLength - 1] == '/') under[--underLength] = '\0';
    }
    const char* log = getenv("VINTREL_FLUSH_LOG");
    if (log && *log && strlen(log) < sizeof flushLog) strcpy(flushLog, log);
    __atomic_store_n(&configured, 1, __ATOMIC_RELEASE);
}

/* The absolute form of path relative to dirfd (without resolving links); empty when unknown. */
static void absoluteOf(int dirfd, const char* path, char* out, size_t size) {
    out[0] = '\0';
    if (!path) return;
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, base, sizeof base - 1);
        if (n < 0) return;
        base[n] = '\0';
    }
    snprintf(out, size, "%s/%s", base, path);
}

static void fdPathOf(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    out[n < 0 ? 0 : n] = '\0';
}

/* Appends "<kind> <first>[ <second>]\n" to the flush log in one write. */
static void logLine(const char* kind, const char* first, const char* second) {
    configure();
    if (!flushLog[0]) return;
    char line[PATH_MAX * 2 + 16];
    int length = second ? snprintf(line, sizeof line, "%s %s\t%s\n", kind, first, second)
                        : snprintf(line, sizeof line, "%s %s\n", kind, first);
    if (length <= 0) return;
    if ((size_t)length >= sizeof line) length = (int)sizeof line - 1;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, flushLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, (size_t)length);
    syscall(SYS_close, fd);
}

static void logFd(const char* kind, int fd) {
    configure();
    if (!flushLog[0]) return;
    char path[PATH_MAX];
    fdPathOf(fd, path, sizeof path);
    logLine(kind, path, NULL);
}

static void logPath(const char* kind, int dirfd, const char* path) {
    configure();
    if (!flushLog[0]) return;
    char absolute[PATH_MAX * 2];
    absoluteOf(dirfd, path, absolute, sizeof absolute);
    logLine(kind, absolute, NULL);
}

static void logRename(int fromDir, const char* from, int toDir, const char* to) {
    configure();
    if (!flushLog[0]) return;
    char source[PATH_MAX * 2];
    char target[PATH_MAX * 2];
    absoluteOf(fromDir, from, source, sizeof source);
    absoluteOf(toDir, to, target, sizeof target);
    logLine("R", source, target);
}

static int isUnder(const char* path) {
    if (underLength == 0) return 1;
    if (!path || strncmp(path, under, underLength) != 0) return 0;
    return path[underLength] == '\0' || path[underLength] == '/';
}

static int fdIsUnder(int fd) {
    if (underLength == 0) return 1;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    return isUnder(target);
}

/* An absolute form of path relative to dirfd, good enough to compare with the folder. */
static int pathIsUnder(int dirfd, const char* path) {
    if (underLength == 0) return 1;
    if (!path) return 0;
    if (path[0] == '/') return isUnder(path);
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, base, sizeof base - 1);
        if (n < 0) return 0;
        base[n] = '\0';
    }
    char joined[PATH_MAX * 2];
    snprintf(joined, sizeof joined, "%s/%s", base, path);
    return isUnder(joined);
}

/* Counts one durable step; returns 1 when the process must die before it. */
static int reached(void) {
    uint64_t n = __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
    return crashAt != 0 && n == crashAt;
}

static void die(void) {
    syscall(SYS_kill, getpid(), SIGKILL);
    for (;;) pause();
}

/* The next definition of name (the C library's); copied bytewise, as ISO C has no cast from an
 * object pointer to a function pointer. */
#define REAL(name)                               \
    static __typeof__(&name) real = NULL;        \
    if (!real) {                                 \
        void* found = dlsym(RTLD_NEXT, #name);   \
        memcpy(&real, &found, sizeof found);     \
    }

/* Whether this call on descriptor fd / on path is a counted step at which the process dies. */
#define DIES_AT_FD(fd) (configure(), counter && fdIsUnder(fd) && reached())
#define DIES_AT_PATH(dirfd, path) (configure(), counter && pathIsUnder(dirfd, path) && reached())
#define DIES_AT_EITHER(dirA, pathA, dirB, pathB) \
    (configure(), counter && (pathIsUnder(dirA, pathA) || pathIsUnder(dirB, pathB)) && reached())

/* A torn write: with VINTREL_CRASH_TORN, half of the bytes reach the file before the process dies. */
#define DIE_TEARING(halfCall) \
    do {                      \
        if (torn) {           \
            ssize_t landed = (halfCall); \
            (void)landed;     \
        }                     \
        die();                \
    } while (0)

ssize_t write(int fd, const void* buffer, size_t size) {
    REAL(write);
    logFd("W", fd);
    if (DIES_AT_FD(fd)) DIE_TEARING(real(fd, buffer, size / 2));
    return real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    REAL(pwrite);
    logFd("W", fd);
    if (DIES_AT_FD(fd)) DIE_TEARING(real(fd, buffer, size / 2, offset));
    return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    REAL(pwrite64);
    logFd("W", fd);
    if (DIES_AT_FD(fd)) DIE_TEARING(real(fd, buffer, size / 2, offset));
    return real(fd, buffer, size, offset);
}

/* The first half of the bytes of an I/O vector written with write(2) itself. */
static ssize_t writeHalf(int fd, const struct iovec* iov, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    size_t left = total / 2;
    for (int i = 0; i < count && left > 0; ++i) {
        size_t part = iov[i].iov_len < left ? iov[i].iov_len : left;
        syscall(SYS_write, fd, iov[i].iov_base, part);
        left -= part;
    }
    return (ssize_t)(total / 2);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    REAL(writev);
    logFd("W", fd);
    if (DIES_AT_FD(fd)) DIE_TEARING(writeHalf(fd, iov, count));
    return real(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    REAL(pwritev);
    logFd("W", fd);
    if (DIES_AT_FD(fd)) die();
    return real(fd, iov, count, offset);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
    REAL(sendfile);
    logFd("W", out);
    if (DIES_AT_FD(out)) die();
    return real(out, in, offset, size);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t size) {
    REAL(sendfile64);
    logFd("W", out);
    if (DIES_AT_FD(out)) die();
    return real(out, in, offset, size);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size, unsigned flags) {
    REAL(copy_file_range);
    logFd("W", out);
    if (DIES_AT_FD(out)) die();
    return real(in, inOffset, out, outOffset, size, flags);
}

int fsync(int fd) {
    REAL(fsync);
    logFd("F", fd);
    if (DIES_AT_FD(fd)) die();
    return real(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    logFd("F", fd);
    if (DIES_AT_FD(fd)) die();
    return real(fd);
}

int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    if (DIES_AT_FD(fd)) die();
    return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    REAL(ftruncate64);
    if (DIES_AT_FD(fd)) die();
    return real(fd, length);
}

int truncate(const char* path, off_t length) {
    REAL(truncate);
    if (DIES_AT_PATH(AT_FDCWD, path)) die();
    return real(path, length);
}

int truncate64(const char* path, off64_t length) {
    REAL(truncate64);
    if (DIES_AT_PATH(AT_FDCWD, path)) die();
    return real(path, length);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    logRename(AT_FDCWD, from, AT_FDCWD, to);
    if (DIES_AT_EITHER(AT_FDCWD, from, AT_FDCWD, to)) die();
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    logRename(fromDir, from, toDir, to);
    if (DIES_AT_EITHER(fromDir, from, toDir, to)) die();
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    REAL(renameat2);
    logRename(fromDir, from, toDir, to);
    if (DIES_AT_EITHER(fromDir, from, toDir, to)) die();
    return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
    REAL(unlink);
    logPath("D", AT_FDCWD, path);
    if (DIES_AT_PATH(AT_FDCWD, path)) die();
    return real(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat);
    logPath("D", dirfd, path);
    if (DIES_AT_PATH(dirfd, path)) die();
    return real(dirfd, path, flags);
}

int remove(const char* path) {
    REAL(remove);
    logPath("D", AT_FDCWD, path);
    if (DIES_AT_PATH(AT_FDCWD, path)) die();
    return real(path);
}

int rmdir(const char* path) {
    REAL(rmdir);
    logPath("D", AT_FDCWD, path);
    if (DIES_AT_PATH(AT_FDCWD, path)) die();
    return real(path);
}

int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    int result = real(path, mode);
    if (result == 0) logPath("M", AT_FDCWD, path);
    return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    REAL(mkdirat);
    int result = real(dirfd, path, mode);
    if (result == 0) logPath("M", dirfd, path);
    return result;
}
