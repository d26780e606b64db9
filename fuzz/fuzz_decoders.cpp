// The three answer decoders: they only append, leave their outputs alone on
// failure, and agree between the instantiations.
#include "fuzz_support.h"

#include <optional>

#include "fetch/fetch_answer.h"
#include "urls_request/urls_answer.h"

namespace {

// Every record as text, for comparing the instantiations.
template <class Record>
std::string Describe(const Record& r);

// What one instantiation returned for one answer. The strings go through fuzz::Utf8, so the
// Outcome of the narrow run and that of the Unicode run have the same type and can be compared
// field by field.
struct Outcome {
    long urls, fetch2, fetch3, batch;
    tavrin::Reason urlsWhy, fetch2Why, fetch3Why, batchWhy;
    std::string records;
};

// Appends the fields that the record types share, without a line end, so that the caller can add
// the fields of its own type and close the row.
template <class R>
void RequestedObjectText(std::string& out, const R& r) {
    // A missing element prints as "-", which no number prints as, so an absent element and element
    // 0 stay distinct.
    out += fuzz::Utf8(r.source) + "|" + fuzz::Utf8(r.boid) + "|" + fuzz::Utf8(r.filename) + "|" + fuzz::Utf8(r.format) +
           "|" + fuzz::Utf8(r.version) + "|" + fuzz::Utf8(r.type) + "|" +
           (r.element ? std::to_string(*r.element) : "-") + "|";
}

// Checks that a decoder only appended: the sentinel first record is intact,
// and nothing was added on failure.
template <class V>
void CheckAppended(const V& v, long code, std::size_t before, const char* what) {
    // Tested first, since a decoder that cleared or replaced the vector could leave it shorter
    // than before.
    fuzz::Check(v.size() >= before, what);
    if (code != tavrin::kOk) {
        fuzz::Check(v.size() == before, what);
    }
}

// Runs the decoders one after another on the same answer. They share one Diagnostic, so each
// reason is copied out before the next call reuses it.
template <class S, class T>
Outcome Run(const T& answer) {
    Outcome o{};
    const T sentinel = "sentinel";
    // The vector starts with one marked record, hence the 1 passed to CheckAppended: a decoder
    // that assigns instead of appending loses the marker.
    std::vector<typename S::URLOnObject> urls(1);
    urls[0].url = sentinel;
    tavrin::Diagnostic d;
    const std::size_t units = fuzz::Units(answer);
    o.urls = S::DecodeURLsRequestAnswer(answer, urls, d);
    // With an entry count of 0 an index can only pass as kNoIndex. A position may be at most the
    // answer's length in code units of T.
    fuzz::CheckDiagnostic(d, o.urls, 0, units, "URLs decoder diagnostic");
    o.urlsWhy = d.reason;
    CheckAppended(urls, o.urls, 1, "URLs decoder");
    fuzz::Check(urls[0].url == sentinel, "URLs decoder changed a held record");

    std::vector<typename S::OrvelMedia> medias(1);
    std::vector<typename S::FetchObject> objects(1);
    std::vector<typename S::InaccurateObject> inaccurate(1);
    medias[0].ticket = sentinel;
    o.fetch2 = S::DecodeFetchAnswer(answer, medias, objects, d);
    fuzz::CheckDiagnostic(d, o.fetch2, 0, units, "fetch decoder diagnostic");
    o.fetch2Why = d.reason;
    CheckAppended(medias, o.fetch2, 1, "fetch decoder");
    CheckAppended(objects, o.fetch2, 1, "fetch decoder");
    // The second overload appends to the same medias and objects, so the sizes reached here are
    // its baseline. inaccurate is first filled by that call and still counts from 1.
    const std::size_t m = medias.size();
    const std::size_t f = objects.size();
    o.fetch3 = S::DecodeFetchAnswer(answer, medias, objects, inaccurate, d);
    fuzz::CheckDiagnostic(d, o.fetch3, 0, units, "fetch decoder diagnostic");
    o.fetch3Why = d.reason;
    CheckAppended(medias, o.fetch3, m, "fetch decoder");
    CheckAppended(inaccurate, o.fetch3, 1, "fetch decoder");
    // Both overloads must add the same number of records. If the first adds 2 medias, m is 3
    // (marker included), and the second must bring the size to 5: 5 - 3 == 3 - 1. When both fail,
    // both sides are 0.
    fuzz::Check(medias.size() - m == m - 1 && objects.size() - f == f - 1, "the two fetch overloads disagree");
    fuzz::Check(medias[0].ticket == sentinel, "fetch decoder changed a held record");

    std::vector<typename S::DynamicURLOnObject> batch(1);
    batch[0].url = sentinel;
    o.batch = S::DecodeBatchAnswer(answer, batch, d);
    fuzz::CheckDiagnostic(d, o.batch, 0, units, "batch decoder diagnostic");
    o.batchWhy = d.reason;
    CheckAppended(batch, o.batch, 1, "batch decoder");
    fuzz::Check(batch[0].url == sentinel, "batch decoder changed a held record");

    // Rows are written only after all the calls, so medias contributes the rows of both fetch
    // overloads. The marked first records are included too, equally in both instantiations.
    for (const auto& r : urls) {
        RequestedObjectText(o.records, r);
        o.records += fuzz::Utf8(r.derivedVersion) + "|" + fuzz::Utf8(r.url) + "\n";
    }
    for (const auto& r : medias) {
        o.records += fuzz::Utf8(r.url) + "|" + fuzz::Utf8(r.ticket) + "\n";
    }
    for (const auto& r : inaccurate) {
        RequestedObjectText(o.records, r);
        o.records += fuzz::Utf8(r.correlationID) + "|" + fuzz::Utf8(r.emptyReason) + "|" +
                     fuzz::Utf8(r.derivedVersion) + "|" + fuzz::Utf8(r.updatedAccessURL) + "\n";
    }
    for (const auto& r : batch) {
        RequestedObjectText(o.records, r);
        o.records += fuzz::Utf8(r.url) + "|";
        // Headers are written in their held order, so a different order counts as a difference.
        for (const auto& h : r.headers) {
            o.records += fuzz::Utf8(h.name) + ":" + fuzz::Utf8(h.value) + ";";
        }
        o.records += "\n";
    }
    return o;
}

// The URLs and fetch decodings on one walk, as text.
template <class S, class T>
std::string DecodedOn(const T& answer, std::optional<tavrin::detail::ScanPath> path) {
    // Starts from empty vectors, and the result code goes into the text ahead of the rows. A
    // failure therefore differs from a success that found no records.
    std::vector<typename S::URLOnObject> urls;
    std::string out = std::to_string(tavrin::detail::DecodeURLsAnswerOn(answer, urls, path)) + "\n";
    for (const auto& r : urls) {
        RequestedObjectText(out, r);
        out += fuzz::Utf8(r.derivedVersion) + "|" + fuzz::Utf8(r.url) + "\n";
    }
    std::vector<typename S::OrvelMedia> medias;
    std::vector<typename S::FetchObject> objects;
    std::vector<typename S::InaccurateObject> inaccurate;
    out += std::to_string(tavrin::detail::DecodeFetchAnswerOn(answer, medias, objects, &inaccurate, path)) + "\n";
    for (const auto& r : medias) {
        out += fuzz::Utf8(r.url) + "|" + fuzz::Utf8(r.ticket) + "\n";
    }
    for (const auto& r : objects) {
        RequestedObjectText(out, r);
        out += fuzz::Utf8(r.correlationID) + "|" + fuzz::Utf8(r.emptyReason) + "\n";
    }
    for (const auto& r : inaccurate) {
        RequestedObjectText(out, r);
        out += fuzz::Utf8(r.correlationID) + "|" + fuzz::Utf8(r.emptyReason) + "|" + fuzz::Utf8(r.derivedVersion) +
               "|" + fuzz::Utf8(r.updatedAccessURL) + "\n";
    }
    return out;
}

}  // namespace

// Walks are compared within one string type, where any input must agree, while the two string
// types are compared with each other only on ASCII.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const auto unicode = fuzz::ToUnicode(answer);
    // CompareWalks calls the lambda once with an empty path for the reference text, then once for
    // each scan path available on this machine.
    fuzz::CompareWalks([&](auto path) { return DecodedOn<fuzz::Narrow>(answer, path); });
    fuzz::CompareWalks([&](auto path) { return DecodedOn<fuzz::Unicode>(unicode, path); });
    const Outcome n = Run<fuzz::Narrow>(answer);
    const Outcome u = Run<fuzz::Unicode>(unicode);
    // ToUnicode widens each byte to one unit, so byte 0xE9 becomes U+00E9 and comes back from
    // UTF-8 as two bytes. Beyond ASCII the texts and lengths can differ without either decoder
    // being wrong.
    if (fuzz::IsAscii(answer)) {
        fuzz::Check(n.urls == u.urls && n.fetch2 == u.fetch2 && n.fetch3 == u.fetch3 && n.batch == u.batch &&
                        n.records == u.records && n.urlsWhy == u.urlsWhy && n.fetch2Why == u.fetch2Why &&
                        n.fetch3Why == u.fetch3Why && n.batchWhy == u.batchWhy,
                    "the instantiations disagree on ASCII input");
    }
    return 0;
}
