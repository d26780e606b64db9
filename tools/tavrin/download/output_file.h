// A record's file, written aside under a temporary name and renamed into
// place only once complete.
#pragma once

#include <cstddef>
#include <string>

namespace tavrin_tool::download {

// The output folder, held open so that every name is resolved inside it.
class OutputDir {
public:
    OutputDir() = default;
    ~OutputDir();
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;

    // Opens (and creates, one level) the folder; false with a reason.
    bool Open(const std::string& path, std::string& error);
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// Flushes the folder's file system, so that what was written is on disk
// before any of it takes its final name.
bool SyncFiles(const OutputDir& dir, std::string& error);
// Renames a closed temporary file to its final name; on failure removes it.
bool RenameInto(const OutputDir& dir, const std::string& tempName, const std::string& finalName, std::string& error);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    // Creates the temporary file `tempName` (a stale one is replaced; links
    // are never followed).
    bool Create(const OutputDir& dir, const std::string& tempName, std::string& error);
    bool IsCreated() const { return m_dirFd >= 0; }
    // Writes at an offset, opening the file again if it was suspended.
    bool WriteAt(unsigned long long offset, const char* data, std::size_t size, std::string& error);
    // Gives back the file descriptor (the file stays, for more writes).
    void Suspend();
    bool HasDescriptor() const { return m_fd >= 0; }
    // Cuts the file to `length` and closes it, keeping it under its
    // temporary name, which the caller now owns (see RenameInto); on failure
    // the temporary file is removed.
    bool Close(unsigned long long length, std::string& error);
    // Closes and removes the temporary file.
    void Discard();

private:
    bool Reopen(std::string& error);

    int m_fd = -1;
    int m_dirFd = -1;
    std::string m_tempName;
};

}  // namespace tavrin_tool::download
