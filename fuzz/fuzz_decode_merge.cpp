// A batch answer decoded, then merged: every record in exactly one entry, and
// the output left alone when merging is refused.
#include "fuzz_support.h"

#include <optional>

#include "batch/batch_answer.h"

namespace {

// The records and result of a decoding on one walk, as text.
template <class S, class T>
std::string DecodedOn(const T& answer, std::optional<tavrin::detail::ScanPath> path) {
    std::vector<typename S::DynamicURLOnObject> records;
    std::string out = std::to_string(tavrin::detail::DecodeBatchAnswerOn(answer, records, path)) + "\n";
    for (const auto& r : records) {
        for (const T* s :
             {&r.source, &r.boid, &r.filename, &r.format, &r.version, &r.type, &r.derivedVersion, &r.url}) {
            out += fuzz::Utf8(*s) + "|";
        }
        out += (r.element ? std::to_string(*r.element) : "-") + "|";
        for (const auto& h : r.headers) {
            out += fuzz::Utf8(h.name) + ":" + fuzz::Utf8(h.value) + ";";
        }
        out += "\n";
    }
    return out;
}

template <class S, class T>
std::string Run(const T& answer, unsigned long long cap) {
    std::vector<typename S::DynamicURLOnObject> records;
    S::DecodeBatchAnswer(answer, records);
    // Number the records through their element, so each output entry names
    // the records it stands for.
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].element = i;
    }
    std::vector<typename S::MergedURLOnObjects> merged(1);
    merged[0].url = "held";
    const long code = S::MergeBatchAnswer(records, merged, cap);
    if (code == tavrin::kInvalidArg) {
        fuzz::Check(merged.size() == 1 && merged[0].url == T("held"), "a refused merge changed the output");
        return "refused";
    }
    fuzz::Check(code == (merged.size() < records.size() ? tavrin::kOk : tavrin::kFalse), "merge result code");
    std::vector<int> seen(records.size(), 0);
    std::string out;
    for (const auto& m : merged) {
        if (m.objects.empty()) {
            fuzz::Check(m.element.has_value() && *m.element < records.size(), "pass-through entry");
            ++seen[static_cast<std::size_t>(*m.element)];
        }
        for (const auto& o : m.objects) {
            fuzz::Check(o.index < records.size() && o.element == records[static_cast<std::size_t>(o.index)].element,
                        "merged object");
            fuzz::Check(records[static_cast<std::size_t>(o.index)].url == m.url, "a record merged under another URL");
            ++seen[static_cast<std::size_t>(o.index)];
        }
        if (cap != 0 && m.objects.size() > 1) {
            fuzz::Check(*m.rangeSize <= cap, "a group passed the cap");
        }
        out += fuzz::Utf8(m.url) + "|" + (m.headers.empty() ? "" : fuzz::Utf8(m.headers[0].value)) + "|" +
               std::to_string(*m.rangeSize) + "\n";
    }
    for (const int s : seen) {
        fuzz::Check(s == 1, "a record is not in exactly one entry");
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned long long cap = (static_cast<unsigned long long>(data[0]) << 8U | data[1]) * 64U;
    const std::string answer(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto unicode = fuzz::ToUnicode(answer);
    fuzz::CompareWalks([&](auto path) { return DecodedOn<fuzz::Narrow>(answer, path); });
    fuzz::CompareWalks([&](auto path) { return DecodedOn<fuzz::Unicode>(unicode, path); });
    const std::string n = Run<fuzz::Narrow>(answer, cap);
    const std::string u = Run<fuzz::Unicode>(unicode, cap);
    if (fuzz::IsAscii(answer)) {
        fuzz::Check(n == u, "the instantiations disagree on ASCII input");
    }
    return 0;
}
