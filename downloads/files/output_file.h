// A record's file, written aside and given its final name only once
// complete: made without a name (O_TMPFILE) and linked into place where the
// file system allows it, else under a temporary name and renamed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrin::downloads::detail {

struct FoundFile;

// The temporary names' prefix of this process for `stem`: STEM-PID-.
std::string TempPrefix(const std::string& stem);

// The output folder, held open so that every name is resolved inside it.
class OutputDir {
public:
    OutputDir() = default;
    ~OutputDir();
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;

    // Opens the folder, making it and its missing parents first, and removes
    // the temporary files (STEM-PID-INDEX.part) that processes no longer
    // alive left in it (a signal to PID finds no such process), never those
    // of another live process. Called once, before this process makes any
    // temporary file of that stem: what it finds under its own PID is left
    // over by an earlier process of the same PID. False with a reason that
    // names the folder.
    bool Open(const std::string& path, const std::string& tempStem, std::string& error);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // True while files are made without a name here.
    bool MakesUnnamedFiles() const { return unnamed_; }

private:
    friend class OutputFile;
    friend bool RenameInto(const OutputDir& dir, const std::string& tempName, const std::string& finalName,
                           std::string& error, bool replace, bool* taken);
    friend void DiscardTemp(const OutputDir& dir, const std::string& tempName);
    friend bool AdoptFile(const OutputDir& dir, const std::string& name, const std::string& tempName,
                          const FoundFile& want, std::string& why);
    friend bool SetAside(const OutputDir& dir, const std::string& tempName, const std::string& name, FoundFile& got,
                         std::string& why);

    // Gives the unnamed file `fd` the name `name` in the folder (a stale
    // file of that name replaced when `replace`); false with errno set.
    bool Link(int fd, const std::string& name, bool replace) const;
    // Names the unnamed file `fd` `tempName` and records what it is.
    bool Materialise(int fd, const std::string& tempName, std::string& error) const;

    int fd_ = -1;
    std::string path_;
    // Files are made without a name (until this fails once).
    mutable bool unnamed_ = false;
    // Complete unnamed files, each waiting for its final name under the
    // temporary name it would have had; their count is kept under
    // maxUnnamed_, so that the descriptors they hold stay few.
    mutable std::unordered_map<std::string, int> complete_;
    std::size_t maxUnnamed_ = 0;
    // Device and inode of each temporary file made under its name and not
    // yet renamed or removed: what is found under its name must be that file.
    mutable std::unordered_map<std::string, std::pair<dev_t, ino_t>> made_;
};

// Flushes the folder's file system, so that what was written is on disk
// before any of it takes its final name.
bool SyncFiles(const OutputDir& dir, std::string& error);
// Gives a closed temporary file its final name: an unnamed one is linked to
// it (through a temporary name and a rename when a file of that name must
// be replaced); a named one is renamed once sure it is the file this run
// made. Unless `replace`, whatever has the name stays (a file, a link, a
// folder), and `taken` is then set. On failure the file is removed.
bool RenameInto(const OutputDir& dir, const std::string& tempName, const std::string& finalName, std::string& error,
                bool replace = true, bool* taken = nullptr);
// True when something has the name in the folder (a file, a link, a folder).
bool NameTaken(const OutputDir& dir, const std::string& name);
// Removes a closed temporary file that is not to take its final name.
void DiscardTemp(const OutputDir& dir, const std::string& tempName);

// The most bytes of one file gathered before they are written.
constexpr std::size_t kGatherMax = std::size_t{1} << 20;
// A file's share (kGatherMax) of the process's budget for gathered bytes,
// if any is left; each share taken is given back once.
bool TakeGatherShare();
void ReturnGatherShare();

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    // Creates the record's file: without a name where the file system allows
    // it, else as `tempName` (a stale one is replaced; links are never
    // followed).
    bool Create(const OutputDir& dir, const std::string& tempName, std::string& error);
    bool IsCreated() const { return dir_ != nullptr; }
    // Writes at an offset, opening the file again if it was suspended.
    // Contiguous pieces are gathered and written together, in writes of up
    // to 1 MiB (within a budget for the whole process): a failure to write
    // them shows at a later WriteAt or at Close.
    bool WriteAt(unsigned long long offset, const char* data, std::size_t size, std::string& error);
    // Writes at an offset at once, after what was gathered.
    bool WriteNow(unsigned long long offset, const char* data, std::size_t size, std::string& error);
    // Gives back the file descriptor (the file stays, for more writes): an
    // unnamed file takes its temporary name first.
    void Suspend();
    bool HasDescriptor() const { return fd_ >= 0; }
    // Gives the file the length `length` (cut or extended only when the
    // bytes written end elsewhere), and the time `mtime` (seconds since 1970;
    // kNoTime: the time it was written) as both its access and modification
    // times, and closes it, keeping it under its temporary name, which the
    // caller now owns (see RenameInto and DiscardTemp); an unnamed file keeps
    // its descriptor, held by the folder, until then. On failure the file is
    // removed.
    static constexpr long long kNoTime = -1;
    bool Close(unsigned long long length, std::string& error, long long mtime = kNoTime);
    // Closes and removes the temporary file.
    void Discard();
    // Closes the file at `length`, keeping what was written under its
    // temporary name (an unnamed file takes it first) for a later attempt to
    // go on from (Continue); the folder keeps what the file is. On failure
    // the file is removed.
    bool Keep(unsigned long long length, std::string& error);
    // Opens the file kept under `tempName` (Keep, or AdoptFile) to go on
    // writing after its `have` bytes: only the very file kept, of that
    // length, is taken.
    bool Continue(const OutputDir& dir, const std::string& tempName, unsigned long long have, std::string& error);

private:
    // Opens the file again by its name, refusing whatever is there now unless
    // it is the very file that Create made (same device and inode): a file
    // put in its place, a hard link to a file elsewhere included, is never
    // written to nor cut.
    bool Reopen(std::string& error);
    bool WriteOut(unsigned long long offset, const char* data, std::size_t size, std::string& error);
    // Writes what was gathered.
    bool Flush(std::string& error);
    void Gather(const char* data, std::size_t size);
    void DropGathered();
    void Remove();

    int fd_ = -1;
    const OutputDir* dir_ = nullptr;
    std::string tempName_;
    bool unnamed_ = false;        // made without a name, and still without one
    unsigned long long end_ = 0;  // where the bytes written end: the file's length
    std::vector<char> gathered_;  // bytes not yet written, from gatheredAt_ on
    unsigned long long gatheredAt_ = 0;
    bool budgeted_ = false;  // holds a share of the process's budget for gathered bytes
    std::string failed_;     // why gathered bytes could not be written, said at the next call
};

}  // namespace tavrin::downloads::detail
