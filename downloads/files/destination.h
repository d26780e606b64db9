// Where a run's records' bytes go: the one seam between the exchange and
// what keeps the bytes. The output folder (FileWriter: files made, written
// and named on a thread of its own) is one kind; the application's sink
// (SinkDestination: its callbacks on the calling thread) another. The
// exchange makes, writes, closes and discards a record's output through
// QueuedFile; the run publishes the closed ones (their final names, or the
// sink's commit) and withdraws those it gives up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::downloads::detail {

class Destination {
public:
    using FileId = std::uint64_t;
    // A close without a time of its own (OutputFile::kNoTime).
    static constexpr long long kNoTime = -1;

    virtual ~Destination() = default;

    // Makes record `record`'s output (`tempName`: the name a file has while
    // it is written); a failure is said by Failed and by its Published.
    virtual FileId Create(std::size_t record, std::string tempName) = 0;
    // Writes `bytes` at `offset` of the record's bytes.
    virtual void Write(FileId file, unsigned long long offset, std::vector<char> bytes) = 0;
    // The output's descriptor, if any, may go (more writes may follow).
    virtual void Suspend(FileId file) = 0;
    // Every byte is in: the output is `length` long, of the time `mtime`
    // (kNoTime: none given), and waits for Publish. The id is not used again.
    virtual void Close(FileId file, std::size_t record, unsigned long long length, long long mtime = kNoTime) = 0;
    // The output goes, unpublished. The id is not used again.
    virtual void Discard(FileId file) = 0;
    // True, with the reason, once the output's work has failed.
    virtual bool Failed(FileId file, std::string& error) const = 0;

    // True when writes are done at once on the calling thread (WriteNow),
    // with nothing to gather first.
    virtual bool Immediate() const { return false; }
    // Writes at once; false with the reason (for an Immediate destination).
    virtual bool WriteNow(FileId file, unsigned long long offset, const char* data, std::size_t size,
                          std::string& error) {
        (void)file, (void)offset, (void)data, (void)size;
        error = "the destination takes no immediate write";
        return false;
    }

    struct Publication {
        std::size_t record = 0;
        std::uint32_t ticket = 0;  // given back in its Published
        std::string tempName;
        std::string finalName;
    };
    // Makes closed outputs final (their names given, or committed), after
    // one flush of the file system when `sync`; unless `replace`, never over
    // what has the name.
    virtual void Publish(std::vector<Publication> batch, bool sync, bool replace = true) = 0;
    // The record's output is not to stay: the one made final is removed,
    // else the one waiting for Publish.
    virtual void Withdraw(std::size_t record, std::string tempName, std::string finalName) = 0;

    struct Published {
        std::size_t record = 0;
        std::uint32_t ticket = 0;
        bool ok = false;
        bool taken = false;  // not replace, and something had the name: it stays
        std::string error;   // why not, when not ok
    };
    // What was published since the last call, in order.
    virtual std::vector<Published> TakePublished() = 0;
    // Waits until everything asked so far is done.
    virtual void Drain() = 0;

    // A record's first bytes kept between its attempts, for the next to go
    // on from (the folder's files; the application's sink keeps none, and a
    // record of it is abandoned and asked for again whole). The exchange
    // keeps an output only where KeepsBytes says so.
    virtual bool KeepsBytes() const { return false; }
    // Every byte so far is in and the output is `length` long: it is kept
    // for a later attempt of the record. The id is not used again.
    virtual void Keep(FileId file, std::size_t record, unsigned long long length) {
        (void)record, (void)length;
        Discard(file);
    }
    // Goes on with the record's kept output after its `have` bytes.
    virtual FileId Continue(std::size_t record, std::string tempName, unsigned long long have) {
        (void)have;
        return Create(record, std::move(tempName));
    }
    // The record's kept output is not to be gone on from: it goes.
    virtual void DropKept(std::size_t /*record*/, const std::string& /*tempName*/) {}
};

}  // namespace tavrin::downloads::detail
