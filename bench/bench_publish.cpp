// Publishing 10,000 small files the way the download command does, against
// the file-system call patterns it could use: each iteration writes 10,000
// files of 1 KiB into a fresh folder (under the current one) and gives each
// its final name. Removing them afterwards is not timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/output_file.h"

namespace {

namespace fs = std::filesystem;
using tavrin::downloads::detail::OutputDir;
using tavrin::downloads::detail::OutputFile;

constexpr int kFiles = 10000;
const std::vector<char> kBytes(1024, 'x');

std::string TempName(int i) {
    return ".tavrin-1-" + std::to_string(i) + ".part";
}
std::string FinalName(int i) {
    return "file_" + std::to_string(i);
}

// A fresh folder for each iteration, emptied while the timer is paused.
template <typename Publish>
void Run(benchmark::State& state, Publish publish) {
    const fs::path dir = fs::current_path() / "bench_publish_work";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        state.ResumeTiming();
        publish(dir.string(), dirFd);
        state.PauseTiming();
        ::close(dirFd);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.counters["files"] = kFiles;
}

// The pattern before files were made unnamed: an unlink before each create,
// the file put aside and opened again for its bytes, its length set, then a
// check of what is under the temporary name before the rename.
void OldPattern(benchmark::State& state) {
    Run(state, [](const std::string&, int d) {
        for (int i = 0; i < kFiles; ++i) {
            const std::string t = TempName(i);
            struct stat st {};
            ::unlinkat(d, t.c_str(), 0);
            int fd = ::openat(d, t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            ::fstat(fd, &st);
            ::close(fd);
            ::fstatat(d, t.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            fd = ::openat(d, t.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            ::fstat(fd, &st);
            benchmark::DoNotOptimize(::pwrite(fd, kBytes.data(), kBytes.size(), 0));
            benchmark::DoNotOptimize(::ftruncate(fd, static_cast<off_t>(kBytes.size())));
            ::close(fd);
            ::fstatat(d, t.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            ::renameat(d, t.c_str(), d, FinalName(i).c_str());
        }
    });
}

// A temporary name and a rename, without the unlink, reopen and truncate.
void TempAndRename(benchmark::State& state) {
    Run(state, [](const std::string&, int d) {
        for (int i = 0; i < kFiles; ++i) {
            const std::string t = TempName(i);
            struct stat st {};
            const int fd = ::openat(d, t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            ::fstat(fd, &st);
            benchmark::DoNotOptimize(::pwrite(fd, kBytes.data(), kBytes.size(), 0));
            ::close(fd);
            ::fstatat(d, t.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            ::renameat(d, t.c_str(), d, FinalName(i).c_str());
        }
    });
}

// What the tool does now, through its own classes: O_TMPFILE, the bytes,
// linkat to the final name, close.
void ToolOutputFile(benchmark::State& state) {
    Run(state, [&state](const std::string& path, int) {
        OutputDir dir;
        std::string error;
        if (!dir.Open(path, ".tavrin", error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (int i = 0; i < kFiles; ++i) {
            OutputFile f;
            const std::string t = TempName(i);
            if (!f.Create(dir, t, error) || !f.WriteAt(0, kBytes.data(), kBytes.size(), error) ||
                !f.Close(kBytes.size(), error) || !RenameInto(dir, t, FinalName(i), error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
    });
}

// The floor: a file made under its final name, written, closed.
void PlainCreate(benchmark::State& state) {
    Run(state, [](const std::string&, int d) {
        for (int i = 0; i < kFiles; ++i) {
            const int fd = ::openat(d, FinalName(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            benchmark::DoNotOptimize(::write(fd, kBytes.data(), kBytes.size()));
            ::close(fd);
        }
    });
}

BENCHMARK(OldPattern)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(TempAndRename)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ToolOutputFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PlainCreate)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
