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
    bool IsOpen() const { return m_fd >= 0; }
    bool WriteAt(unsigned long long offset, const char* data, std::size_t size, std::string& error);
    // Cuts the file to `length`, flushes it when `sync`, and renames it to
    // `finalName`; on failure the temporary file is removed.
    bool Commit(const std::string& finalName, unsigned long long length, bool sync, std::string& error);
    // Closes and removes the temporary file.
    void Discard();

private:
    int m_fd = -1;
    int m_dirFd = -1;
    std::string m_tempName;
};

}  // namespace tavrin_tool::download
