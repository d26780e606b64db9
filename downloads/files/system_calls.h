// The file calls of the companion, all through one table: the folder, its
// files and the writer thread call Sys(), never the system directly, so that
// a test can put a failing call in place (a full disk, too many open files)
// for the length of a run.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace tavrin::downloads::detail {

struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dir, const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pwrite)(int fd, const void* data, std::size_t size, off_t offset);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dir, const char* path, struct stat* st, int flags);
    int (*ftruncate)(int fd, off_t length);
    int (*mkdir)(const char* path, mode_t mode);
    int (*unlinkat)(int dir, const char* path, int flags);
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
    int (*syncfs)(int fd);
    DIR* (*fdopendir)(int fd);
    dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*futimens)(int fd, const struct timespec times[2]);
    ssize_t (*pread)(int fd, void* data, std::size_t size, off_t offset);
};

// The system's own calls.
const SystemCalls& RealSystemCalls() noexcept;

// The calls in use.
const SystemCalls& Sys() noexcept;

// Puts `calls` in place (nullptr: the system's own again). For tests: set
// before a run and kept until it has returned; `calls` must outlive its use.
void UseSystemCalls(const SystemCalls* calls) noexcept;

}  // namespace tavrin::downloads::detail
