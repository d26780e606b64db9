// The one-pass reader of each instruction set against the byte walk: for
// every text, the batch and URLs decoders with the one-pass reader in front
// give the byte walk's result and records, in both instantiations, whether
// or not the reader takes the text.
#include "fuzz_support.h"

#include <optional>

#include "batch/batch_answer.h"
#include "urls_request/urls_answer.h"

namespace {

// Flattens a decode into one string, so that a single comparison covers the result code, the
// number and order of the records, and the fields listed here. A field left out of this list could
// differ without being noticed.
template <class S, class T>
std::string Describe(long result, const std::vector<typename S::DynamicURLOnObject>& records) {
    std::string out = std::to_string(result) + "\n";
    for (const auto& r : records) {
        for (const T* s :
             {&r.source, &r.boid, &r.filename, &r.format, &r.version, &r.type, &r.derivedVersion, &r.url}) {
            out += fuzz::Utf8(*s) + "|";
        }
        // An absent element prints "-" and element 0 prints "0", so the two cannot pass for each
        // other.
        out += (r.element ? std::to_string(*r.element) : "-") + "|";
        for (const auto& h : r.headers) {
            out += fuzz::Utf8(h.name) + ":" + fuzz::Utf8(h.value) + ";";
        }
        out += "\n";
    }
    return out;
}

template <class S, class T>
void CompareOnePass(const T& answer) {
    using tavrin::detail::ScanPath;
    std::vector<typename S::DynamicURLOnObject> bytes;
    // The empty optional selects the byte walk. Describe takes the vector by reference and reads
    // it only in its body, after the decode has filled it, whatever order the arguments are
    // evaluated in.
    const std::string expected =
        Describe<S, T>(tavrin::detail::DecodeBatchAnswerOn(answer, bytes, std::optional<ScanPath>()), bytes);
    for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
        if (!tavrin::detail::Available(path)) {
            continue;
        }
        // A held record first: the reader appends, and takes back only its own.
        std::vector<typename S::DynamicURLOnObject> records(1);
        records[0].url = T("held");
        bool taken = false;
        const long result = tavrin::detail::DecodeBatchAnswerOnePassOn(answer, records, path, &taken);
        fuzz::Check(records[0].url == T("held"), "the one-pass reader changed a held record");
        // The expected text has no held record, so it goes before the comparison, and only after
        // the check above has looked at it.
        records.erase(records.begin());
        fuzz::Check(Describe<S, T>(result, records) == expected, "the one-pass reader read the answer differently");
        // This binds one way: taken with a failing result stops the run, while not taken allows
        // any result, which the comparison above has already matched to the byte walk's.
        fuzz::Check(!taken || result == tavrin::kOk, "the one-pass reader took an answer it refuses");
    }
}

// The URLs decoder on the same reader.
template <class S, class T>
void CompareURLsOnePass(const T& answer) {
    using tavrin::detail::ScanPath;
    // Like Describe, but for URLOnObject records and without headers.
    const auto describe = [](long result, const std::vector<typename S::URLOnObject>& records) {
        std::string out = std::to_string(result) + "\n";
        for (const auto& r : records) {
            for (const T* s :
                 {&r.source, &r.boid, &r.filename, &r.format, &r.version, &r.type, &r.derivedVersion, &r.url}) {
                out += fuzz::Utf8(*s) + "|";
            }
            out += (r.element ? std::to_string(*r.element) : "-") + "\n";
        }
        return out;
    };
    std::vector<typename S::URLOnObject> bytes;
    const std::string expected =
        describe(tavrin::detail::DecodeURLsAnswerOn(answer, bytes, std::optional<ScanPath>()), bytes);
    for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
        if (tavrin::detail::Available(path)) {
            // Starts empty, so the records are described as they come, with nothing to erase
            // first.
            std::vector<typename S::URLOnObject> records;
            const long result = tavrin::detail::DecodeURLsAnswerOnePassOn(answer, records, path);
            fuzz::Check(describe(result, records) == expected, "the one-pass reader read a URLs answer differently");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    CompareOnePass<fuzz::Narrow>(answer);
    // Converted once for both Unicode runs. Each instantiation is held to its own byte walk and
    // never to the other's, so input that converts unevenly raises no false failure.
    const auto unicode = fuzz::ToUnicode(answer);
    CompareOnePass<fuzz::Unicode>(unicode);
    CompareURLsOnePass<fuzz::Narrow>(answer);
    CompareURLsOnePass<fuzz::Unicode>(unicode);
    return 0;
}
