// Splitting range answers: a 1,000-part multipart body with parts of 100 B
// and of 1,000 B (parts per second should not depend on the part size, since
// part data is skipped by length and never searched), the same fed in chunks,
// a whole 200 body streamed past, and merging under server limits.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "workload.h"

namespace {

using Narrow = TavrinURLServices<std::string>;

// Both the body builder and every parts rate in this file use this number, so the counters stay
// right only while one answer holds exactly this many parts.
constexpr int kParts = 1000;
// The same text goes into the delimiter lines and into the content type. A multipart reader learns
// its delimiter from the content type, so the two must agree or no part would be found.
constexpr const char* kBoundary = "00000000001";

// The pieces depend on each other: entry.objects refers to records by position, and body must hold
// the bytes that the records' ranges ask for.
struct Answer {
    std::vector<Narrow::DynamicURLOnObject> records;
    Narrow::MergedURLOnObjects entry;
    Narrow::RangeAnswer answer;
    std::string body;
};

// kParts objects of partSize bytes each, 10 bytes apart, answered by one part
// each, in the style of a server that begins the body with CRLF.
Answer MultipartAnswer(std::size_t partSize) {
    Answer a;
    // With parts of 100 B the stride is 110, so the ranges are 0-99, 110-209, 220-319 and so on,
    // out of a total of 110000. The gap keeps neighbouring ranges from touching.
    const std::size_t stride = partSize + 10;
    const std::string total = std::to_string(stride * kParts);
    for (int i = 0; i < kParts; ++i) {
        const std::size_t first = static_cast<std::size_t>(i) * stride;
        // HTTP byte ranges include their last byte, hence the minus one: 100 bytes from 110 are
        // written as 110-209.
        const std::string range = std::to_string(first) + "-" + std::to_string(first + partSize - 1);
        Narrow::DynamicURLOnObject r;
        r.url = "https://cdn.example/blob";
        r.headers.push_back({"Range", "bytes=" + range});
        a.records.push_back(r);
        // The object carries no element number, only the index of its record in a.records.
        a.entry.objects.push_back({std::nullopt, static_cast<unsigned long long>(i)});
        // The CRLF before the dashes belongs to the delimiter, not to the data of the part before
        // it, so it must not count towards that part's length.
        a.body += std::string("\r\n--") + kBoundary +
                  "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + range + "/" + total +
                  "\r\n\r\n";
        // The data must be exactly partSize bytes to agree with Content-Range. The fill letter
        // changes from part to part and repeats after 26.
        a.body.append(partSize, static_cast<char>('a' + i % 26));
    }
    // The two dashes after the boundary mark the end of the multipart body.
    a.body += std::string("\r\n--") + kBoundary + "--\r\n";
    a.answer.status = 206;
    a.answer.contentType = std::string("multipart/byteranges; boundary=") + kBoundary;
    return a;
}

void BM_SplitRangeAnswer_Multipart(benchmark::State& state) {
    const Answer a = MultipartAnswer(static_cast<std::size_t>(state.range(0)));
    std::vector<Narrow::ObjectSlice> slices;
    // One untimed split shows that the input is usable before anything is measured. SkipWithError
    // does not leave the function, so the return is needed as well.
    if (Narrow::SplitRangeAnswer(a.entry, a.records, a.answer, a.body.data(), a.body.size(), slices) != tavrin::kOk) {
        state.SkipWithError("the answer did not split");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Narrow::SplitRangeAnswer(a.entry, a.records, a.answer, a.body.data(), a.body.size(), slices));
        // Passing the data pointer too keeps the slices themselves, not just the status, visible
        // to the optimizer as used.
        benchmark::DoNotOptimize(slices.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kParts);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.body.size()));
    // kIsRate divides the total by the elapsed time, which makes the figures for both part sizes
    // directly comparable.
    state.counters["parts_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kParts, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitRangeAnswer_Multipart)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RangeAnswerSplitter_Chunked(benchmark::State& state) {
    const Answer a = MultipartAnswer(static_cast<std::size_t>(state.range(0)));
    // Chunks are cut without regard to part borders. With 100 B parts the body is roughly 200 KB,
    // so about a dozen chunks carry a thousand parts.
    constexpr std::size_t kChunk = std::size_t{16} * 1024;
    std::vector<Narrow::ObjectBytes> pieces;
    std::vector<Narrow::ObjectSlice> slices;
    std::uint64_t handedOut = 0;
    for (auto _ : state) {
        // Each iteration takes a new splitter through the whole sequence: Begin once, Feed for
        // each chunk in body order, then Finish.
        Narrow::RangeAnswerSplitter splitter;
        static_cast<void>(splitter.Begin(a.entry, a.records, a.answer));
        for (std::size_t at = 0; at < a.body.size(); at += kChunk) {
            // Clearing keeps the vector's capacity, so later chunks can reuse it, and the sum
            // below counts only the pieces of this chunk.
            pieces.clear();
            static_cast<void>(splitter.Feed(a.body.data() + at, std::min(kChunk, a.body.size() - at), pieces));
            for (const auto& p : pieces) {
                handedOut += p.size;
            }
        }
        benchmark::DoNotOptimize(splitter.Finish(slices));
    }
    benchmark::DoNotOptimize(handedOut);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kParts);
    state.counters["parts_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kParts, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RangeAnswerSplitter_Chunked)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A 200 with the whole content (64 MiB here) streamed in 64 KiB chunks: the
// allocations of one answer do not grow with its size.
void BM_RangeAnswerSplitter_WholeBody(benchmark::State& state) {
    // The argument is in MiB: 16 shifted left by 20 is 16,777,216 bytes.
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    // One buffer stands for the whole body. Both sizes are multiples of 64 KiB, so 16 MiB is
    // exactly 256 feeds and no short last chunk is needed.
    const std::string chunk(std::size_t{64} * 1024, 'x');
    Narrow::DynamicURLOnObject record;
    record.url = "https://cdn.example/blob";
    // The wanted range leaves out the first 1000 bytes and the last 999, so the body starts before
    // it and runs on past it.
    record.headers.push_back({"Range", "bytes=1000-" + std::to_string(size - 1000)});
    const std::vector<Narrow::DynamicURLOnObject> records{record};
    Narrow::MergedURLOnObjects entry;
    entry.objects.push_back({std::nullopt, 0});
    Narrow::RangeAnswer answer;
    answer.status = 200;
    std::vector<Narrow::ObjectBytes> pieces;
    std::vector<Narrow::ObjectSlice> slices;
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        // Counting starts before the splitter is built, so its own allocations are included.
        const std::uint64_t before = alloc_counter::Count();
        Narrow::RangeAnswerSplitter splitter;
        static_cast<void>(splitter.Begin(entry, records, answer));
        for (std::size_t at = 0; at < size; at += chunk.size()) {
            pieces.clear();
            static_cast<void>(splitter.Feed(chunk.data(), chunk.size(), pieces));
        }
        benchmark::DoNotOptimize(splitter.Finish(slices));
        // This overwrites rather than adds, so the counter reports the last iteration alone.
        allocs = alloc_counter::Count() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["allocs_per_answer"] = static_cast<double>(allocs);
}
BENCHMARK(BM_RangeAnswerSplitter_WholeBody)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// Merging 100,000 records of 1,000 URLs under limits every server serves.
void BM_Merge_WithServerLimits(benchmark::State& state) {
    const auto records = workload::BatchRecords(100000, 1000);
    Narrow::MergeOptions options;
    options.maxRanges = 200;
    options.maxRangeValueLength = 4000;
    options.coalesceRanges = state.range(0) != 0;
    options.coalesceGap = 79;
    for (auto _ : state) {
        // Declared inside the loop so that every iteration starts from an empty vector and pays
        // for building and freeing its result.
        std::vector<Narrow::MergedURLOnObjects> merged;
        benchmark::DoNotOptimize(Narrow::MergeBatchAnswer(records, merged, options));
        benchmark::DoNotOptimize(merged.data());
    }
    // Must match the number of records asked of BatchRecords above.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_Merge_WithServerLimits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
