// Access keys against Boost.URL, and merging batch records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "alloc_counter.h"
#include "frozen_merge.h"
#include "peers.h"
#include "workload.h"

namespace {

using Narrow = TavrinURLServices<std::string>;
using Unicode = TavrinURLServices<OskUnicodeString>;

// Every iteration works through the whole list, and the per-key figures divide by this number, so
// URLs() has to hold exactly as many.
constexpr int kURLs = 100000;

// Built once and shared, so that the library and Boost.URL make their keys from the very same
// texts and the building is never timed.
const std::vector<std::string>& URLs() {
    static const std::vector<std::string> urls = workload::AccessURLs(kURLs);
    return urls;
}

void BM_AccessKey_Library(benchmark::State& state) {
    const auto& urls = URLs();
    {
        // One key string takes the result for all URLs, so room it has already gained can be used
        // again and the count per key may fall well below one. It is made before the counter is
        // read.
        std::string key;
        const std::uint64_t before = alloc_counter::Count();
        for (const auto& url : urls) {
            static_cast<void>(Narrow::GetAccessKeyFromURL(url, key));
        }
        // Divided as double: 3 allocations over the 100,000 URLs would show as 0.00003, where
        // integers would give 0.
        state.counters["allocs_per_key"] = static_cast<double>(alloc_counter::Count() - before) / kURLs;
    }
    // Kept outside the loop, as in the count above, so the time too is that of a caller who reuses
    // the string.
    std::string key;
    for (auto _ : state) {
        for (const auto& url : urls) {
            benchmark::DoNotOptimize(Narrow::GetAccessKeyFromURL(url, key));
        }
    }
    // Counts keys, not passes over the list, so items_per_second reads as keys a second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kURLs);
}
BENCHMARK(BM_AccessKey_Library)->Unit(benchmark::kMillisecond);

void BM_AccessKey_LibraryUnicode(benchmark::State& state) {
    // The list is converted before the loop, so the time holds only the making of keys and not the
    // widening of the URLs.
    std::vector<OskUnicodeString> urls;
    for (const auto& u : URLs()) {
        urls.emplace_back(u.c_str());
    }
    OskUnicodeString key;
    for (auto _ : state) {
        for (const auto& url : urls) {
            benchmark::DoNotOptimize(Unicode::GetAccessKeyFromURL(url, key));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kURLs);
}
BENCHMARK(BM_AccessKey_LibraryUnicode)->Unit(benchmark::kMillisecond);

#if defined(TAVRIN_HAVE_BOOST_URL)
void BM_AccessKey_BoostURL(benchmark::State& state) {
    const auto& urls = URLs();
    for (const auto& url : urls) {
        // New strings for each URL, so that a failed call cannot leave the previous URL's key to
        // be compared.
        std::string ours;
        std::string theirs;
        static_cast<void>(Narrow::GetAccessKeyFromURL(url, ours));
        // A URL that Boost.URL cannot turn into a key counts as a difference too, so one such URL
        // in the workload stops the whole benchmark. The call comes first because it fills theirs.
        if (!peers::KeyWithBoostURL(url, theirs) || ours != theirs) {
            state.SkipWithError(("Boost.URL's key differs for " + url).c_str());
            return;
        }
    }
    {
        // Counted the same way as for the library, with one reused key, so that the two
        // allocs_per_key figures can be set side by side.
        std::string key;
        const std::uint64_t before = alloc_counter::Count();
        for (const auto& url : urls) {
            peers::KeyWithBoostURL(url, key);
        }
        state.counters["allocs_per_key"] = static_cast<double>(alloc_counter::Count() - before) / kURLs;
    }
    std::string key;
    for (auto _ : state) {
        for (const auto& url : urls) {
            benchmark::DoNotOptimize(peers::KeyWithBoostURL(url, key));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kURLs);
}
BENCHMARK(BM_AccessKey_BoostURL)->Unit(benchmark::kMillisecond);

// The query alone as Boost.URL reads it, nothing made of it: the floor under
// any key made with it.
void BM_AccessKey_BoostURLQueryRead(benchmark::State& state) {
    const auto& urls = URLs();
    for (auto _ : state) {
        // Starts from zero in each iteration, as ReadQueryWithBoostURL only adds to it. Handing
        // the sum to DoNotOptimize keeps the visits to the pairs from being dropped as unused.
        std::size_t bytes = 0;
        for (const auto& url : urls) {
            benchmark::DoNotOptimize(peers::ReadQueryWithBoostURL(url, bytes));
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kURLs);
}
BENCHMARK(BM_AccessKey_BoostURLQueryRead)->Unit(benchmark::kMillisecond);
#endif

constexpr int kRecords = 100000;
// Spread evenly, 100,000 records over 1,000 URLs come to 100 records a URL.
constexpr int kMergeURLs = 1000;

void BM_Merge_Library(benchmark::State& state) {
    const auto records = workload::BatchRecords(kRecords, kMergeURLs);
    // Goes to the overload that takes maxRangeSize; the registration below runs it with 0 and with
    // 1,048,576.
    const unsigned long long cap = static_cast<unsigned long long>(state.range(0));
    for (auto _ : state) {
        // A new result vector each iteration, so building and freeing the merged entries is timed
        // while the input records are only read.
        std::vector<Narrow::MergedURLOnObjects> merged;
        benchmark::DoNotOptimize(Narrow::MergeBatchAnswer(records, merged, cap));
        benchmark::DoNotOptimize(merged.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_Merge_Library)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The merging code before its speed work, on the same records: the
// reference of the records-per-second ratio. It must give the same output.
void BM_Merge_Frozen(benchmark::State& state) {
    const auto records = workload::BatchRecords(kRecords, kMergeURLs);
    const unsigned long long cap = static_cast<unsigned long long>(state.range(0));
    {
        std::vector<Narrow::MergedURLOnObjects> ours;
        std::vector<Narrow::MergedURLOnObjects> theirs;
        const long a = Narrow::MergeBatchAnswer(records, ours, cap);
        const long b = frozen::MergeBatchAnswer(records, theirs, cap);
        // The return values are compared as well as the entries, and the sizes before the loop, so
        // theirs[i] exists for each i reached.
        bool same = a == b && ours.size() == theirs.size();
        for (std::size_t i = 0; same && i < ours.size(); ++i) {
            // The casts take the part of an entry that is a plain record, which Same compares
            // field by field; the range size and the objects that merging adds are compared after
            // it.
            same = peers::Same(static_cast<const Narrow::DynamicURLOnObject&>(ours[i]),
                               static_cast<const Narrow::DynamicURLOnObject&>(theirs[i])) &&
                   ours[i].rangeSize == theirs[i].rangeSize && ours[i].objects.size() == theirs[i].objects.size();
            // Runs only if the sizes matched just above, so both lists have an element k. The
            // order of the objects counts, too.
            for (std::size_t k = 0; same && k < ours[i].objects.size(); ++k) {
                same = ours[i].objects[k].index == theirs[i].objects[k].index &&
                       ours[i].objects[k].element == theirs[i].objects[k].element;
            }
        }
        if (!same) {
            state.SkipWithError("the frozen merge and the library's differ");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<Narrow::MergedURLOnObjects> merged;
        benchmark::DoNotOptimize(frozen::MergeBatchAnswer(records, merged, cap));
        benchmark::DoNotOptimize(merged.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_Merge_Frozen)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Coalescing on, which takes each URL's records in order of position: the
// records as the workload lists them (0) and shuffled (1).
void BM_Merge_Coalescing(benchmark::State& state) {
    auto records = workload::BatchRecords(kRecords, kMergeURLs);
    if (state.range(0) != 0) {
        // The fixed seed gives the same shuffle at each run of one build. Another standard library
        // may shuffle differently, since the standard leaves the steps of std::shuffle open.
        std::mt19937 rng(7);
        std::shuffle(records.begin(), records.end(), rng);
    }
    Narrow::MergeOptions options;
    options.coalesceRanges = true;
    options.coalesceGap = 64;
    for (auto _ : state) {
        std::vector<Narrow::MergedURLOnObjects> merged;
        benchmark::DoNotOptimize(Narrow::MergeBatchAnswer(records, merged, options));
        benchmark::DoNotOptimize(merged.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}
// The distance between the two results is what records out of order cost.
BENCHMARK(BM_Merge_Coalescing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The table's workload: 100,000 records over 1,000 URLs in the order a
// decoded answer has them (workload::TableRecords), merged with the overload
// taking maxRangeSize (0) and with the recommended MergeOptions (1: at most
// 10 ranges and 4000 units a value, coalescing within 79 bytes).
void BM_Merge_Table(benchmark::State& state) {
    const auto records = workload::TableRecords(kRecords, kMergeURLs);
    Narrow::MergeOptions options;
    options.maxRanges = 10;
    options.maxRangeValueLength = 4000;
    options.coalesceRanges = true;
    options.coalesceGap = 79;
    {
        // Read before the vector is made, so the blocks of the result itself count among the
        // allocations per record.
        const std::uint64_t before = alloc_counter::Count();
        std::vector<Narrow::MergedURLOnObjects> merged;
        // The argument picks the overload at run time, here and in the timed loop, where the test
        // costs next to nothing beside merging 100,000 records.
        static_cast<void>(state.range(0) == 0 ? Narrow::MergeBatchAnswer(records, merged, 0)
                                              : Narrow::MergeBatchAnswer(records, merged, options));
        state.counters["allocs_per_record"] = static_cast<double>(alloc_counter::Count() - before) / kRecords;
        // Shows the size of the result beside the time, as the two settings need not give the same
        // number of entries.
        state.counters["entries"] = static_cast<double>(merged.size());
    }
    for (auto _ : state) {
        std::vector<Narrow::MergedURLOnObjects> merged;
        benchmark::DoNotOptimize(state.range(0) == 0 ? Narrow::MergeBatchAnswer(records, merged, 0)
                                                     : Narrow::MergeBatchAnswer(records, merged, options));
        benchmark::DoNotOptimize(merged.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_Merge_Table)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A retry round: every tenth record merged through the list of indexes.
void BM_Merge_Subset(benchmark::State& state) {
    const auto records = workload::BatchRecords(kRecords, kMergeURLs);
    std::vector<unsigned long long> subset;
    // Gives the indexes 0, 10, 20 up to 99,990: 10,000 of them, in ascending order and without
    // repeats.
    for (unsigned long long i = 0; i < records.size(); i += 10) {
        subset.push_back(i);
    }
    const Narrow::MergeOptions options;
    for (auto _ : state) {
        std::vector<Narrow::MergedURLOnObjects> merged;
        benchmark::DoNotOptimize(Narrow::MergeBatchAnswer(records, subset, merged, options));
        benchmark::DoNotOptimize(merged.data());
    }
    // Counts the records merged, 10,000 an iteration, not all those passed in, so the rate is per
    // merged record as in the other benchmarks.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(subset.size()));
}
BENCHMARK(BM_Merge_Subset)->Unit(benchmark::kMillisecond);

void BM_Merge_LibraryUnicode(benchmark::State& state) {
    std::vector<Unicode::DynamicURLOnObject> records;
    for (const auto& r : workload::BatchRecords(kRecords, kMergeURLs)) {
        Unicode::DynamicURLOnObject u;
        // Only the members set here are carried over; filename, format and derivedVersion stay
        // empty in the Unicode records.
        u.source = r.source.c_str();
        u.boid = r.boid.c_str();
        u.version = r.version.c_str();
        u.type = r.type.c_str();
        u.element = r.element;
        u.url = r.url.c_str();
        // Takes the first header without testing for one, so each record of the workload must have
        // at least one; further headers would not be carried over.
        u.headers.push_back({r.headers[0].name.c_str(), r.headers[0].value.c_str()});
        records.push_back(std::move(u));
    }
    // The same two limits as BM_Merge_Library, so the narrow and the Unicode times can be compared
    // pair by pair.
    const unsigned long long cap = static_cast<unsigned long long>(state.range(0));
    for (auto _ : state) {
        std::vector<Unicode::MergedURLOnObjects> merged;
        benchmark::DoNotOptimize(Unicode::MergeBatchAnswer(records, merged, cap));
        benchmark::DoNotOptimize(merged.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}
BENCHMARK(BM_Merge_LibraryUnicode)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
