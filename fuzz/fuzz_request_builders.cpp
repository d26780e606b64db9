// The three request builders: valid JSON on success, outputs untouched on failure.
#include "fuzz_support.h"

namespace {

// The size test comes first, as the subtraction would wrap around for a text shorter than the
// tail.
bool EndsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Outcome {
    long urlsCode, fetchCode, batchCode;
    tavrin::Diagnostic fetchWhy, batchWhy;
    std::string urlsBody, fetchURL, fetchBody, batchURL, batchBody;
};

// Feeds the same lines to the three builders. Bits of flags choose the options: 1 fallback, 2 one
// id fewer, 4 the largest split size, 8 allowPartial, 16 checkVersion.
template <class S, class T>
Outcome Run(const std::vector<T>& lines, unsigned flags) {
    Outcome o{};
    std::vector<typename S::RequestedDerivedObject> entries;
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
        entries.push_back({lines[i], lines[i + 1], lines[i + 2]});
    }
    typename S::URLsRequestOptions urlsOptions;
    urlsOptions.fallback = (flags & 1U) != 0;
    // A marker that a failing builder must leave in place. It is not valid JSON, so a builder that
    // reports success without writing its body is caught as well.
    T body = "untouched";
    tavrin::Diagnostic d;
    o.urlsCode = S::CreateURLsRequestBody(entries, body, urlsOptions, d);
    fuzz::CheckDiagnostic(d, o.urlsCode, 0, 0, "URLs request diagnostic");
    o.urlsBody = fuzz::Utf8(body);

    // The ids are the lines in reverse order. With bit 2 the last is dropped, so the builder also
    // meets lists of unequal length: a, b, c against c, b.
    std::vector<T> ids(lines.rbegin(), lines.rend());
    if ((flags & 2U) != 0 && !ids.empty()) {
        ids.pop_back();
    }
    typename S::FetchOptions fetchOptions;
    // Either the largest unsigned value or the flags byte itself, for example 11 for flags 0x0B,
    // where bit 4 is clear.
    fetchOptions.splitTargetedSize = (flags & 4U) != 0 ? ~0ULL : flags;
    fetchOptions.allowPartial = (flags & 8U) != 0;
    fetchOptions.checkVersion = (flags & 16U) != 0;
    T url = "untouched";
    // An earlier success has overwritten the marker, so it is set again before each builder.
    body = "untouched";
    o.fetchCode = S::CreateFetchURLAndBody(lines, ids, url, body, fetchOptions, o.fetchWhy);
    // The position is bounded by the length of the line the diagnostic names. An index outside the
    // list gives a bound of 0 instead of being used on lines.
    fuzz::CheckDiagnostic(o.fetchWhy, o.fetchCode, lines.size(),
                          o.fetchWhy.index < lines.size() ? fuzz::Units(lines[o.fetchWhy.index]) : 0,
                          "fetch request diagnostic");
    o.fetchURL = fuzz::Utf8(url);
    o.fetchBody = fuzz::Utf8(body);

    typename S::BatchOptions batchOptions;
    batchOptions.allowPartial = (flags & 8U) != 0;
    batchOptions.fallback = (flags & 1U) != 0;
    batchOptions.checkVersion = (flags & 16U) != 0;
    url = "untouched";
    body = "untouched";
    o.batchCode = S::CreateBatchURLAndBody(lines, url, body, batchOptions, o.batchWhy);
    fuzz::CheckDiagnostic(o.batchWhy, o.batchCode, lines.size(),
                          o.batchWhy.index < lines.size() ? fuzz::Units(lines[o.batchWhy.index]) : 0,
                          "batch request diagnostic");
    o.batchURL = fuzz::Utf8(url);
    o.batchBody = fuzz::Utf8(body);

    const auto checkBody = [](long code, const std::string& b, const char* what) {
        if (code == tavrin::kOk) {
            fuzz::Check(fuzz::JsonChecker::Valid(b), what);
        } else {
            fuzz::Check(b == "untouched", "a failed builder changed its body");
        }
    };
    checkBody(o.urlsCode, o.urlsBody, "URLs request body is not JSON");
    checkBody(o.fetchCode, o.fetchBody, "fetch request body is not JSON");
    checkBody(o.batchCode, o.batchBody, "batch request body is not JSON");
    fuzz::Check(o.fetchCode == tavrin::kOk ? EndsWith(o.fetchURL, "api/v1/fetch") : o.fetchURL == "untouched",
                "fetch request URL");
    fuzz::Check(o.batchCode == tavrin::kOk ? EndsWith(o.batchURL, "api/v1/reps") : o.batchURL == "untouched",
                "batch request URL");
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte holds the flags and the rest is the text, so an empty input has nothing to
    // run.
    const unsigned flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> lines = fuzz::SplitLines(text);
    std::vector<OskUnicodeString> unicodeLines;
    // Lines are split before conversion, so both lists have the same count and order, and an index
    // means the same line in both.
    for (const auto& l : lines) {
        unicodeLines.push_back(fuzz::ToUnicode(l));
    }
    const Outcome n = Run<fuzz::Narrow>(lines, flags);
    const Outcome u = Run<fuzz::Unicode>(unicodeLines, flags);
    // On ASCII one byte is one code unit, which lets even the diagnostic positions be compared.
    if (fuzz::IsAscii(text)) {
        fuzz::Check(n.urlsCode == u.urlsCode && n.fetchCode == u.fetchCode && n.batchCode == u.batchCode &&
                        n.urlsBody == u.urlsBody && n.fetchURL == u.fetchURL && n.fetchBody == u.fetchBody &&
                        n.batchURL == u.batchURL && n.batchBody == u.batchBody &&
                        n.fetchWhy.reason == u.fetchWhy.reason && n.fetchWhy.index == u.fetchWhy.index &&
                        n.fetchWhy.position == u.fetchWhy.position && n.batchWhy.reason == u.batchWhy.reason &&
                        n.batchWhy.index == u.batchWhy.index && n.batchWhy.position == u.batchWhy.position,
                    "the instantiations disagree on ASCII input");
    }
    return 0;
}
