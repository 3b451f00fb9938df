// A disk that takes its time over flushing a large file, for tests: preloaded (LD_PRELOAD), it
// holds fsync and fdatasync of every regular file of at least $CAMSUITE_SLOW_FSYNC_BYTES bytes
// for $CAMSUITE_SLOW_FSYNC_MS ms (3000 when unset), or until the file $CAMSUITE_SLOW_FSYNC_GATE
// exists, so a test that has seen what it needed lets the flush end at once. With the size unset
// it changes nothing. $CAMSUITE_SLOW_FSYNC_LOG, when set, gets a line as each held flush begins
// ("held <bytes>") and ends ("released gate" or "released time"): the test knows the disk was
// slow for its file, and whether it was still busy when the test looked.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void Note(const char* text) {
    const char* path = getenv("CAMSUITE_SLOW_FSYNC_LOG");
    if (path == NULL || *path == 0) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const ssize_t ignored = write(fd, text, strlen(text));
        (void)ignored;
        close(fd);
    }
}

static long long MonotonicMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void HoldIfLarge(int fd) {
    const char* bytes = getenv("CAMSUITE_SLOW_FSYNC_BYTES");
    struct stat st;
    if (bytes == NULL || *bytes == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < atoll(bytes)) {
        return;
    }
    const char* ms = getenv("CAMSUITE_SLOW_FSYNC_MS");
    const long long hold = ms != NULL && *ms != 0 ? atoll(ms) : 3000;
    const char* gate = getenv("CAMSUITE_SLOW_FSYNC_GATE");
    char line[64];
    snprintf(line, sizeof line, "held %lld\n", (long long)st.st_size);
    Note(line);
    const long long end = MonotonicMs() + hold;
    int opened = 0;
    while (MonotonicMs() < end) {
        if (gate != NULL && *gate != 0 && access(gate, F_OK) == 0) {
            opened = 1;
            break;
        }
        const struct timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, NULL);
    }
    Note(opened ? "released gate\n" : "released time\n");
}

static int (*g_realFsync)(int);
static int (*g_realFdatasync)(int);

// Resolved before any thread of the program runs.
__attribute__((constructor)) static void FindRealCalls(void) {
    g_realFsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    g_realFdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
}

int fsync(int fd) {
    HoldIfLarge(fd);
    return g_realFsync(fd);
}

int fdatasync(int fd) {
    HoldIfLarge(fd);
    return g_realFdatasync(fd);
}
