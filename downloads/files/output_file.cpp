#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>

#include "system_calls.h"
#include "text/words.h"

namespace tavrin::downloads::detail {

namespace {

std::string Reason(const std::string& what) {
    return what + ": " + SystemWords(errno);
}

// Makes `path` and each of its missing parents, as mkdir -p does.
bool MakeFolders(const std::string& path, std::string& error) {
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && folder.back() != '/' && Sys().mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            error = Reason(folder == path || end == path.size() - 1 ? "cannot create the output folder " + path
                                                                    : "cannot create the folder " + folder);
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

// Reads "DIGITS" of at most a pid's size; 0 when it is not that.
long ReadPid(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.front() == '0' ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const unsigned long long n = std::stoull(text);
    return n <= static_cast<unsigned long long>(INT_MAX) ? static_cast<long>(n) : 0;
}

// A temporary name left by a process no longer alive. Read before this
// process makes any file, a name under its own PID was left by an earlier
// process that had the same PID (a fresh container's first process has the
// same one every time).
bool IsStaleTempName(const std::string& name, const std::string& stem) {
    const std::string kPrefix = stem + "-";
    static const std::string kSuffix = ".part";
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return false;
    }
    const std::string middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string::npos) {
        return false;
    }
    const std::string index = middle.substr(dash + 1);
    const long pid = ReadPid(middle.substr(0, dash));
    if (pid <= 0 || index.empty() || index.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    if (pid == static_cast<long>(::getpid())) {
        return true;
    }
    // EPERM: alive, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary files of dead runs; directories and other odd
// entries stay, whatever their name.
void RemoveStaleTempFiles(int dirFd, const std::string& stem) {
    const int fd = Sys().openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    DIR* d = Sys().fdopendir(fd);
    if (d == nullptr) {
        Sys().close(fd);
        return;
    }
    // readdir is unsafe only on a stream that two threads share; this one is
    // the caller's own.
    while (const dirent* e = Sys().readdir(d)) {  // NOLINT(concurrency-mt-unsafe)
        const std::string name = e->d_name;
        struct stat st {};
        if (IsStaleTempName(name, stem) && Sys().fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            Sys().unlinkat(dirFd, name.c_str(), 0);
        }
    }
    Sys().closedir(d);
}

bool SameFile(const struct stat& st, const std::pair<dev_t, ino_t>& id) {
    return S_ISREG(st.st_mode) && st.st_dev == id.first && st.st_ino == id.second;
}

constexpr const char* kReplaced = " was replaced by another file in the output folder";

// Complete unnamed files waiting for their final names at most: a quarter of
// the descriptors the process may hold, and no more than this.
constexpr std::size_t kMaxCompleteUnnamed = 256;

// The most bytes gathered of all files at once, by either thread.
constexpr std::size_t kGatherBudget = std::size_t{32} << 20;
std::atomic<std::size_t> g_gathered{0};

int MakeUnnamed(int dirFd) {
    return Sys().openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Errors that say the file system makes no unnamed file (or the kernel
// knows no O_TMPFILE): files are made under their temporary names instead.
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

OutputDir::~OutputDir() {
    for (const auto& [name, fd] : complete_) {
        Sys().close(fd);  // never named: nothing stays
    }
    if (fd_ >= 0) {
        Sys().close(fd_);
    }
}

bool OutputDir::Link(int fd, const std::string& name, bool replace) const {
    // The descriptor's entry in /proc links the very file, whatever the
    // privileges (AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (Sys().linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != EEXIST || !replace) {
        return false;
    }
    Sys().unlinkat(fd_, name.c_str(), 0);
    return Sys().linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool OutputDir::Materialise(int fd, const std::string& tempName, std::string& error) const {
    if (!Link(fd, tempName, true)) {
        error = Reason("cannot name a file in the output folder " + path_);
        return false;
    }
    struct stat st {};
    if (Sys().fstat(fd, &st) != 0) {
        error = Reason("cannot read what was made in the output folder " + path_);
        Sys().unlinkat(fd_, tempName.c_str(), 0);
        return false;
    }
    made_[tempName] = {st.st_dev, st.st_ino};
    return true;
}

bool OutputDir::Open(const std::string& path, const std::string& tempStem, std::string& error) {
    path_ = path.empty() ? "." : path;
    if (!MakeFolders(path_, error)) {
        return false;
    }
    fd_ = Sys().open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd_ < 0) {
        error = Reason("cannot open the output folder " + path_);
        return false;
    }
    RemoveStaleTempFiles(fd_, tempStem);
    // Unnamed files only where one can be made and linked here (O_TMPFILE
    // known to the kernel and the file system, /proc mounted). The probe's
    // name is a temporary one no record takes, which a next run removes
    // should this one die holding it.
    const int probe = MakeUnnamed(fd_);
    if (probe >= 0) {
        const std::string name = TempPrefix(tempStem) + "00.part";
        unnamed_ = Link(probe, name, true);
        if (unnamed_) {
            Sys().unlinkat(fd_, name.c_str(), 0);
        }
        Sys().close(probe);
    }
    rlimit limit{};
    const rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    maxUnnamed_ = static_cast<std::size_t>(std::min<rlim_t>(kMaxCompleteUnnamed, descriptors / 4));
    return true;
}

std::string TempPrefix(const std::string& stem) {
    return stem + "-" + std::to_string(::getpid()) + "-";
}

bool TakeGatherShare() {
    if (g_gathered.fetch_add(kGatherMax) + kGatherMax <= kGatherBudget) {
        return true;
    }
    g_gathered.fetch_sub(kGatherMax);
    return false;
}

void ReturnGatherShare() {
    g_gathered.fetch_sub(kGatherMax);
}

OutputFile::~OutputFile() {
    Discard();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_(std::exchange(other.dir_, nullptr)),
      tempName_(std::move(other.tempName_)),
      unnamed_(std::exchange(other.unnamed_, false)),
      end_(std::exchange(other.end_, 0)),
      gathered_(std::move(other.gathered_)),
      gatheredAt_(std::exchange(other.gatheredAt_, 0)),
      budgeted_(std::exchange(other.budgeted_, false)),
      failed_(std::move(other.failed_)) {
    std::vector<char>().swap(other.gathered_);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        dir_ = std::exchange(other.dir_, nullptr);
        tempName_ = std::move(other.tempName_);
        unnamed_ = std::exchange(other.unnamed_, false);
        end_ = std::exchange(other.end_, 0);
        gathered_ = std::move(other.gathered_);
        gatheredAt_ = std::exchange(other.gatheredAt_, 0);
        budgeted_ = std::exchange(other.budgeted_, false);
        failed_ = std::move(other.failed_);
        std::vector<char>().swap(other.gathered_);
    }
    return *this;
}

bool OutputFile::Create(const OutputDir& dir, const std::string& tempName, std::string& error) {
    Discard();
    end_ = 0;
    if (dir.unnamed_) {
        const int fd = MakeUnnamed(dir.fd());
        if (fd >= 0) {
            fd_ = fd;
            dir_ = &dir;
            tempName_ = tempName;
            unnamed_ = true;
            return true;
        }
        if (NoUnnamedFiles(errno)) {
            dir.unnamed_ = false;
        }
    }
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = Sys().openat(dir.fd(), tempName.c_str(), kFlags, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left over by an attempt of this run: replaced.
        Sys().unlinkat(dir.fd(), tempName.c_str(), 0);
        fd = Sys().openat(dir.fd(), tempName.c_str(), kFlags, 0666);
    }
    if (fd < 0) {
        error = Reason("cannot create a file in the output folder " + dir.path());
        return false;
    }
    struct stat st {};
    if (Sys().fstat(fd, &st) != 0) {
        error = Reason("cannot read what was made in the output folder " + dir.path());
        Sys().close(fd);
        Sys().unlinkat(dir.fd(), tempName.c_str(), 0);
        return false;
    }
    dir.made_[tempName] = {st.st_dev, st.st_ino};
    fd_ = fd;
    dir_ = &dir;
    tempName_ = tempName;
    return true;
}

bool OutputFile::WriteAt(unsigned long long offset, const char* data, std::size_t size, std::string& error) {
    if (!failed_.empty()) {
        error = failed_;
        return false;
    }
    if (!gathered_.empty() && offset == gatheredAt_ + gathered_.size() && gathered_.size() + size <= kGatherMax) {
        Gather(data, size);
        return true;
    }
    if (!Flush(error)) {
        return false;
    }
    // A piece shorter than half a write is kept for the ones that follow
    // it, while the budget allows.
    if (size < kGatherMax / 2 && (budgeted_ || TakeGatherShare())) {
        budgeted_ = true;
        gatheredAt_ = offset;
        Gather(data, size);
        return true;
    }
    return WriteOut(offset, data, size, error);
}

bool OutputFile::WriteNow(unsigned long long offset, const char* data, std::size_t size, std::string& error) {
    if (!failed_.empty()) {
        error = failed_;
        return false;
    }
    if (!Flush(error)) {
        return false;
    }
    if (!WriteOut(offset, data, size, error)) {
        failed_ = error;
        return false;
    }
    return true;
}

void OutputFile::Gather(const char* data, std::size_t size) {
    const std::size_t needed = gathered_.size() + size;
    if (needed > gathered_.capacity()) {
        gathered_.reserve(std::min(kGatherMax, std::max(needed, 2 * gathered_.capacity())));
    }
    gathered_.insert(gathered_.end(), data, data + size);
}

bool OutputFile::WriteOut(unsigned long long offset, const char* data, std::size_t size, std::string& error) {
    if (fd_ < 0 && !Reopen(error)) {
        return false;
    }
    while (size > 0) {
        const ssize_t n = Sys().pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = Reason("cannot write");
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<unsigned long long>(n);
    }
    end_ = std::max(end_, offset);
    return true;
}

bool OutputFile::Flush(std::string& error) {
    if (gathered_.empty()) {
        return true;
    }
    const bool ok = WriteOut(gatheredAt_, gathered_.data(), gathered_.size(), error);
    gathered_.clear();
    if (!ok) {
        failed_ = error;
    }
    return ok;
}

void OutputFile::DropGathered() {
    std::vector<char>().swap(gathered_);
    if (budgeted_) {
        ReturnGatherShare();
        budgeted_ = false;
    }
}

bool OutputFile::Reopen(std::string& error) {
    if (dir_ == nullptr) {
        error = "the file was not made";
        return false;
    }
    const auto made = dir_->made_.find(tempName_);
    struct stat st {};
    if (made == dir_->made_.end() || Sys().fstatat(dir_->fd(), tempName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(st, made->second)) {
        error = "the temporary file " + tempName_ + kReplaced + ": nothing more is written to it";
        return false;
    }
    // Not blocking, in case a FIFO takes its place in between; checked again
    // through the descriptor, so that nothing but the file made is written.
    const int fd = Sys().openat(dir_->fd(), tempName_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        error = Reason("cannot open a file in the output folder " + dir_->path() + " again");
        return false;
    }
    if (Sys().fstat(fd, &st) != 0 || !SameFile(st, made->second)) {
        Sys().close(fd);
        error = "the temporary file " + tempName_ + kReplaced + ": nothing more is written to it";
        return false;
    }
    fd_ = fd;
    return true;
}

void OutputFile::Suspend() {
    std::string error;
    Flush(error);  // a failure is said at the next call
    DropGathered();
    if (fd_ < 0) {
        return;
    }
    if (unnamed_) {
        // Its descriptor is all an unnamed file has: it takes its
        // temporary name first, or keeps the descriptor.
        if (!dir_->Materialise(fd_, tempName_, error)) {
            return;
        }
        unnamed_ = false;
    }
    Sys().close(fd_);
    fd_ = -1;
}

bool OutputFile::Close(unsigned long long length, std::string& error, long long mtime) {
    const bool flushed = failed_.empty() ? Flush(error) : (error = failed_, false);
    DropGathered();
    failed_.clear();
    if (!flushed) {
        if (fd_ >= 0) {
            Sys().close(fd_);
            fd_ = -1;
        }
        Remove();
        return false;
    }
    if (fd_ < 0 && !Reopen(error)) {
        Remove();
        return false;
    }
    // A file made by this run is as long as the bytes written to it.
    bool ok = length == end_ || Sys().ftruncate(fd_, static_cast<off_t>(length)) == 0;
    if (!ok) {
        error = Reason("cannot set the file's length");
    }
    if (ok && mtime != kNoTime) {
        struct timespec times[2] = {};
        times[0].tv_sec = static_cast<time_t>(mtime);
        times[1].tv_sec = static_cast<time_t>(mtime);
        ok = Sys().futimens(fd_, times) == 0;
        if (!ok) {
            error = Reason("cannot set the file's time");
        }
    }
    if (ok && unnamed_) {
        if (dir_->complete_.size() < dir_->maxUnnamed_) {
            // Held open until it is linked to its final name.
            auto [it, fresh] = dir_->complete_.emplace(tempName_, fd_);
            if (!fresh) {
                Sys().close(it->second);
                it->second = fd_;
            }
            fd_ = -1;
            unnamed_ = false;
            dir_ = nullptr;
            tempName_.clear();
            return true;
        }
        // Too many held already: this one waits under its temporary name.
        ok = dir_->Materialise(fd_, tempName_, error);
        unnamed_ = !ok;
    }
    if (Sys().close(fd_) != 0 && ok) {
        ok = false;
        error = Reason("cannot close the file");
    }
    fd_ = -1;
    if (!ok) {
        Remove();
    }
    // The name now belongs to the caller; its identity stays with the folder
    // until the rename.
    dir_ = nullptr;
    tempName_.clear();
    unnamed_ = false;
    return ok;
}

bool SyncFiles(const OutputDir& dir, std::string& error) {
    if (Sys().syncfs(dir.fd()) != 0) {
        error = Reason("cannot flush the files of the output folder " + dir.path() + " to disk");
        return false;
    }
    return true;
}

bool NameTaken(const OutputDir& dir, const std::string& name) {
    struct stat st {};
    return Sys().fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

constexpr const char* kKept = "a file of its name is there already: it is kept";

// Gives the named temporary file the final name unless that name is taken:
// a hard link, which fails when it is, then the temporary name goes. Where
// the file system makes no hard links, the name is looked at first.
bool LinkIfFree(const OutputDir& dir, const std::string& tempName, const std::string& finalName, std::string& error,
                bool* taken) {
    if (Sys().linkat(dir.fd(), tempName.c_str(), dir.fd(), finalName.c_str(), 0) == 0) {
        Sys().unlinkat(dir.fd(), tempName.c_str(), 0);
        return true;
    }
    const int linkError = errno;
    if (linkError == EEXIST || NameTaken(dir, finalName)) {
        error = kKept;
        if (taken != nullptr) {
            *taken = true;
        }
        return false;
    }
    if ((linkError == EPERM || linkError == EOPNOTSUPP || linkError == EMLINK) &&
        Sys().renameat(dir.fd(), tempName.c_str(), dir.fd(), finalName.c_str()) == 0) {
        return true;
    }
    error = Reason("cannot rename the file into place in the output folder " + dir.path());
    return false;
}

}  // namespace

bool RenameInto(const OutputDir& dir, const std::string& tempName, const std::string& finalName, std::string& error,
                bool replace, bool* taken) {
    const auto complete = dir.complete_.find(tempName);
    if (complete != dir.complete_.end()) {
        const int fd = complete->second;
        dir.complete_.erase(complete);
        if (dir.Link(fd, finalName, false)) {
            if (Sys().close(fd) == 0) {
                return true;
            }
            error = Reason("cannot close the file");
            Sys().unlinkat(dir.fd(), finalName.c_str(), 0);
            return false;
        }
        if (errno != EEXIST) {
            error = Reason("cannot link the file into place in the output folder " + dir.path());
            Sys().close(fd);
            return false;
        }
        if (!replace) {
            error = kKept;
            if (taken != nullptr) {
                *taken = true;
            }
            Sys().close(fd);  // never named: nothing stays
            return false;
        }
        // A file of that name is there: replaced by a rename, so that the
        // name never lacks a complete file.
        const bool named = dir.Materialise(fd, tempName, error);
        if (Sys().close(fd) != 0 && named) {
            error = Reason("cannot close the file");
            DiscardTemp(dir, tempName);
            return false;
        }
        if (!named) {
            return false;
        }
    }
    const auto made = dir.made_.find(tempName);
    struct stat st {};
    if (made == dir.made_.end() || Sys().fstatat(dir.fd(), tempName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(st, made->second)) {
        error = "the temporary file " + tempName + kReplaced + ": it does not take the record's name";
    } else if (!replace) {
        if (LinkIfFree(dir, tempName, finalName, error, taken)) {
            dir.made_.erase(made);
            return true;
        }
    } else if (Sys().renameat(dir.fd(), tempName.c_str(), dir.fd(), finalName.c_str()) != 0) {
        error = Reason("cannot rename the file into place in the output folder " + dir.path());
    } else {
        dir.made_.erase(made);
        return true;
    }
    Sys().unlinkat(dir.fd(), tempName.c_str(), 0);
    if (made != dir.made_.end()) {
        dir.made_.erase(made);
    }
    return false;
}

void DiscardTemp(const OutputDir& dir, const std::string& tempName) {
    const auto complete = dir.complete_.find(tempName);
    if (complete != dir.complete_.end()) {
        Sys().close(complete->second);
        dir.complete_.erase(complete);
        return;
    }
    const auto made = dir.made_.find(tempName);
    if (made != dir.made_.end()) {
        Sys().unlinkat(dir.fd(), tempName.c_str(), 0);
        dir.made_.erase(made);
    }
}

void OutputFile::Remove() {
    if (dir_ != nullptr) {
        if (!unnamed_) {
            Sys().unlinkat(dir_->fd(), tempName_.c_str(), 0);
        }
        dir_->made_.erase(tempName_);
        dir_ = nullptr;
        tempName_.clear();
    }
    unnamed_ = false;
}

void OutputFile::Discard() {
    DropGathered();
    failed_.clear();
    if (fd_ >= 0) {
        Sys().close(fd_);  // an unnamed file goes with it
        fd_ = -1;
    }
    Remove();
}

// ---------------------------------------------------------------------------
// A record's file kept between attempts.

bool OutputFile::Keep(unsigned long long length, std::string& error) {
    const bool flushed = failed_.empty() ? Flush(error) : (error = failed_, false);
    DropGathered();
    failed_.clear();
    bool ok = flushed;
    if (ok && fd_ < 0 && !Reopen(error)) {
        ok = false;
    }
    if (ok && length != end_ && Sys().ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        error = Reason("cannot set the file's length");
        ok = false;
    }
    // An unnamed file's bytes are its descriptor's: it takes its name first.
    if (ok && unnamed_ && !dir_->Materialise(fd_, tempName_, error)) {
        ok = false;
    }
    if (ok) {
        unnamed_ = false;
    }
    if (fd_ >= 0 && Sys().close(fd_) != 0 && ok) {
        error = Reason("cannot close the file");
        ok = false;
    }
    fd_ = -1;
    if (!ok) {
        Remove();
        return false;
    }
    // The name and what it is stay with the folder, for Continue.
    dir_ = nullptr;
    tempName_.clear();
    end_ = 0;
    return true;
}

bool OutputFile::Continue(const OutputDir& dir, const std::string& tempName, unsigned long long have,
                          std::string& error) {
    Discard();
    dir_ = &dir;
    tempName_ = tempName;
    unnamed_ = false;
    struct stat st {};
    if (!Reopen(error) || Sys().fstat(fd_, &st) != 0 || static_cast<unsigned long long>(st.st_size) != have) {
        if (error.empty()) {
            error = "the bytes kept of the record in " + tempName + " are not those kept: nothing more is written";
        }
        if (fd_ >= 0) {
            Sys().close(fd_);
            fd_ = -1;
        }
        Remove();
        return false;
    }
    end_ = have;
    return true;
}

}  // namespace tavrin::downloads::detail
