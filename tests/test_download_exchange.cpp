// One entry's exchange of the downloads library (exchange/entry_transfer.h)
// without a network: the answer is handed to it as the HTTP client hands it,
// and a destination that records its calls shows when each record's bytes
// go to the writer.
#include <gtest/gtest.h>

#include <TavrinURLServices.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "exchange/entry_transfer.h"
#include "exchange/run_state.h"
#include "files/destination.h"
#include "policy/settings.h"

namespace {

namespace d = tavrin::downloads::detail;
using Services = TavrinURLServices<std::string>;

// A folder-like destination (pieces are gathered before they come) that
// keeps, for each record, its writes and how much of the body had been fed
// when each came.
class RecordingDestination : public d::Destination {
public:
    struct Write {
        unsigned long long offset = 0;
        std::size_t size = 0;
        std::size_t fedBefore = 0;  // body bytes handed to the exchange before the call
    };
    std::size_t fed = 0;
    std::map<std::size_t, std::vector<Write>> writes;  // by record
    std::map<std::size_t, std::size_t> closedAt;       // record: body bytes fed before its close

    FileId Create(std::size_t record, std::string /*tempName*/) override {
        records_[next_] = record;
        return next_++;
    }
    void Write(FileId file, unsigned long long offset, std::vector<char> bytes) override {
        writes[records_.at(file)].push_back({offset, bytes.size(), fed});
    }
    void Suspend(FileId /*file*/) override {}
    void Close(FileId /*file*/, std::size_t record, unsigned long long /*length*/, long long /*mtime*/) override {
        closedAt[record] = fed;
    }
    void Discard(FileId /*file*/) override {}
    bool Failed(FileId /*file*/, std::string& /*error*/) const override { return false; }
    void Publish(std::vector<Publication> /*batch*/, bool /*sync*/, bool /*replace*/) override {}
    void Withdraw(std::size_t /*record*/, std::string /*tempName*/, std::string /*finalName*/) override {}
    std::vector<Published> TakePublished() override { return {}; }
    void Drain() override {}

private:
    FileId next_ = 1;
    std::map<FileId, std::size_t> records_;
};

// `count` touching records of `length` bytes each, from the content's start,
// merged into one entry as a round merges them (one range).
struct Group {
    std::vector<Services::DynamicURLOnObject> records;
    Services::MergedURLOnObjects entry;
    std::vector<std::size_t> members;
};

Group TouchingRecords(std::size_t count, std::size_t length) {
    Group g;
    g.records.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& r = g.records[i];
        r.url = "http://127.0.0.1:9/c";
        r.boid = "B";
        r.element = i;
        r.headers = {{"Range", "bytes=" + std::to_string(i * length) + "-" + std::to_string((i + 1) * length - 1)}};
    }
    Services::MergeOptions options = Services::RecommendedMergeOptions();
    options.coalesceRanges = true;
    std::vector<Services::MergedURLOnObjects> entries;
    EXPECT_GE(Services::MergeBatchAnswer(g.records, entries, options), 0);
    EXPECT_EQ(entries.size(), 1U);
    if (!entries.empty()) {
        g.entry = entries.front();
        for (const auto& o : g.entry.objects) {
            g.members.push_back(static_cast<std::size_t>(o.index));
        }
    }
    return g;
}

TEST(DownloadExchange, ARecordWhoseBytesAreAllInGoesToTheWriterBeforeTheAnswerEnds) {
    // More records in one single-part answer than the process lets gather
    // at once, each longer than a chunk: each must still go in one write,
    // as soon as its last byte is in, not all of them when the answer ends.
    const std::size_t count = 40;
    const std::size_t length = 50000;
    const std::size_t chunk = 16384;
    Group g = TouchingRecords(count, length);
    ASSERT_EQ(g.members.size(), count);
    ASSERT_EQ(g.entry.headers.size(), 1U);
    EXPECT_EQ(g.entry.headers.front().value, "bytes=0-" + std::to_string(count * length - 1));

    RecordingDestination destination;
    d::RunSettings settings;
    std::vector<std::string> names(count);
    d::TransferContext ctx{destination, settings, g.records, names, ".x-1-", {}, {}, {},     {},
                           {},          {},       {},        0,     0,       {}, {}, nullptr};
    ctx.records.resize(count);
    ctx.tickets.resize(count);
    ctx.versions[g.entry.url].records.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        ctx.versions[g.entry.url].records[i] = i;
    }

    const std::size_t total = count * length;
    const std::string body(total, 'x');
    d::EntryTransfer transfer(ctx, g.entry, g.members);
    (void)transfer.Request();
    transfer.OnResponse(206);
    transfer.OnHeader("Content-Range", "bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total));
    transfer.OnHeader("Content-Length", std::to_string(total));
    transfer.OnHeader("ETag", "\"v1\"");
    for (std::size_t at = 0; at < total; at += chunk) {
        destination.fed = at;
        const std::size_t n = std::min(chunk, total - at);
        ASSERT_TRUE(transfer.OnBody(body.data() + at, n)) << "at " << at;
    }
    destination.fed = total;
    d::HttpOutcome outcome;
    outcome.status = 206;
    transfer.OnDone(outcome);

    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const auto& w = destination.writes[i];
        ASSERT_EQ(w.size(), 1U) << "its bytes in one write";
        EXPECT_EQ(w[0].offset, 0U);
        EXPECT_EQ(w[0].size, length);
        // Handed on with the chunk that holds its last byte.
        EXPECT_EQ(w[0].fedBefore, ((i + 1) * length - 1) / chunk * chunk) << "not written as its last byte came";
        // Closed (named) only once the answer's end is checked.
        EXPECT_EQ(destination.closedAt[i], total);
    }
}

}  // namespace
