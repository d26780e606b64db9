/*
 * Writes each file under a temporary name in an output folder held open by descriptor, and renames
 * it once it is finished. An OutputFile goes through Create, any number of WriteAt and Suspend
 * calls, then Close, after which the caller owns the temporary name; SyncFiles and RenameInto
 * follow. A file that is destroyed before Close is removed from the folder.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrin_tool::download {

namespace {

// Reads errno, so it has to run before any other call that could change it.
std::string Reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

OutputDir::~OutputDir() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool OutputDir::Open(const std::string& path, std::string& error) {
    m_path = path.empty() ? "." : path;
    // An existing name is accepted here; if it is not a folder, O_DIRECTORY makes the open below
    // fail.
    if (::mkdir(m_path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = Reason("cannot create the output folder");
        return false;
    }
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        error = Reason("cannot open the output folder");
        return false;
    }
    return true;
}

OutputFile::~OutputFile() {
    Discard();
}

// The source is left with -1 in both descriptors, so its destructor neither closes nor removes the
// file.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_dirFd(std::exchange(other.m_dirFd, -1)),
      m_tempName(std::move(other.m_tempName)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // The file this object held until now is closed and removed, not kept.
        Discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_dirFd = std::exchange(other.m_dirFd, -1);
        m_tempName = std::move(other.m_tempName);
    }
    return *this;
}

bool OutputFile::Create(const OutputDir& dir, const std::string& tempName, std::string& error) {
    Discard();
    ::unlinkat(dir.fd(), tempName.c_str(), 0);
    // O_EXCL fails if the name is taken again after the unlink, so an existing file is never
    // opened here.
    const int fd = ::openat(dir.fd(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Reason("cannot create a file in the output folder");
        return false;
    }
    m_fd = fd;
    m_dirFd = dir.fd();
    m_tempName = tempName;
    return true;
}

bool OutputFile::WriteAt(unsigned long long offset, const char* data, std::size_t size, std::string& error) {
    if (m_fd < 0 && !Reopen(error)) {
        return false;
    }
    // pwrite may take only part: of 5000 bytes at offset 100, if 4096 are written, the next round
    // writes 904 at 4196.
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, data, size, static_cast<off_t>(offset));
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
    return true;
}

bool OutputFile::Reopen(std::string& error) {
    // Without O_CREAT or O_TRUNC, earlier bytes stay and a file that has vanished is an error.
    m_fd = ::openat(m_dirFd, m_tempName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) {
        error = Reason("cannot open a file in the output folder again");
        return false;
    }
    return true;
}

// Keeps the folder descriptor and the name, which Reopen and Discard need.
void OutputFile::Suspend() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool OutputFile::Close(unsigned long long length, std::string& error) {
    if (m_fd < 0 && !Reopen(error)) {
        ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
        m_dirFd = -1;
        m_tempName.clear();
        return false;
    }
    // Also lengthens a shorter file, filling it with zeros.
    bool ok = ::ftruncate(m_fd, static_cast<off_t>(length)) == 0;
    if (!ok) {
        error = Reason("cannot set the file's length");
    }
    // close can report a late write error, so it counts as failure; an earlier reason is kept.
    if (::close(m_fd) != 0 && ok) {
        ok = false;
        error = Reason("cannot close the file");
    }
    m_fd = -1;
    if (!ok) {
        ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
    }
    // Whatever the result, the object lets go of the name, so its destructor cannot remove a file
    // awaiting its rename.
    m_dirFd = -1;
    m_tempName.clear();
    return ok;
}

bool SyncFiles(const OutputDir& dir, std::string& error) {
    // One call covers all files written so far, as it flushes the whole file system.
    if (::syncfs(dir.fd()) != 0) {
        error = Reason("cannot flush the files to disk");
        return false;
    }
    return true;
}

bool RenameInto(const OutputDir& dir, const std::string& tempName, const std::string& finalName, std::string& error) {
    // Replaces a file already under the final name in one step.
    if (::renameat(dir.fd(), tempName.c_str(), dir.fd(), finalName.c_str()) != 0) {
        error = Reason("cannot rename the file into place");
        ::unlinkat(dir.fd(), tempName.c_str(), 0);
        return false;
    }
    return true;
}

void OutputFile::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // m_dirFd marks that a temporary file is owned, even a suspended one; a second call does
    // nothing.
    if (m_dirFd >= 0) {
        ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
        m_dirFd = -1;
        m_tempName.clear();
    }
}

}  // namespace tavrin_tool::download
