/*
 * Turns the steps of a record's output into calls of the application's callbacks. Create gives an
 * id in open_, writes go through that id, and Close moves the outcome to closed_ or lost_, now
 * keyed by record. Publish then commits or reports the failure, and the results wait in published_
 * until TakePublished. The callbacks are held by reference, so the SinkCalls must outlive this
 * object.
 */
#include "sink_destination.h"

#include <utility>

namespace tavrin::downloads::detail {

namespace {

const char* const kRefused = "the application's sink refused the record's bytes";

std::string Said(const std::string& error) {
    return error.empty() ? std::string(kRefused) : "the application's sink refused the record's bytes: " + error;
}

}  // namespace

Destination::FileId SinkDestination::Create(std::size_t record, std::string /*tempName*/) {
    const FileId id = nextId_++;
    Open& o = open_[id];
    o.record = record;
    // A record opened again leaves what it held before behind.
    Abandon(record);
    std::string error;
    if (calls_.open && !calls_.open(record, error)) {
        o.failure = Said(error);
    }
    // Set even when the sink refused the open, so a refused record still gets its abandon call.
    held_[record] = true;
    return id;
}

bool SinkDestination::WriteNow(FileId file, unsigned long long offset, const char* data, std::size_t size,
                               std::string& error) {
    const auto it = open_.find(file);
    if (it == open_.end()) {
        error = "the record's output was not made";
        return false;
    }
    // The first refusal sticks: later writes to this file fail with the same reason and no longer
    // reach the sink.
    if (!it->second.failure.empty()) {
        error = it->second.failure;
        return false;
    }
    std::string said;
    if (calls_.write && !calls_.write(it->second.record, offset, data, size, said)) {
        it->second.failure = Said(said);
        error = it->second.failure;
        return false;
    }
    return true;
}

void SinkDestination::Write(FileId file, unsigned long long offset, std::vector<char> bytes) {
    std::string error;
    // The error is dropped here because WriteNow keeps a refusal in the Open entry, where Failed
    // and Close find it.
    WriteNow(file, offset, bytes.data(), bytes.size(), error);
}

bool SinkDestination::Failed(FileId file, std::string& error) const {
    const auto it = open_.find(file);
    if (it == open_.end() || it->second.failure.empty()) {
        return false;
    }
    error = it->second.failure;
    return true;
}

// Calls nothing in the sink: it only records the length to commit or the reason there can be no
// commit.
void SinkDestination::Close(FileId file, std::size_t record, unsigned long long length, long long /*mtime*/) {
    const auto it = open_.find(file);
    if (it == open_.end()) {
        lost_[record] = "the record's output was not made";
    } else if (!it->second.failure.empty()) {
        lost_[record] = it->second.failure;
    } else {
        closed_[record] = length;
    }
    if (it != open_.end()) {
        open_.erase(it);
    }
}

void SinkDestination::Discard(FileId file) {
    const auto it = open_.find(file);
    if (it != open_.end()) {
        // Copied out first, as erasing the entry ends the life of what `it` points to.
        const std::size_t record = it->second.record;
        open_.erase(it);
        Abandon(record);
    }
}

void SinkDestination::Publish(std::vector<Publication> batch, bool /*sync*/, bool /*replace*/) {
    for (const Publication& p : batch) {
        Published r;
        r.record = p.record;
        r.ticket = p.ticket;
        const auto lost = lost_.find(p.record);
        const auto closed = closed_.find(p.record);
        if (lost != lost_.end()) {
            r.error = std::move(lost->second);
            lost_.erase(lost);
        } else if (closed == closed_.end()) {
            r.error = "the record's output was not made";
        } else {
            std::string said;
            const unsigned long long length = closed->second;
            // Taken out before the callback runs, so one Close leads to at most one commit.
            closed_.erase(closed);
            r.ok = !calls_.commit || calls_.commit(p.record, length, said);
            if (!r.ok) {
                r.error = said.empty() ? "the application's sink refused to commit the record"
                                       : "the application's sink refused to commit the record: " + said;
            }
        }
        // A record that failed on any path is abandoned; a committed one stays in held_, so a
        // later Withdraw or Create of it still calls abandon.
        if (!r.ok) {
            Abandon(p.record);
        }
        published_.push_back(std::move(r));
    }
}

void SinkDestination::Withdraw(std::size_t record, std::string /*tempName*/, std::string /*finalName*/) {
    closed_.erase(record);
    lost_.erase(record);
    Abandon(record);
}

std::vector<Destination::Published> SinkDestination::TakePublished() {
    std::vector<Published> taken;
    // The swap leaves published_ empty, so each result is handed out once.
    taken.swap(published_);
    return taken;
}

void SinkDestination::Abandon(std::size_t record) {
    const auto it = held_.find(record);
    if (it == held_.end()) {
        return;
    }
    // Erased before the callback, so a second Abandon without a new Create does nothing.
    held_.erase(it);
    if (calls_.abandon) {
        calls_.abandon(record);
    }
}

}  // namespace tavrin::downloads::detail
