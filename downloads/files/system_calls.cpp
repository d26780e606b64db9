/*
 * Holds the table of real system calls and the one pointer that says which table is in use. Sys()
 * loads that pointer afresh on every call, so a switch by UseSystemCalls takes effect at the next
 * call, in whichever thread makes it.
 */
#include "system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace tavrin::downloads::detail {

namespace {

// Filled by position, so the entries must stay in the order of SystemCalls' fields: two neighbours
// of the same signature, if swapped, would still compile. The lambdas capture nothing, which lets
// them become plain function pointers.
const SystemCalls kReal = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int dir, const char* path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); },
    [](int fd) { return ::close(fd); },
    [](int fd, const void* data, std::size_t size, off_t offset) { return ::pwrite(fd, data, size, offset); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int dir, const char* path, struct stat* st, int flags) { return ::fstatat(dir, path, st, flags); },
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
    [](int dir, const char* path, int flags) { return ::unlinkat(dir, path, flags); },
    [](int fromDir, const char* from, int toDir, const char* to, int flags) {
        return ::linkat(fromDir, from, toDir, to, flags);
    },
    [](int fromDir, const char* from, int toDir, const char* to) { return ::renameat(fromDir, from, toDir, to); },
    [](int fd) { return ::syncfs(fd); },
    [](int fd) { return ::fdopendir(fd); },
    // readdir is unsafe only on a stream that two threads share; each
    // caller reads a stream of its own.
    [](DIR* dir) { return ::readdir(dir); },  // NOLINT(concurrency-mt-unsafe)
    [](DIR* dir) { return ::closedir(dir); },
    [](int fd, const struct timespec times[2]) { return ::futimens(fd, times); },
    [](int fd, void* data, std::size_t size, off_t offset) { return ::pread(fd, data, size, offset); },
};

std::atomic<const SystemCalls*> g_calls{&kReal};

}  // namespace

const SystemCalls& RealSystemCalls() noexcept {
    return kReal;
}

const SystemCalls& Sys() noexcept {
    // The acquire pairs with the release in UseSystemCalls: a thread that sees a new table also
    // sees what was written into it beforehand.
    return *g_calls.load(std::memory_order_acquire);
}

void UseSystemCalls(const SystemCalls* calls) noexcept {
    // A null pointer is never stored, so Sys() can dereference without a check.
    g_calls.store(calls != nullptr ? calls : &kReal, std::memory_order_release);
}

}  // namespace tavrin::downloads::detail
