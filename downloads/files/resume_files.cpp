/*
 * Carries a run's state and its partly received records over to the next run, working relative to
 * the folder's descriptor. WriteStateFile and ReadStateFile take the state text out and back.
 * SetAside and AdoptFile are the two halves of a partial record's trip: one moves it from its
 * temporary name to its resume name and reports its metadata, the other moves it back only while
 * that metadata still matches. Both use dir.made_, which maps a temporary name to the device and
 * inode behind it.
 */
#include "resume_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "file_names.h"
#include "system_calls.h"
#include "text/words.h"

namespace tavrin::downloads::detail {

namespace {

// The longest name common file systems take.
constexpr std::size_t kMaxName = 255;

// Reads errno as it stands, so it has to be called before any other system call, even the close
// that follows a failure.
std::string Reason(const std::string& what) {
    return what + ": " + SystemWords(errno);
}

FoundFile Found(const struct stat& st) {
    FoundFile f;
    f.exists = true;
    f.regular = S_ISREG(st.st_mode);
    f.links = static_cast<unsigned long long>(st.st_nlink);
    f.size = f.regular ? static_cast<unsigned long long>(st.st_size) : 0;
    f.seconds = static_cast<long long>(st.st_mtim.tv_sec);
    f.nanoseconds = static_cast<long>(st.st_mtim.tv_nsec);
    return f;
}

// A default FoundFile matches nothing, not even another default one, since both sides must exist
// and be plain files.
bool SameFound(const FoundFile& a, const FoundFile& b) {
    return a.exists && b.exists && a.regular && b.regular && a.links == b.links && a.size == b.size &&
           a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// Writes all of `text` at the file's start.
bool WriteAll(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // A write may be short: if 60 of 100 bytes go out, `at` becomes 60 and the next call sends
        // 40 at offset 60. Empty text makes no call and succeeds.
        const ssize_t n = Sys().pwrite(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FoundFile FindFile(const OutputDir& dir, const std::string& name) {
    struct stat st {};
    // Any failure here, not only a missing name, comes back as exists == false.
    if (Sys().fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    return Found(st);
}

std::string StateName(const std::string& stem) {
    return stem + "-state";
}

std::string ResumeName(const std::string& stem, const std::string& name) {
    const std::string lead = stem + "-resume-";
    static const std::string kTail = ".part";
    // With a stem of 20 characters the lead has 28, so a NAME of 222 still fits (28 + 222 + 5 =
    // 255) and one of 223 is hashed.
    if (lead.size() + name.size() + kTail.size() <= kMaxName) {
        return lead + name + kTail;
    }
    return lead + TextHash(name) + kTail;
}

bool ReadStateFile(const OutputDir& dir, const std::string& name, std::size_t most, std::string& text, bool& found,
                   std::string& why) {
    text.clear();
    found = false;
    // Not blocking, should a FIFO have the name; never through a link.
    const int fd = Sys().openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT) {
            return false;
        }
        found = true;
        // O_NOFOLLOW makes opening a symbolic link fail with ELOOP.
        why = errno == ELOOP ? std::string("it is a symbolic link") : Reason("it cannot be opened");
        return false;
    }
    found = true;
    struct stat st {};
    bool ok = Sys().fstat(fd, &st) == 0;
    // Checked on the descriptor rather than the name, so the file judged is the one read below.
    if (!ok || !S_ISREG(st.st_mode)) {
        why = ok ? "it is not a plain file" : Reason("it cannot be read");
        Sys().close(fd);
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > most) {
        why = "it is longer than " + std::to_string(most) + " bytes";
        Sys().close(fd);
        return false;
    }
    // Read to its end, but never more than `most` and one byte, whatever it
    // grows to meanwhile.
    text.resize(most + 1);
    // The extra byte shows growth: with `most` 1000, a file of exactly 1000 bytes ends at 1000
    // when pread gives 0, while a longer one fills all 1001 and is refused.
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = Sys().pread(fd, &text[at], text.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = Reason("it cannot be read");
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    Sys().close(fd);
    text.resize(at);
    if (ok && at > most) {
        why = "it is longer than " + std::to_string(most) + " bytes";
        ok = false;
    }
    if (!ok) {
        text.clear();
    }
    return ok;
}

bool WriteStateFile(const OutputDir& dir, const std::string& name, const std::string& tempName, const std::string& text,
                    bool sync, std::string& why) {
    // O_EXCL makes the open fail with EEXIST rather than write into something that already has the
    // temporary name.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = Sys().openat(dir.fd(), tempName.c_str(), kFlags, 0666);
    if (fd < 0 && errno == EEXIST) {
        Sys().unlinkat(dir.fd(), tempName.c_str(), 0);  // this process's own name: left over
        fd = Sys().openat(dir.fd(), tempName.c_str(), kFlags, 0666);
    }
    if (fd < 0) {
        why = Reason("cannot create a file in the output folder " + dir.path());
        return false;
    }
    bool ok = WriteAll(fd, text);
    if (!ok) {
        why = Reason("cannot write");
    }
    // syncfs flushes the whole file system that holds fd. It comes before the rename, so that the
    // old state is replaced only by one already flushed.
    if (ok && sync && Sys().syncfs(fd) != 0) {
        why = Reason("cannot flush it to disk");
        ok = false;
    }
    // Closed whether or not the writing went well; testing `ok` keeps an earlier failure's reason
    // from being overwritten.
    if (Sys().close(fd) != 0 && ok) {
        why = Reason("cannot close it");
        ok = false;
    }
    // The rename replaces what has the name (a link itself, never what it
    // points to), so that the name always holds a whole state.
    if (ok && Sys().renameat(dir.fd(), tempName.c_str(), dir.fd(), name.c_str()) != 0) {
        why = Reason("cannot rename it into place");
        ok = false;
    }
    if (!ok) {
        Sys().unlinkat(dir.fd(), tempName.c_str(), 0);
    }
    return ok;
}

bool AdoptFile(const OutputDir& dir, const std::string& name, const std::string& tempName, const FoundFile& want,
               std::string& why) {
    // The file itself, held open while it is looked at and renamed, so that
    // what takes the temporary name is known to be what was looked at.
    const int fd = Sys().openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        why = Reason("it cannot be opened");
        return false;
    }
    struct stat held {};
    struct stat named {};
    // A change of links, length or time since `want` was recorded stops here, before any name is
    // touched.
    bool ok = Sys().fstat(fd, &held) == 0 && SameFound(Found(held), want);
    if (!ok) {
        why = "it is not the file the state describes (its length, time or links differ)";
    }
    if (ok && Sys().fstatat(dir.fd(), tempName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
        Sys().unlinkat(dir.fd(), tempName.c_str(), 0);  // this process's own name: left over
    }
    if (ok && Sys().renameat(dir.fd(), name.c_str(), dir.fd(), tempName.c_str()) != 0) {
        why = Reason("it cannot be renamed");
        ok = false;
    }
    // The rename goes by name, not by descriptor, so the name could have come to mean another file
    // since the open; device and inode are compared with the held file's.
    if (ok && (Sys().fstatat(dir.fd(), tempName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
               named.st_dev != held.st_dev || named.st_ino != held.st_ino || !S_ISREG(named.st_mode))) {
        // Another file took its place in between: it is not written to.
        why = "it was replaced while it was taken up";
        ok = false;
    }
    Sys().close(fd);
    if (ok) {
        dir.made_[tempName] = {held.st_dev, held.st_ino};
    }
    return ok;
}

bool SetAside(const OutputDir& dir, const std::string& tempName, const std::string& name, FoundFile& got,
              std::string& why) {
    const auto made = dir.made_.find(tempName);
    struct stat st {};
    // Order matters: `made` is dereferenced and `st` read only once the earlier tests have shown
    // that both hold something.
    if (made == dir.made_.end() || Sys().fstatat(dir.fd(), tempName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_dev != made->second.first || st.st_ino != made->second.second) {
        why = "the temporary file " + tempName + " was replaced by another file in the output folder";
        return false;
    }
    if (Sys().renameat(dir.fd(), tempName.c_str(), dir.fd(), name.c_str()) != 0) {
        why = Reason("cannot rename the file in the output folder " + dir.path());
        return false;
    }
    // Forgotten only after the rename worked; if it fails, the entry stays with the temporary
    // name.
    dir.made_.erase(made);
    got = FindFile(dir, name);
    return true;
}

// The result is dropped, so a missing name passes silently. With flags 0, a folder is not removed.
void RemoveName(const OutputDir& dir, const std::string& name) {
    Sys().unlinkat(dir.fd(), name.c_str(), 0);
}

}  // namespace tavrin::downloads::detail
