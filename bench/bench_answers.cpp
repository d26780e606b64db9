// The URLs and fetch answers: the library in both instantiations against the
// same peers as the batch answer, and the floor of filling the records only.
#include <benchmark/benchmark.h>

#include <map>

#include "peers.h"
#include "workload.h"

namespace {

using Narrow = TavrinURLServices<std::string>;
using Unicode = TavrinURLServices<OskUnicodeString>;
using peers::FetchRecords;

// One answer kind: its text, the library's decoding of it into Records, and
// the Unicode instantiation's.
struct URLsKind {
    using Records = std::vector<Narrow::URLOnObject>;
    using UnicodeRecords = std::vector<Unicode::URLOnObject>;
    static std::string Make(int n) { return workload::URLsAnswer(n); }
    static long Decode(const std::string& a, Records& r) { return Narrow::DecodeURLsRequestAnswer(a, r); }
    static long Decode(const OskUnicodeString& a, UnicodeRecords& r) { return Unicode::DecodeURLsRequestAnswer(a, r); }
    static std::size_t Count(const Records& r) { return r.size(); }
    static std::size_t Count(const UnicodeRecords& r) { return r.size(); }
    static bool Same(const Records& a, const Records& b) { return peers::SameRecords(a, b); }
    // Copies one by one with no reserve, so the floor includes the growth of the destination
    // vector, as in a decoder that doesn't know the number of records beforehand.
    static void Fill(const Records& from, Records& to) {
        for (const auto& r : from) {
            to.push_back(r);
        }
    }
#if defined(TAVRIN_HAVE_SIMDJSON)
    static void Simdjson(simdjson::ondemand::parser& p, const simdjson::padded_string& t, Records& r) {
        peers::DecodeURLsSimdjson(p, t, r);
    }
#endif
#if defined(TAVRIN_HAVE_RAPIDJSON)
    static void Rapidjson(const std::string& t, Records& r) {
        peers::DecodeURLsRapidjson(t, r);
    }
#endif
#if defined(TAVRIN_HAVE_NLOHMANN)
    static void Nlohmann(const std::string& t, Records& r) {
        peers::DecodeURLsNlohmann(t, r);
    }
#endif
};

// The member names match those used on FetchRecords, so the one Count template in FetchKind works
// on both record types.
struct UnicodeFetchRecords {
    std::vector<Unicode::OrvelMedia> medias;
    std::vector<Unicode::FetchObject> objects;
    std::vector<Unicode::InaccurateObject> inaccurate;
};

// Offers the same static functions as URLsKind, so the benchmark templates below take either kind.
// One fetch answer fills three lists, which are kept together here to pass as a single Records
// object.
struct FetchKind {
    using Records = FetchRecords;
    using UnicodeRecords = UnicodeFetchRecords;
    static std::string Make(int n) { return workload::FetchAnswer(n); }
    static long Decode(const std::string& a, Records& r) {
        return Narrow::DecodeFetchAnswer(a, r.medias, r.objects, r.inaccurate);
    }
    static long Decode(const OskUnicodeString& a, UnicodeRecords& r) {
        return Unicode::DecodeFetchAnswer(a, r.medias, r.objects, r.inaccurate);
    }
    // Adds up the three lists: 5 medias, 3 objects and 2 inaccurate objects give 10.
    // LibraryUnicode compares this total between the two instantiations.
    template <class R>
    static std::size_t Count(const R& r) {
        return r.medias.size() + r.objects.size() + r.inaccurate.size();
    }
    static bool Same(const Records& a, const Records& b) { return a == b; }
    static void Fill(const Records& from, Records& to) {
        for (const auto& r : from.medias) {
            to.medias.push_back(r);
        }
        for (const auto& r : from.objects) {
            to.objects.push_back(r);
        }
        for (const auto& r : from.inaccurate) {
            to.inaccurate.push_back(r);
        }
    }
#if defined(TAVRIN_HAVE_SIMDJSON)
    static void Simdjson(simdjson::ondemand::parser& p, const simdjson::padded_string& t, Records& r) {
        peers::DecodeFetchSimdjson(p, t, r);
    }
#endif
#if defined(TAVRIN_HAVE_RAPIDJSON)
    static void Rapidjson(const std::string& t, Records& r) {
        peers::DecodeFetchRapidjson(t, r);
    }
#endif
#if defined(TAVRIN_HAVE_NLOHMANN)
    static void Nlohmann(const std::string& t, Records& r) {
        peers::DecodeFetchNlohmann(t, r);
    }
#endif
};

// Makes each answer once per kind and size. The static map belongs to one instantiation, so the
// two kinds never share texts, and references to map elements stay valid when later sizes are
// added, which lets callers hold the result throughout a run. There is no lock around the map.
template <class Kind>
const std::string& Answer(int n) {
    static std::map<int, std::string> answers;
    auto& a = answers[n];
    // An empty text stands for an answer not made yet.
    if (a.empty()) {
        a = Kind::Make(n);
    }
    return a;
}

// The library's own narrow decoding, kept as the reference that the peers and the Unicode records
// are checked against and that FillRecordsOnly copies from.
template <class Kind>
const typename Kind::Records& Expected(int n) {
    static std::map<int, typename Kind::Records> expected;
    // try_emplace tells whether the entry is new, so an answer that decodes to no records is still
    // decoded only once.
    auto [it, fresh] = expected.try_emplace(n);
    if (fresh) {
        Kind::Decode(Answer<Kind>(n), it->second);
    }
    return it->second;
}

// Sets the rates once the loop has ended, when the number of iterations is known. Bytes are those
// of the narrow text even for the Unicode runs, so their throughputs are measured against the same
// size.
template <class Kind>
void Finish(benchmark::State& state, int n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Answer<Kind>(n).size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
    // The rate flag gives entries per second and the inversion turns it into seconds per entry.
    // With n = 1000 and 50 us an iteration, 20 million entries per second become 50e-9, which the
    // console shows as 50n.
    state.counters["ns_per_entry"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The answer is fetched before the loop, so making it is not timed. The records are new in each
// iteration, so their allocation and their destruction are both part of the time.
template <class Kind>
void Library(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string& answer = Answer<Kind>(n);
    for (auto _ : state) {
        typename Kind::Records records;
        benchmark::DoNotOptimize(Kind::Decode(answer, records));
        // Lets the address escape, so the compiler can't drop the work of filling the records.
        benchmark::DoNotOptimize(&records);
    }
    Finish<Kind>(state, n);
}

template <class Kind>
void LibraryUnicode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Converted once before the loop: the time is that of decoding Unicode text, not of converting
    // it.
    const OskUnicodeString answer(Answer<Kind>(n).c_str());
    {
        // An untimed check in its own scope, so these records are freed before the loop starts. It
        // compares numbers of records, not their contents.
        typename Kind::UnicodeRecords records;
        Kind::Decode(answer, records);
        if (Kind::Count(records) != Kind::Count(Expected<Kind>(n))) {
            state.SkipWithError("the Unicode records differ from the narrow ones");
            // Leaves before Finish, so a failed run reports the error and no rates.
            return;
        }
    }
    for (auto _ : state) {
        typename Kind::UnicodeRecords records;
        benchmark::DoNotOptimize(Kind::Decode(answer, records));
        benchmark::DoNotOptimize(&records);
    }
    Finish<Kind>(state, n);
}

template <class Kind>
void FillRecordsOnly(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Fetched ahead of the loop because the first call for a size decodes the answer, which would
    // otherwise be timed.
    const auto& expected = Expected<Kind>(n);
    for (auto _ : state) {
        typename Kind::Records records;
        Kind::Fill(expected, records);
        benchmark::DoNotOptimize(&records);
    }
    Finish<Kind>(state, n);
}

// Decode is called with an empty Records to fill. The text and the parser state it needs are
// captured by the caller, so this template is the same for all the peers.
template <class Kind, class Decode>
void RunPeer(benchmark::State& state, const char* peer, Decode&& decode) {
    const int n = static_cast<int>(state.range(0));
    {
        typename Kind::Records records;
        decode(records);
        // The timing only means something if the peer does the same work, so its records are first
        // compared with the library's.
        if (!Kind::Same(records, Expected<Kind>(n))) {
            state.SkipWithError((std::string(peer) + "'s records differ from the library's").c_str());
            return;
        }
    }
    for (auto _ : state) {
        typename Kind::Records records;
        decode(records);
        benchmark::DoNotOptimize(&records);
    }
    Finish<Kind>(state, n);
}

#if defined(TAVRIN_HAVE_SIMDJSON)
template <class Kind>
void SimdjsonOnDemand(benchmark::State& state) {
    // simdjson reads past the end of the text and needs padding there. The padded copy is made
    // here, outside the timing.
    const simdjson::padded_string padded(Answer<Kind>(static_cast<int>(state.range(0))));
    // One parser serves the check and all iterations, so the buffers it grew in the check are used
    // again in the timed loop.
    simdjson::ondemand::parser parser;
    RunPeer<Kind>(state, "simdjson", [&](typename Kind::Records& r) { Kind::Simdjson(parser, padded, r); });
}
#endif
#if defined(TAVRIN_HAVE_RAPIDJSON)
template <class Kind>
void RapidjsonDOM(benchmark::State& state) {
    const std::string& text = Answer<Kind>(static_cast<int>(state.range(0)));
    RunPeer<Kind>(state, "RapidJSON", [&](typename Kind::Records& r) { Kind::Rapidjson(text, r); });
}
#endif
#if defined(TAVRIN_HAVE_NLOHMANN)
template <class Kind>
void Nlohmann(benchmark::State& state) {
    const std::string& text = Answer<Kind>(static_cast<int>(state.range(0)));
    RunPeer<Kind>(state, "nlohmann-json", [&](typename Kind::Records& r) { Kind::Nlohmann(text, r); });
}
#endif

// The single argument is the number of entries, which the benchmarks read back as range(0).
void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

}  // namespace

// Prefix must be a string literal, because it is joined to the suffix by literal concatenation:
// "BM_DecodeURLs" and "_Library" make "BM_DecodeURLs_Library". The last line ends in a semicolon,
// so the uses below have none.
#define TAVRIN_ANSWER_BENCHMARKS(Kind, Prefix)                                              \
    BENCHMARK_TEMPLATE(Library, Kind)->Name(Prefix "_Library")->Apply(Sizes);               \
    BENCHMARK_TEMPLATE(LibraryUnicode, Kind)->Name(Prefix "_LibraryUnicode")->Apply(Sizes); \
    BENCHMARK_TEMPLATE(FillRecordsOnly, Kind)->Name(Prefix "_FillRecordsOnly")->Apply(Sizes);
TAVRIN_ANSWER_BENCHMARKS(URLsKind, "BM_DecodeURLs")
TAVRIN_ANSWER_BENCHMARKS(FetchKind, "BM_DecodeFetch")
#if defined(TAVRIN_HAVE_SIMDJSON)
BENCHMARK_TEMPLATE(SimdjsonOnDemand, URLsKind)->Name("BM_DecodeURLs_SimdjsonOnDemand")->Apply(Sizes);
BENCHMARK_TEMPLATE(SimdjsonOnDemand, FetchKind)->Name("BM_DecodeFetch_SimdjsonOnDemand")->Apply(Sizes);
#endif
#if defined(TAVRIN_HAVE_RAPIDJSON)
BENCHMARK_TEMPLATE(RapidjsonDOM, URLsKind)->Name("BM_DecodeURLs_RapidjsonDOM")->Apply(Sizes);
BENCHMARK_TEMPLATE(RapidjsonDOM, FetchKind)->Name("BM_DecodeFetch_RapidjsonDOM")->Apply(Sizes);
#endif
#if defined(TAVRIN_HAVE_NLOHMANN)
BENCHMARK_TEMPLATE(Nlohmann, URLsKind)->Name("BM_DecodeURLs_Nlohmann")->Apply(Sizes);
BENCHMARK_TEMPLATE(Nlohmann, FetchKind)->Name("BM_DecodeFetch_Nlohmann")->Apply(Sizes);
#endif
