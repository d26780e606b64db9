// Batch answer decoding: the library in both instantiations, and the same
// records filled by general JSON parsers, on two workloads: the bench's
// entries (argument large:0) and larger ones (large:1).
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "alloc_counter.h"
#include "json/object_readings.h"
#include "json/record_array.h"
#include "peers.h"
#include "second_stages.h"
#include "simdjson39.h"
#include "workload.h"

namespace {

using Narrow = TavrinURLServices<std::string>;
using Unicode = TavrinURLServices<OskUnicodeString>;

// Built on first use and kept for the whole process, since Google Benchmark may call a benchmark
// function several times while it settles on an iteration count. The reference stays good while
// other sizes are added, because std::map never moves its elements. An empty text marks a slot not
// yet filled. Nothing locks the map, so its callers must stay on one thread.
const std::string& Answer(int large, int n) {
    static std::map<std::pair<int, int>, std::string> answers;
    auto& a = answers[{large, n}];
    if (a.empty()) {
        a = large != 0 ? workload::LargeBatchAnswer(n) : workload::BatchAnswer(n);
    }
    return a;
}

// The library's own narrow decoding is the reference for the floors, the peers and the stages, so
// their comparisons prove agreement with the library and nothing more. The return code is dropped;
// were the decoding to give no records, the slot would stay empty and the next call would decode
// again.
const std::vector<peers::Record>& Expected(int large, int n) {
    static std::map<std::pair<int, int>, std::vector<peers::Record>> expected;
    auto& e = expected[{large, n}];
    if (e.empty()) {
        static_cast<void>(Narrow::DecodeBatchAnswer(Answer(large, n), e));
    }
    return e;
}

// Allocations the records need themselves: every text longer than the short
// string buffer, and each headers vector.
std::uint64_t RecordAllocations(const std::vector<peers::Record>& records) {
    std::uint64_t n = 0;
    // Assumes a standard library whose std::string holds 15 bytes in place, as libstdc++ does: a
    // text of 15 bytes counts 0, one of 16 counts 1. With a larger in-place buffer the count would
    // come out too high.
    const auto text = [&](const std::string& s) { n += s.size() > 15 ? 1 : 0; };
    for (const auto& r : records) {
        for (const std::string* s :
             {&r.source, &r.boid, &r.filename, &r.format, &r.version, &r.type, &r.derivedVersion, &r.url}) {
            text(*s);
        }
        // Counts one block however many headers there are. A vector that grows in steps while it
        // is being filled allocates more than that, and the excess shows only in the measured
        // count.
        n += r.headers.empty() ? 0 : 1;
        for (const auto& h : r.headers) {
            text(h.name);
            text(h.value);
        }
    }
    return n;
}

// Called after the timed loop, when state.iterations() is final. The bytes are those of the narrow
// JSON text for every caller, also for the Unicode runs and for the floors that read no text, so
// the rates of all benchmarks at one size share a base.
void Finish(benchmark::State& state, int large, int n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Answer(large, n).size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
    // The rate multiplies n by the iterations and divides by the time, and kInvert turns that into
    // time per entry, in seconds. With n = 1000 and 200 microseconds an iteration, 5,000,000
    // entries a second become 2e-7, which is 200 ns.
    state.counters["ns_per_entry"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_entry"] = static_cast<double>(Answer(large, n).size()) / n;
}

void BM_DecodeBatch_Library(benchmark::State& state) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::string& answer = Answer(large, n);
    {
        // One decoding outside the timed loop is enough for the count. The counter is read before
        // the vector exists, so the vector's own blocks are included, and read again before
        // RecordAllocations runs.
        const std::uint64_t before = alloc_counter::Count();
        std::vector<peers::Record> records;
        static_cast<void>(Narrow::DecodeBatchAnswer(answer, records));
        const std::uint64_t used = alloc_counter::Count() - before;
        state.counters["allocs_per_entry"] = static_cast<double>(used) / n;
        // Set beside allocs_per_entry: the difference is what the decoding spends beyond the
        // records' own strings and headers, the records vector included.
        state.counters["record_allocs_per_entry"] = static_cast<double>(RecordAllocations(records)) / n;
    }
    for (auto _ : state) {
        // A fresh vector each iteration, so making the records, growing the vector and freeing it
        // all are timed. A vector kept across iterations would hide the allocations.
        std::vector<peers::Record> records;
        benchmark::DoNotOptimize(Narrow::DecodeBatchAnswer(answer, records));
        // Lets the pointer to the records escape, so that the compiler cannot drop the filling of
        // a vector nobody reads.
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, large, n);
}

void BM_DecodeBatch_LibraryUnicode(benchmark::State& state) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    // Converted once ahead of the loop, so that widening the text is not part of the time.
    const OskUnicodeString answer(Answer(large, n).c_str());
    {
        std::vector<Unicode::DynamicURLOnObject> records;
        static_cast<void>(Unicode::DecodeBatchAnswer(answer, records));
        const auto& expected = Expected(large, n);
        // The sizes are compared first, so expected[i] exists for each i the loop reaches; the
        // loop ends at the first difference. Texts go through ToUTF8 because the two
        // instantiations hold different string types. The comparison covers url, filename and the
        // number of headers.
        bool same = records.size() == expected.size();
        for (std::size_t i = 0; same && i < records.size(); ++i) {
            same = records[i].url.ToUTF8() == expected[i].url && records[i].filename.ToUTF8() == expected[i].filename &&
                   records[i].headers.size() == expected[i].headers.size();
        }
        if (!same) {
            state.SkipWithError("the Unicode records differ from the narrow ones");
            // Leaves before the timed loop and Finish, so a run whose records differ reports the
            // error instead of figures.
            return;
        }
    }
    for (auto _ : state) {
        std::vector<Unicode::DynamicURLOnObject> records;
        benchmark::DoNotOptimize(Unicode::DecodeBatchAnswer(answer, records));
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, large, n);
}

// The floor under every decoder: making the same records from texts already
// in hand (allocating and copying their strings), with no parsing at all.
void BM_FillRecordsOnly(benchmark::State& state) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    // Fetched before the loop: on first use this builds the answer and decodes it, which must not
    // be timed.
    const std::vector<peers::Record>& expected = Expected(large, n);
    for (auto _ : state) {
        std::vector<peers::Record> records;
        for (const peers::Record& r : expected) {
            // Copies the record, strings and headers included. Without a reserve the vector's
            // growth is part of this floor; FillReserved below leaves it out.
            records.push_back(r);
        }
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, large, n);
}

// The same floor for the Unicode instantiation's records: its strings hold
// fewer units in place (7 against 15 bytes), so more of them allocate.
void BM_FillRecordsOnlyUnicode(benchmark::State& state) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    std::vector<Unicode::DynamicURLOnObject> expected;
    // Decoded anew at each call of the benchmark, before the timing, as Expected keeps narrow
    // records only.
    static_cast<void>(Unicode::DecodeBatchAnswer(OskUnicodeString(Answer(large, n).c_str()), expected));
    for (auto _ : state) {
        std::vector<Unicode::DynamicURLOnObject> records;
        for (const auto& r : expected) {
            records.push_back(r);
        }
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, large, n);
}

// The two floors again with the vector given its exact room first: at
// 100,000 entries the growth of the floors' vectors (each record moved, for
// the Unicode records one call a field) costs more than a decoder's own
// making of the records, which reserves.
template <class Record>
void FillReserved(benchmark::State& state, const std::vector<Record>& expected, int large, int n) {
    for (auto _ : state) {
        std::vector<Record> records;
        // One block for the whole vector, still inside the timing; push_back then never has to
        // move a record.
        records.reserve(expected.size());
        for (const Record& r : expected) {
            records.push_back(r);
        }
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, large, n);
}

void BM_FillRecordsOnlyReserved(benchmark::State& state) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    // Expected is evaluated as an argument, so a first decoding ends before FillReserved starts
    // its timed loop.
    FillReserved(state, Expected(large, n), large, n);
}

void BM_FillRecordsOnlyReservedUnicode(benchmark::State& state) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    std::vector<Unicode::DynamicURLOnObject> expected;
    static_cast<void>(Unicode::DecodeBatchAnswer(OskUnicodeString(Answer(large, n).c_str()), expected));
    FillReserved(state, expected, large, n);
}

// Runs a peer's decoding after checking that it makes the library's records.
template <class Decode>
void RunPeer(benchmark::State& state, const char* peer, Decode&& decode) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    {
        std::vector<peers::Record> records;
        // This untimed call also warms up what a peer keeps between calls, such as the buffers of
        // a simdjson parser, and makes sure that Answer has its text before the timing.
        decode(large, n, records);
        if (!peers::SameRecords(records, Expected(large, n))) {
            state.SkipWithError((std::string(peer) + "'s records differ from the library's").c_str());
            return;
        }
    }
    for (auto _ : state) {
        std::vector<peers::Record> records;
        // The same callable with the same arguments as in the comparison above, so what is timed
        // is what was compared. A peer that holds its own prepared text ignores large and n.
        decode(large, n, records);
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, large, n);
}

// The second stages of the design study (json/scans.h), each compiled here
// on the library's internal templates with the batch answer's reading, so
// that all of them run in one interleaved run against the peers.
namespace stages {

using namespace tavrin::detail;

// Tells the array reader which members of a header are texts and where each one goes. It lists no
// number members.
struct HeaderReading : NoExtra {
    static constexpr std::uint32_t kTextFields = Bit(kName) | Bit(kValue);
    static constexpr std::uint32_t kNumberFields = 0;
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        // Just two text fields are listed above, so whatever is not kName is taken as kValue; a
        // third field would need a case of its own here.
        return f == kName ? r.name : r.value;
    }
};

// Adds the headers array to what the two bases provide. kExtraFields marks the member that goes
// through ReadExtra, which reads the nested array with HeaderReading on the same scan.
struct BatchEntryReading : URLOnObjectTexts, ElementNumber {
    static constexpr std::uint32_t kExtraFields = Bit(kHeaders);
    template <class T, class Record, class Scan>
    static std::uint32_t ReadExtra(View<typename Text<T>::Char> text, const MemberPositions& at, Record& record,
                                   Scan& scan) {
        using Header = typename decltype(record.headers)::value_type;
        // An entry without headers reports no bits, and at.pos[kHeaders] is read only once Has has
        // confirmed the member.
        if (!at.Has(kHeaders)) {
            return 0;
        }
        // EnterExtra and LeaveExtra bracket the nested read on the scan shared with the entry.
        // Keep them paired: no return may come between them.
        scan.EnterExtra();
        const bool present = ReadArrayAt<T, Header, HeaderReading>(text, at.pos[kHeaders], Bit(kName) | Bit(kValue),
                                                                   record.headers, scan);
        scan.LeaveExtra();
        // Reports both header bits or neither, by ReadArrayAt's result, and not by which of the
        // two the headers really held.
        return present ? Bit(kName) | Bit(kValue) : 0;
    }
};

// Callers name only Scan; T and Record follow from the arguments. The reading and the masks are
// the same for every Scan, so a difference in time between two stages comes from the scan.
template <template <class> class Scan, class T = std::string,
          class Record = typename TavrinURLServices<T>::DynamicURLOnObject>
long Decode(const T& answer, std::vector<Record>& records) {
    return DecodeTopLevelArray<T, Record, BatchEntryReading, Scan>(
        answer, kFiles, kRequestedObjectMask | Bit(kUrl) | Bit(kHeaders), records);
}

}  // namespace stages

template <template <class> class Scan>
void BM_DecodeBatch_Stage(benchmark::State& state) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::string& answer = Answer(large, n);
    {
        std::vector<peers::Record> records;
        // The return code is ignored here; the full comparison of the records decides whether the
        // stage may be timed.
        stages::Decode<Scan>(answer, records);
        if (!peers::SameRecords(records, Expected(large, n))) {
            state.SkipWithError("the stage's records differ from the library's");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<peers::Record> records;
        benchmark::DoNotOptimize(stages::Decode<Scan>(answer, records));
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, large, n);
}

// The token walk the decoders took before the one-pass reader (the cursor's
// one walk), in both instantiations: the decoding as it was, in the same run.
void BM_DecodeBatch_TokenWalk(benchmark::State& state) {
    // The same instantiation that is registered below as BM_DecodeBatch_StageCursorOneWalk, so the
    // distance between those two results shows the noise of the run.
    BM_DecodeBatch_Stage<tavrin::detail::CursorOneWalkScan>(state);
}

void BM_DecodeBatch_TokenWalkUnicode(benchmark::State& state) {
    const int large = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const OskUnicodeString answer(Answer(large, n).c_str());
    {
        std::vector<Unicode::DynamicURLOnObject> records;
        std::vector<Unicode::DynamicURLOnObject> library;
        stages::Decode<tavrin::detail::CursorOneWalkScan>(answer, records);
        // Compared with the library's Unicode decoding instead of Expected, so the texts are
        // compared directly, with no conversion to UTF-8.
        static_cast<void>(Unicode::DecodeBatchAnswer(answer, library));
        bool same = records.size() == library.size();
        for (std::size_t i = 0; same && i < records.size(); ++i) {
            same = records[i].url == library[i].url && records[i].filename == library[i].filename &&
                   records[i].headers.size() == library[i].headers.size();
        }
        if (!same) {
            state.SkipWithError("the token walk's Unicode records differ from the library's");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<Unicode::DynamicURLOnObject> records;
        benchmark::DoNotOptimize(stages::Decode<tavrin::detail::CursorOneWalkScan>(answer, records));
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, large, n);
}

#if defined(TAVRIN_HAVE_SIMDJSON)
// The padded copy of the text simdjson needs is made outside the timing.
void BM_DecodeBatch_SimdjsonOnDemand(benchmark::State& state) {
    const simdjson::padded_string padded(Answer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    // Made once and captured by reference, so its buffers are reused from one iteration to the
    // next. RunPeer calls the lambda only before it returns, while parser and padded still exist.
    simdjson::ondemand::parser parser;
    RunPeer(state, "simdjson",
            [&](int, int, std::vector<peers::Record>& out) { peers::DecodeSimdjson(parser, padded, out); });
}
#endif

#if defined(TAVRIN_HAVE_SIMDJSON39)
// simdjson 3.9 from its single-file release, at the library's flags.
void BM_DecodeBatch_Simdjson39OnDemand(benchmark::State& state) {
    // Takes the text before the timing; the lambda then only decodes it, over and over.
    peer39::Batch batch(Answer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    state.SetLabel(peer39::Batch::Kernel());
    RunPeer(state, "simdjson 3.9", [&](int, int, std::vector<peers::Record>& out) { batch.Decode(out); });
}
#endif

#if defined(TAVRIN_HAVE_RAPIDJSON)
void BM_DecodeBatch_RapidjsonDOM(benchmark::State& state) {
    // Answer is called inside the timed lambda, but its text was built by then, which leaves one
    // map lookup an iteration. The parser takes the plain text, with no padded copy.
    RunPeer(state, "RapidJSON",
            [](int large, int n, std::vector<peers::Record>& out) { peers::DecodeRapidjson(Answer(large, n), out); });
}
#endif

#if defined(TAVRIN_HAVE_NLOHMANN)
void BM_DecodeBatch_Nlohmann(benchmark::State& state) {
    RunPeer(state, "nlohmann-json",
            [](int large, int n, std::vector<peers::Record>& out) { peers::DecodeNlohmann(Answer(large, n), out); });
}
#endif

void Sizes(benchmark::internal::Benchmark* b) {
    // Gives 2 x 3 = 6 runs, named like large:1/entries:10000. The order matters: the benchmarks
    // read large from range(0) and the entries from range(1).
    b->ArgNames({"large", "entries"})->ArgsProduct({{0, 1}, {1000, 10000, 100000}})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_DecodeBatch_Library)->Apply(Sizes);
BENCHMARK(BM_DecodeBatch_LibraryUnicode)->Apply(Sizes);
BENCHMARK(BM_FillRecordsOnly)->Apply(Sizes);
// Name replaces the templated function name in the reports and for filters.
BENCHMARK(BM_DecodeBatch_Stage<tavrin::detail::CursorScan>)->Name("BM_DecodeBatch_StageCursor")->Apply(Sizes);
BENCHMARK(BM_DecodeBatch_Stage<tavrin::detail::CursorOneWalkScan>)
    ->Name("BM_DecodeBatch_StageCursorOneWalk")
    ->Apply(Sizes);
BENCHMARK(BM_DecodeBatch_Stage<tavrin::detail::CursorStraightScan>)
    ->Name("BM_DecodeBatch_StageCursorStraight")
    ->Apply(Sizes);
BENCHMARK(BM_DecodeBatch_Stage<tavrin::detail::IndexSortedScan>)->Name("BM_DecodeBatch_StageIndexSorted")->Apply(Sizes);
BENCHMARK(BM_DecodeBatch_Stage<tavrin::detail::IndexStraightScan>)
    ->Name("BM_DecodeBatch_StageIndexStraight")
    ->Apply(Sizes);
BENCHMARK(BM_FillRecordsOnlyUnicode)->Apply(Sizes);
BENCHMARK(BM_FillRecordsOnlyReserved)->Apply(Sizes);
BENCHMARK(BM_FillRecordsOnlyReservedUnicode)->Apply(Sizes);
BENCHMARK(BM_DecodeBatch_TokenWalk)->Apply(Sizes);
BENCHMARK(BM_DecodeBatch_TokenWalkUnicode)->Apply(Sizes);
#if defined(TAVRIN_HAVE_SIMDJSON)
// Registered under the same condition as its definition, since without the package the function
// does not exist.
BENCHMARK(BM_DecodeBatch_SimdjsonOnDemand)->Apply(Sizes);
#endif
#if defined(TAVRIN_HAVE_SIMDJSON39)
BENCHMARK(BM_DecodeBatch_Simdjson39OnDemand)->Apply(Sizes);
#endif
#if defined(TAVRIN_HAVE_RAPIDJSON)
BENCHMARK(BM_DecodeBatch_RapidjsonDOM)->Apply(Sizes);
#endif
#if defined(TAVRIN_HAVE_NLOHMANN)
BENCHMARK(BM_DecodeBatch_Nlohmann)->Apply(Sizes);
#endif
