// The run's file work on a thread of its own: files are made, written,
// closed, flushed and given their final names there, in the order asked,
// while the thread that receives goes on receiving. What waits to be
// written is bounded (kMaxQueuedBytes): past it, the receiving thread waits.
//
// Failures come back two ways: a file's first failure is seen by the next
// write to it (Failed), and every name given (Publish) comes back as one
// Published, in order, with the reason when it failed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "destination.h"
#include "output_file.h"

namespace tavrin::downloads::detail {

class FileWriter final : public Destination {
public:
    // Memory of the work handed over and not yet done, at most (one write
    // may go past): the bytes to write and what each job holds besides.
    static constexpr std::size_t kMaxQueuedBytes = std::size_t{8} << 20;

    // `records`: the run's record count (records are 0 to records - 1).
    FileWriter(const OutputDir& dir, std::size_t records);
    // Does what was asked, then ends the thread.
    ~FileWriter() override;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Makes record `record`'s file (see OutputFile::Create); a failure is
    // said by Failed and by the record's Published.
    FileId Create(std::size_t record, std::string tempName) override;
    // Writes `bytes` at `offset`; waits while the bytes queued are over the bound.
    void Write(FileId file, unsigned long long offset, std::vector<char> bytes) override;
    void Suspend(FileId file) override;
    // Closes the file at `length`, with the time `mtime` (see
    // OutputFile::Close): it waits under its temporary name for Publish. The
    // id is not used again.
    void Close(FileId file, std::size_t record, unsigned long long length, long long mtime = kNoTime) override;
    // Closes and removes the file. The id is not used again.
    void Discard(FileId file) override;
    bool KeepsBytes() const override { return true; }
    // Closes the file at `length`, kept under its temporary name for a
    // later attempt of the record (see OutputFile::Keep). The id is not used
    // again.
    void Keep(FileId file, std::size_t record, unsigned long long length) override;
    // Goes on with the record's file kept under `tempName` after its `have`
    // bytes (see OutputFile::Continue); a failure, a failed Keep's among
    // them, is said by Failed.
    FileId Continue(std::size_t record, std::string tempName, unsigned long long have) override;
    // The record's kept file is not to be continued: it goes.
    void DropKept(std::size_t record, const std::string& tempName) override;
    // Gives closed files their final names, after one flush of the file
    // system when `sync`; unless `replace`, never over what has the name.
    void Publish(std::vector<Publication> batch, bool sync, bool replace = true) override;
    // The record's file is not to keep its name: the one it was given is
    // removed, else the file waiting under its temporary name.
    void Withdraw(std::size_t record, std::string tempName, std::string finalName) override;
    // What was published since the last call, in order.
    std::vector<Published> TakePublished() override;
    // True, with the reason, once the file's work has failed.
    bool Failed(FileId file, std::string& error) const override;
    // Waits until everything asked so far is done.
    void Drain() override;

private:
    enum class JobKind : std::uint8_t {
        kCreate,
        kWrite,
        kSuspend,
        kClose,
        kDiscard,
        kPublish,
        kWithdraw,
        kKeep,
        kContinue,
        kDropKept
    };
    struct Job {
        JobKind kind = JobKind::kCreate;
        FileId file = 0;
        std::size_t record = 0;
        unsigned long long at = 0;              // offset of a write, length of a close
        long long mtime = OutputFile::kNoTime;  // a close's: the file's time
        bool sync = false;
        bool replace = true;     // a publication's: over what has the name
        std::size_t charge = 0;  // its memory, counted in queuedBytes_
        std::vector<char> bytes;
        std::string tempName;
        std::string finalName;
        std::vector<Publication> batch;
    };

    static Job MakeJob(JobKind kind, FileId file, std::size_t record = 0);
    void Post(Job job);
    void Work();
    void Do(Job& job);
    void DoClose(const Job& job);
    void DoPublish(const Job& job);
    void DoWithdraw(const Job& job);
    void DoKeep(const Job& job);
    void DoContinue(const Job& job);
    void Fail(FileId file, const std::string& error);
    void Forget(FileId file);

    const OutputDir& dir_;

    // Shared between the two threads, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable work_;  // a job, or the end
    std::condition_variable idle_;  // room in the queue, or nothing left to do
    std::deque<Job> jobs_;
    std::size_t queuedBytes_ = 0;
    bool busy_ = false;
    bool ending_ = false;
    unsigned waiters_ = 0;  // threads waiting on idle_
    std::vector<Published> published_;
    std::unordered_map<FileId, std::string> failures_;

    FileId nextId_ = 1;  // the calling thread's

    // The writing thread's.
    std::unordered_map<FileId, OutputFile> files_;
    std::vector<bool> named_;                                // of each record: linked to its final name
    std::unordered_map<std::size_t, std::string> lost_;      // records whose closed file cannot be named, and why
    std::unordered_map<std::size_t, std::string> lostKept_;  // records whose kept file could not be kept, and why

    std::thread thread_;
};

// A record's output as the receiving thread sees it: for the folder,
// contiguous pieces are gathered into writes of up to 1 MiB and handed to
// the writer; an immediate destination (the application's sink) takes each
// piece as it comes.
class QueuedFile {
public:
    QueuedFile() = default;
    ~QueuedFile();
    QueuedFile(const QueuedFile&) = delete;
    QueuedFile& operator=(const QueuedFile&) = delete;
    QueuedFile(QueuedFile&& other) noexcept;
    QueuedFile& operator=(QueuedFile&& other) noexcept;

    void Create(Destination& writer, std::size_t record, std::string tempName);
    bool IsCreated() const { return writer_ != nullptr; }
    // False, with the reason, once the writer failed at this file.
    // `coming`: the bytes expected from `offset` on without a gap, this
    // piece's among them (0: not known), so that what is gathered is
    // allocated once.
    bool WriteAt(unsigned long long offset, const char* data, std::size_t size, std::string& error,
                 unsigned long long coming = 0);
    void Suspend();
    // Hands what is gathered to the writer now and gives back its share of
    // the budget: the record's bytes are all in, only its close is to come.
    void Flush();
    bool HasDescriptor() const { return open_; }
    // Closes the file at `length`, with the time `mtime` (see OutputFile::Close).
    void Close(unsigned long long length, long long mtime = OutputFile::kNoTime);
    void Discard();
    // Closes the file at `length`, kept for a later attempt (FileWriter::Keep).
    void Keep(unsigned long long length);
    // Takes up the record's file kept under `tempName` after its `have`
    // bytes, for more writes (FileWriter::Continue).
    void Continue(Destination& writer, std::size_t record, std::string tempName, unsigned long long have);

private:
    void Hand();
    void Release();

    Destination* writer_ = nullptr;
    Destination::FileId id_ = 0;
    std::size_t record_ = 0;
    bool open_ = false;
    std::vector<char> gathered_;
    unsigned long long gatheredAt_ = 0;
    bool budgeted_ = false;  // holds a share of the process's budget for gathered bytes
};

}  // namespace tavrin::downloads::detail
