/*
 * Turns the calls of the receiving thread into Jobs on a queue and runs them on one writing thread
 * in the order posted. A public call packs its arguments with MakeJob and hands them to Post; Work
 * takes what is queued and Do carries it out, keeping the open files, the names given and the
 * reasons for losses without a lock, since only that thread touches them. Failures and
 * publications go back under mutex_. QueuedFile stands before a Destination, joins small
 * neighbouring pieces into larger writes, and must end in Close or Keep for its file to stay.
 */
#include "file_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "system_calls.h"

namespace tavrin::downloads::detail {

// `records` fixes the size of named_, which is indexed by record without a bounds check, so a
// record passed later must be below it.
FileWriter::FileWriter(const OutputDir& dir, std::size_t records) : dir_(dir), named_(records, false) {
    // Signals are for the receiving thread, which decides what they mean.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits the signal mask of its creator, so the mask is filled before the
    // thread starts and put back after. Blocking inside Work instead would leave a moment in which
    // a signal could land there.
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { Work(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

FileWriter::~FileWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Work returns only when ending_ is set and the queue is empty, so jobs still queued here
        // are run before join returns.
        ending_ = true;
    }
    work_.notify_one();
    thread_.join();
}

// Runs on the calling thread and may block it. The charge uses capacities, not sizes, because that
// is the memory really held, and is stored in the job so that Work subtracts exactly what was
// added here.
void FileWriter::Post(Job job) {
    job.charge = sizeof(Job) + job.bytes.capacity() + job.tempName.capacity() + job.finalName.capacity();
    for (const Publication& p : job.batch) {
        job.charge += sizeof(Publication) + p.tempName.capacity() + p.finalName.capacity();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits only on this process's own writes to its disk.
    ++waiters_;
    // The test for zero lets a job larger than the whole bound in once the queue is drained;
    // without it such a job would wait forever. Otherwise the sum must fit: with 7.5 MiB queued, a
    // job charged 1 MiB waits until at most 7 MiB is left.
    idle_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + job.charge <= kMaxQueuedBytes; });
    --waiters_;
    queuedBytes_ += job.charge;
    jobs_.push_back(std::move(job));
    // A busy worker looks at jobs_ again under the lock before it sleeps, so it needs no signal;
    // only an idle one does.
    const bool wake = !busy_;
    lock.unlock();
    if (wake) {
        work_.notify_one();
    }
}

void FileWriter::Work() {
    std::deque<Job> taken;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;  // ending, and nothing is left
        }
        // Takes the whole queue in one swap, so the lock is not needed to fetch single jobs.
        // `taken` is empty at this point, which leaves jobs_ empty for new posts.
        taken.swap(jobs_);
        busy_ = true;
        // Do must run unlocked: Fail, Forget, Failed and DoPublish lock mutex_ themselves, and it
        // is not recursive.
        lock.unlock();
        for (Job& job : taken) {
            Do(job);
            const std::size_t charge = job.charge;
            job = Job();  // its memory goes before it is counted out
            lock.lock();
            queuedBytes_ -= charge;
            // Read under the lock, so no waiter is missed: one that comes later tests its
            // condition against the count already lowered.
            const bool waited = waiters_ > 0;
            lock.unlock();
            if (waited) {
                // Post and Drain wait on the same variable for different conditions, so waking
                // just one could pick the thread that cannot go on yet.
                idle_.notify_all();
            }
        }
        taken.clear();
        lock.lock();
        // Jobs posted meanwhile keep busy_ true, so Drain does not return between two rounds.
        busy_ = !jobs_.empty();
        if (!busy_) {
            idle_.notify_all();
        }
    }
}

void FileWriter::Do(Job& job) {
    std::string error;
    switch (job.kind) {
        case JobKind::kCreate: {
            // The entry stays even when Create fails. Later writes then stop at IsCreated, and
            // DoClose finds the reason through Failed.
            OutputFile& file = files_[job.file];
            if (!file.Create(dir_, job.tempName, error)) {
                Fail(job.file, error);
            }
            break;
        }
        case JobKind::kWrite: {
            const auto file = files_.find(job.file);
            if (file != files_.end() && file->second.IsCreated() &&
                !file->second.WriteNow(job.at, job.bytes.data(), job.bytes.size(), error)) {
                Fail(job.file, error);
            }
            break;
        }
        case JobKind::kSuspend: {
            const auto file = files_.find(job.file);
            if (file != files_.end()) {
                file->second.Suspend();
            }
            break;
        }
        case JobKind::kClose: DoClose(job); break;
        case JobKind::kDiscard:
            files_.erase(job.file);  // its destructor removes it
            Forget(job.file);
            break;
        case JobKind::kPublish: DoPublish(job); break;
        case JobKind::kWithdraw: DoWithdraw(job); break;
        case JobKind::kKeep: DoKeep(job); break;
        case JobKind::kContinue: DoContinue(job); break;
        case JobKind::kDropKept:
            // The old reason goes with the file, or a later Continue of this record would fail
            // because of it.
            lostKept_.erase(job.record);
            DiscardTemp(dir_, job.tempName);
            break;
    }
}

// The outcome is stored by record, not by file id, because the id ends here and Continue will hand
// out a new one. An earlier failed write counts as a failed Keep: the file would have a gap, so it
// is discarded.
void FileWriter::DoKeep(const Job& job) {
    std::string error;
    const auto file = files_.find(job.file);
    if (file == files_.end()) {
        lostKept_[job.record] = "the file was not made";
    } else if (Failed(job.file, error) || !file->second.Keep(job.at, error)) {
        lostKept_[job.record] = error;
        file->second.Discard();
    }
    if (file != files_.end()) {
        files_.erase(file);
    }
    Forget(job.file);
}

void FileWriter::DoContinue(const Job& job) {
    std::string error;
    const auto lost = lostKept_.find(job.record);
    if (lost != lostKept_.end()) {
        // Returns without an entry in files_, so writes already queued for this id find nothing
        // and are dropped. The reason is used up here and does not reach a further attempt.
        Fail(job.file, "the bytes kept of an earlier attempt were lost: " + lost->second);
        lostKept_.erase(lost);
        return;
    }
    OutputFile& file = files_[job.file];
    if (!file.Continue(dir_, job.tempName, job.at, error)) {
        Fail(job.file, error);
    }
}

// Moves a file's failure from its id to its record, where DoPublish looks for it. Failed leaves
// `error` empty when there is none, so the second branch means that Close itself failed and the
// third that earlier work did; Forget comes last because Failed still needs the entry.
void FileWriter::DoClose(const Job& job) {
    std::string error;
    const auto file = files_.find(job.file);
    if (file == files_.end()) {
        lost_[job.record] = "the file was not made";
    } else if (!Failed(job.file, error) && !file->second.Close(job.at, error, job.mtime)) {
        lost_[job.record] = error;
    } else if (!error.empty()) {
        lost_[job.record] = error;
        file->second.Discard();
    }
    if (file != files_.end()) {
        files_.erase(file);
    }
    Forget(job.file);
}

void FileWriter::DoPublish(const Job& job) {
    std::string syncError;
    // One flush serves the whole batch and comes before the first rename, so no final name points
    // to bytes not yet flushed. If it fails, nothing in the batch is renamed.
    const bool synced = !job.sync || SyncFiles(dir_, syncError);
    std::vector<Published> done;
    done.reserve(job.batch.size());
    for (const Publication& p : job.batch) {
        Published r;
        r.record = p.record;
        r.ticket = p.ticket;
        // The record's own loss is looked at before the flush error, as it is the more exact
        // reason, and is erased once reported.
        const auto lost = lost_.find(p.record);
        if (lost != lost_.end()) {
            r.error = std::move(lost->second);
            lost_.erase(lost);
        } else if (!synced) {
            r.error = syncError;
        } else if (RenameInto(dir_, p.tempName, p.finalName, r.error, job.replace, &r.taken)) {
            r.ok = true;
            named_[p.record] = true;
        }
        done.push_back(std::move(r));
    }
    // Results are added together after the renames, so the lock is not held during disk work and
    // TakePublished sees a batch whole or not at all.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : done) {
        published_.push_back(std::move(r));
    }
}

void FileWriter::DoWithdraw(const Job& job) {
    lost_.erase(job.record);
    // Only the writing thread knows whether the rename happened, as Publish may still be queued
    // when Withdraw is called; queue order makes named_ settled by now.
    if (named_[job.record]) {
        Sys().unlinkat(dir_.fd(), job.finalName.c_str(), 0);
        named_[job.record] = false;
    } else {
        DiscardTemp(dir_, job.tempName);
    }
}

void FileWriter::Fail(FileId file, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace does nothing when the id has an entry, so the first failure is kept and those that
    // follow from it do not hide it.
    failures_.emplace(file, error);
}

void FileWriter::Forget(FileId file) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.erase(file);
}

// Jobs that concern no open file carry id 0, which no file has, since nextId_ starts at 1.
FileWriter::Job FileWriter::MakeJob(JobKind kind, FileId file, std::size_t record) {
    Job job;
    job.kind = kind;
    job.file = file;
    job.record = record;
    return job;
}

// Returns the id before the file exists, so a failure shows only later, through Failed. nextId_
// has no lock: ids must be asked for from one thread.
FileWriter::FileId FileWriter::Create(std::size_t record, std::string tempName) {
    const FileId id = nextId_++;
    Job job = MakeJob(JobKind::kCreate, id, record);
    job.tempName = std::move(tempName);
    Post(std::move(job));
    return id;
}

void FileWriter::Write(FileId file, unsigned long long offset, std::vector<char> bytes) {
    Job job = MakeJob(JobKind::kWrite, file);
    job.at = offset;
    job.bytes = std::move(bytes);
    Post(std::move(job));
}

void FileWriter::Suspend(FileId file) {
    Post(MakeJob(JobKind::kSuspend, file));
}

void FileWriter::Close(FileId file, std::size_t record, unsigned long long length, long long mtime) {
    Job job = MakeJob(JobKind::kClose, file, record);
    job.at = length;
    job.mtime = mtime;
    Post(std::move(job));
}

void FileWriter::Discard(FileId file) {
    Post(MakeJob(JobKind::kDiscard, file));
}

void FileWriter::Keep(FileId file, std::size_t record, unsigned long long length) {
    Job job = MakeJob(JobKind::kKeep, file, record);
    job.at = length;
    Post(std::move(job));
}

FileWriter::FileId FileWriter::Continue(std::size_t record, std::string tempName, unsigned long long have) {
    const FileId id = nextId_++;
    Job job = MakeJob(JobKind::kContinue, id, record);
    job.tempName = std::move(tempName);
    job.at = have;
    Post(std::move(job));
    return id;
}

void FileWriter::DropKept(std::size_t record, const std::string& tempName) {
    Job job = MakeJob(JobKind::kDropKept, 0, record);
    job.tempName = tempName;
    Post(std::move(job));
}

void FileWriter::Publish(std::vector<Publication> batch, bool sync, bool replace) {
    Job job = MakeJob(JobKind::kPublish, 0);
    job.sync = sync;
    job.replace = replace;
    job.batch = std::move(batch);
    Post(std::move(job));
}

void FileWriter::Withdraw(std::size_t record, std::string tempName, std::string finalName) {
    Job job = MakeJob(JobKind::kWithdraw, 0, record);
    job.tempName = std::move(tempName);
    job.finalName = std::move(finalName);
    Post(std::move(job));
}

std::vector<FileWriter::Published> FileWriter::TakePublished() {
    std::vector<Published> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(published_);
    return taken;
}

bool FileWriter::Failed(FileId file, std::string& error) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto failure = failures_.find(file);
    if (failure == failures_.end()) {
        return false;
    }
    error = failure->second;
    return true;
}

void FileWriter::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiters_;
    // An empty queue is not enough: Work may have swapped the jobs out and still be running them,
    // which busy_ tells.
    idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    --waiters_;
}

// ---------------------------------------------------------------------------

QueuedFile::~QueuedFile() {
    Discard();
}

// The source loses its writer and its budget share, so its destructor neither discards the file
// now held here nor returns the share twice.
QueuedFile::QueuedFile(QueuedFile&& other) noexcept
    : writer_(std::exchange(other.writer_, nullptr)),
      id_(std::exchange(other.id_, 0)),
      record_(other.record_),
      open_(std::exchange(other.open_, false)),
      gathered_(std::move(other.gathered_)),
      gatheredAt_(other.gatheredAt_),
      budgeted_(std::exchange(other.budgeted_, false)) {
    std::vector<char>().swap(other.gathered_);
}

QueuedFile& QueuedFile::operator=(QueuedFile&& other) noexcept {
    if (this != &other) {
        // The file held until now is discarded, not closed; the self-assignment test keeps an
        // object from discarding its own.
        Discard();
        writer_ = std::exchange(other.writer_, nullptr);
        id_ = std::exchange(other.id_, 0);
        record_ = other.record_;
        open_ = std::exchange(other.open_, false);
        gathered_ = std::move(other.gathered_);
        gatheredAt_ = other.gatheredAt_;
        budgeted_ = std::exchange(other.budgeted_, false);
        std::vector<char>().swap(other.gathered_);
    }
    return *this;
}

void QueuedFile::Create(Destination& writer, std::size_t record, std::string tempName) {
    Discard();
    writer_ = &writer;
    record_ = record;
    id_ = writer.Create(record, std::move(tempName));
    open_ = true;
}

// True means that the piece was accepted, not that it is on disk: a queued write that fails is
// reported by a later call.
bool QueuedFile::WriteAt(unsigned long long offset, const char* data, std::size_t size, std::string& error,
                         unsigned long long coming) {
    if (writer_ == nullptr) {
        error = "the file was not made";
        return false;
    }
    if (writer_->Failed(id_, error)) {
        return false;
    }
    open_ = true;
    if (writer_->Immediate()) {
        return writer_->WriteNow(id_, offset, data, size, error);
    }
    // With 1000 bytes gathered from offset 4096, only a piece at 5096 follows; a gap, an overlap
    // or a step back starts a new gathering.
    const bool follows = !gathered_.empty() && offset == gatheredAt_ + gathered_.size();
    if (follows && gathered_.size() + size <= kGatherMax) {
        gathered_.insert(gathered_.end(), data, data + size);
        return true;
    }
    // What was gathered goes first, so writes are queued in the order received and gathered_ is
    // free for a new start offset.
    Hand();
    // A piece shorter than half a write is kept for the ones that follow
    // it, while the budget allows; a longer one goes as it is.
    if (size < kGatherMax / 2 && (budgeted_ || TakeGatherShare())) {
        budgeted_ = true;
        if (coming > size) {
            // The smaller value is chosen before the cast, so a large `coming` cannot be cut short
            // where size_t is narrower.
            gathered_.reserve(static_cast<std::size_t>(std::min<unsigned long long>(kGatherMax, coming)));
        }
        gatheredAt_ = offset;
        gathered_.insert(gathered_.end(), data, data + size);
        return true;
    }
    writer_->Write(id_, offset, std::vector<char>(data, data + size));
    return true;
}

// The swap gives the buffer itself to the job, without a copy. Callers make sure that writer_ is
// set.
void QueuedFile::Hand() {
    if (!gathered_.empty()) {
        std::vector<char> bytes;
        bytes.swap(gathered_);
        writer_->Write(id_, gatheredAt_, std::move(bytes));
    }
}

void QueuedFile::Release() {
    // Swapping with a temporary frees the buffer, where clear() would keep its capacity after the
    // share is given back.
    std::vector<char>().swap(gathered_);
    if (budgeted_) {
        ReturnGatherShare();
        budgeted_ = false;
    }
}

void QueuedFile::Flush() {
    if (writer_ != nullptr) {
        Hand();
        Release();
    }
}

void QueuedFile::Suspend() {
    // open_ keeps a second Suspend from posting another job; the next WriteAt sets it again.
    if (writer_ != nullptr && open_) {
        Hand();
        Release();
        writer_->Suspend(id_);
        open_ = false;
    }
}

void QueuedFile::Close(unsigned long long length, long long mtime) {
    if (writer_ != nullptr) {
        // Gathered bytes must be queued before the close, since a write after it finds no file.
        // Clearing writer_ then keeps the destructor from discarding the closed file.
        Hand();
        Release();
        writer_->Close(id_, record_, length, mtime);
        writer_ = nullptr;
        open_ = false;
    }
}

void QueuedFile::Keep(unsigned long long length) {
    if (writer_ != nullptr) {
        Hand();
        Release();
        writer_->Keep(id_, record_, length);
        writer_ = nullptr;
        open_ = false;
    }
}

void QueuedFile::Continue(Destination& writer, std::size_t record, std::string tempName, unsigned long long have) {
    Discard();
    writer_ = &writer;
    record_ = record;
    id_ = writer.Continue(record, std::move(tempName), have);
    open_ = true;
}

void QueuedFile::Discard() {
    // Gathered bytes are dropped, not handed over, as their file is about to be removed. With no
    // writer this posts nothing, so calling it again does no harm.
    Release();
    if (writer_ != nullptr) {
        writer_->Discard(id_);
        writer_ = nullptr;
        open_ = false;
    }
}

}  // namespace tavrin::downloads::detail
