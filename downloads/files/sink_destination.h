// The application's sink as a run's destination: each record's bytes go to
// its callbacks, on the thread that runs the download (the receiving one),
// one call at a time. Nothing is gathered, queued or named: a write is the
// sink's at once, a commit makes a record's bytes final, an abandon tells it
// to forget them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "destination.h"

namespace tavrin::downloads::detail {

// The sink's callbacks; an empty one accepts (and keeps nothing).
struct SinkCalls {
    std::function<bool(std::size_t record, std::string& error)> open;
    std::function<bool(std::size_t record, unsigned long long offset, const char* data, std::size_t size,
                       std::string& error)>
        write;
    std::function<bool(std::size_t record, unsigned long long length, std::string& error)> commit;
    std::function<void(std::size_t record)> abandon;
};

class SinkDestination final : public Destination {
public:
    explicit SinkDestination(const SinkCalls& calls) : calls_(calls) {}

    FileId Create(std::size_t record, std::string tempName) override;
    void Write(FileId file, unsigned long long offset, std::vector<char> bytes) override;
    void Suspend(FileId /*file*/) override {}
    // A sink's record has no file time: `mtime` is not the sink's.
    void Close(FileId file, std::size_t record, unsigned long long length, long long mtime = kNoTime) override;
    void Discard(FileId file) override;
    bool Failed(FileId file, std::string& error) const override;
    bool Immediate() const override { return true; }
    bool WriteNow(FileId file, unsigned long long offset, const char* data, std::size_t size,
                  std::string& error) override;
    // Nothing of a sink has a name to keep: `replace` is not the sink's.
    void Publish(std::vector<Publication> batch, bool sync, bool replace = true) override;
    void Withdraw(std::size_t record, std::string tempName, std::string finalName) override;
    std::vector<Published> TakePublished() override;
    void Drain() override {}

private:
    struct Open {
        std::size_t record = 0;
        std::string failure;  // why the sink refused it, once it did
    };
    void Abandon(std::size_t record);

    const SinkCalls& calls_;
    FileId nextId_ = 1;
    std::unordered_map<FileId, Open> open_;
    // Closed records waiting for their commit: their length, or why they
    // cannot be committed.
    std::unordered_map<std::size_t, unsigned long long> closed_;
    std::unordered_map<std::size_t, std::string> lost_;
    // Records the sink holds bytes of (opened and not abandoned since).
    std::unordered_map<std::size_t, bool> held_;
    std::vector<Published> published_;
};

}  // namespace tavrin::downloads::detail
