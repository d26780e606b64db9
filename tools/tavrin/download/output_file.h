// A record's file, written aside under a temporary name and renamed into
// place only once complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

namespace tavrin_tool::download {

// The output folder, held open so that every name is resolved inside it.
class OutputDir {
public:
    OutputDir() = default;
    ~OutputDir();
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;

    // Opens the folder, making it and its missing parents first, and removes
    // the temporary files (".tavrin-PID-INDEX.part") that processes no longer
    // alive left in it (a signal to PID finds no such process), never those
    // of another live process. Called once, before this process makes any
    // temporary file: what it finds under its own PID is left over by an
    // earlier process of the same PID. False with a reason that names the
    // folder.
    bool Open(const std::string& path, std::string& error);
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

private:
    friend class OutputFile;
    friend bool RenameInto(const OutputDir& dir, const std::string& tempName, const std::string& finalName,
                           std::string& error);

    int m_fd = -1;
    std::string m_path;
    // Device and inode of each temporary file made and not yet renamed or
    // removed: what is found under its name must be that file.
    mutable std::unordered_map<std::string, std::pair<dev_t, ino_t>> m_made;
};

// Flushes the folder's file system, so that what was written is on disk
// before any of it takes its final name.
bool SyncFiles(const OutputDir& dir, std::string& error);
// Renames a closed temporary file to its final name, once sure it is the
// file this run made; on failure removes it.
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
    bool IsCreated() const { return m_dir != nullptr; }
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
    // Opens the file again by its name, refusing whatever is there now unless
    // it is the very file that Create made (same device and inode): a file
    // put in its place, a hard link to a file elsewhere included, is never
    // written to nor cut.
    bool Reopen(std::string& error);
    void Remove();

    int m_fd = -1;
    const OutputDir* m_dir = nullptr;
    std::string m_tempName;
};

}  // namespace tavrin_tool::download
