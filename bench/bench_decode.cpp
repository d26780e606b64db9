// Batch answer decoding: the library in both instantiations, and the same
// records filled by general JSON parsers.
#include <benchmark/benchmark.h>

#include <map>

#include "alloc_counter.h"
#include "peers.h"
#include "workload.h"

namespace {

using Narrow = TavrinURLServices<std::string>;
using Unicode = TavrinURLServices<OskUnicodeString>;

const std::string& Answer(int n) {
    static std::map<int, std::string> answers;
    auto& a = answers[n];
    if (a.empty()) {
        a = workload::BatchAnswer(n);
    }
    return a;
}

const std::vector<peers::Record>& Expected(int n) {
    static std::map<int, std::vector<peers::Record>> expected;
    auto& e = expected[n];
    if (e.empty()) {
        Narrow::DecodeBatchAnswer(Answer(n), e);
    }
    return e;
}

// Allocations the records need themselves: every text longer than the short
// string buffer, and each headers vector.
std::uint64_t RecordAllocations(const std::vector<peers::Record>& records) {
    std::uint64_t n = 0;
    const auto text = [&](const std::string& s) { n += s.size() > 15 ? 1 : 0; };
    for (const auto& r : records) {
        for (const std::string* s :
             {&r.source, &r.boid, &r.filename, &r.format, &r.version, &r.type, &r.derivedVersion, &r.url}) {
            text(*s);
        }
        n += r.headers.empty() ? 0 : 1;
        for (const auto& h : r.headers) {
            text(h.name);
            text(h.value);
        }
    }
    return n;
}

void Finish(benchmark::State& state, int n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Answer(n).size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
    state.counters["ns_per_entry"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DecodeBatch_Library(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string& answer = Answer(n);
    {
        const std::uint64_t before = alloc_counter::Count();
        std::vector<peers::Record> records;
        Narrow::DecodeBatchAnswer(answer, records);
        const std::uint64_t used = alloc_counter::Count() - before;
        state.counters["allocs_per_entry"] = static_cast<double>(used) / n;
        state.counters["record_allocs_per_entry"] = static_cast<double>(RecordAllocations(records)) / n;
    }
    for (auto _ : state) {
        std::vector<peers::Record> records;
        benchmark::DoNotOptimize(Narrow::DecodeBatchAnswer(answer, records));
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, n);
}

void BM_DecodeBatch_LibraryUnicode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const OskUnicodeString answer(Answer(n).c_str());
    {
        std::vector<Unicode::DynamicURLOnObject> records;
        Unicode::DecodeBatchAnswer(answer, records);
        if (records.size() != Expected(n).size() || records.back().url.ToUTF8() != Expected(n).back().url) {
            state.SkipWithError("the Unicode records differ from the narrow ones");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<Unicode::DynamicURLOnObject> records;
        benchmark::DoNotOptimize(Unicode::DecodeBatchAnswer(answer, records));
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, n);
}

// The floor under every decoder: making the same records from texts already
// in hand (allocating and copying their strings), with no parsing at all.
void BM_FillRecordsOnly(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<peers::Record>& expected = Expected(n);
    for (auto _ : state) {
        std::vector<peers::Record> records;
        for (const peers::Record& r : expected) {
            records.push_back(r);
        }
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, n);
}
BENCHMARK(BM_FillRecordsOnly)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

#if defined(TAVRIN_HAVE_SIMDJSON)
void BM_DecodeBatch_SimdjsonOnDemand(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const simdjson::padded_string padded(Answer(n));
    simdjson::ondemand::parser parser;
    {
        std::vector<peers::Record> records;
        peers::DecodeSimdjson(parser, padded, records);
        if (!peers::SameRecords(records, Expected(n))) {
            state.SkipWithError("simdjson's records differ from the library's");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<peers::Record> records;
        peers::DecodeSimdjson(parser, padded, records);
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, n);
}
BENCHMARK(BM_DecodeBatch_SimdjsonOnDemand)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
#endif

#if defined(TAVRIN_HAVE_RAPIDJSON)
void BM_DecodeBatch_RapidjsonDOM(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    {
        std::vector<peers::Record> records;
        peers::DecodeRapidjson(Answer(n), records);
        if (!peers::SameRecords(records, Expected(n))) {
            state.SkipWithError("RapidJSON's records differ from the library's");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<peers::Record> records;
        peers::DecodeRapidjson(Answer(n), records);
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, n);
}
BENCHMARK(BM_DecodeBatch_RapidjsonDOM)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
#endif

#if defined(TAVRIN_HAVE_NLOHMANN)
void BM_DecodeBatch_Nlohmann(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    {
        std::vector<peers::Record> records;
        peers::DecodeNlohmann(Answer(n), records);
        if (!peers::SameRecords(records, Expected(n))) {
            state.SkipWithError("nlohmann-json's records differ from the library's");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<peers::Record> records;
        peers::DecodeNlohmann(Answer(n), records);
        benchmark::DoNotOptimize(records.data());
    }
    Finish(state, n);
}
BENCHMARK(BM_DecodeBatch_Nlohmann)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK(BM_DecodeBatch_Library)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBatch_LibraryUnicode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
