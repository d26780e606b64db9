// A batch answer decoded, then merged: every record in exactly one entry, and
// the output left alone when merging is refused. The same records merged
// under the choices of MergeOptions the first two bytes pick: records of URLs
// that disagree isolated, records kept apart, pass-through entries indexed,
// and a subset merged as the same records alone; the overloads taking a
// Diagnostic give the same and name the record or listed index refused.
#include "fuzz_support.h"

#include <map>
#include <optional>

#include "batch/batch_answer.h"

namespace {

// The records and result of a decoding on one walk, as text.
template <class S, class T>
std::string DecodedOn(const T& answer, std::optional<tavrin::detail::ScanPath> path) {
    std::vector<typename S::DynamicURLOnObject> records;
    // The result code heads the text, so two walks that append the same records but end with
    // different codes still differ.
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
    // The merge runs on whatever the decoder appended.
    static_cast<void>(S::DecodeBatchAnswer(answer, records));
    // Number the records through their element, so each output entry names
    // the records it stands for.
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].element = i;
    }
    // Starts with a marked entry, so that a refused merge that clears, grows or rewrites the
    // output is noticed.
    std::vector<typename S::MergedURLOnObjects> merged(1);
    merged[0].url = "held";
    const long code = S::MergeBatchAnswer(records, merged, cap);
    if (code == tavrin::kInvalidArg) {
        fuzz::Check(merged.size() == 1 && merged[0].url == T("held"), "a refused merge changed the output");
        return "refused";
    }
    // kOk means fewer entries than records, kFalse that nothing was merged: 5 records in 3 entries
    // give kOk, 5 in 5 give kFalse, and so do no records at all.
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
        // A cap of 0 sets no limit. A group of one is left out because a single record may be
        // larger than the cap.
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

// "url|value|rangeSize|indexes" for every entry.
template <class S>
std::string Picture(const std::vector<typename S::MergedURLOnObjects>& merged) {
    // Two merges compare equal when their entries agree in order, URL, first header's value, size,
    // record indexes and element. Reading rangeSize needs every entry to have one, pass-through
    // entries included.
    std::string out;
    for (const auto& m : merged) {
        out += fuzz::Utf8(m.url) + "|" + (m.headers.empty() ? "" : fuzz::Utf8(m.headers[0].value)) + "|" +
               std::to_string(*m.rangeSize) + "|";
        for (const auto& o : m.objects) {
            out += std::to_string(o.index) + " ";
        }
        out += (m.element ? std::to_string(*m.element) : "-") + "\n";
    }
    return out;
}

// The merge with a Diagnostic gives what the merge gives, and its Diagnostic
// agrees: no reason on success; on a refusal, the first listed record whose
// source or boid differs from the first listed record of its URL.
template <class S, class Records>
void CheckMergeDiagnostic(const tavrin::Diagnostic& d, long code, long plain, const Records& records,
                          const std::vector<unsigned long long>& listed) {
    fuzz::Check(code == plain && d.result == code, "the merge's Diagnostic overload gave another result");
    fuzz::Check((d.reason == tavrin::Reason::kNone) == tavrin::Succeeded(code), "merge diagnostic reason");
    fuzz::Check(d.position == tavrin::kNoIndex, "merge diagnostic position");
    if (tavrin::Succeeded(code)) {
        fuzz::Check(d.index == tavrin::kNoIndex, "merge diagnostic index");
        return;
    }
    fuzz::Check(d.reason == tavrin::Reason::kRecordsDisagree && d.index < records.size(), "merge diagnostic");
    std::map<std::string, std::size_t> firstOf;
    for (const unsigned long long listedIndex : listed) {
        const auto i = static_cast<std::size_t>(listedIndex);
        const auto& r = records[i];
        // emplace leaves a known URL as it is, so this yields the first listed record of the URL,
        // which is compared with itself on its first turn and does not differ. For the list 4, 2,
        // 0 with one URL, 2 and 0 are each held against 4.
        const auto& first = records[firstOf.emplace(fuzz::Utf8(r.url), i).first->second];
        const bool differs = !(first.source == r.source) || !(first.boid == r.boid);
        // Must hold at every step: a record that differs before d.index is reached fails it, and
        // so does a d.index that does not differ.
        fuzz::Check(differs == (i == d.index), "the merge's Diagnostic names another record than the first to differ");
        if (differs) {
            return;
        }
    }
    fuzz::Fail("the merge's Diagnostic names a record not listed");
}

// The merge under the choices of flags and pick; checks every choice's promise.
template <class S, class T>
void RunChoices(const T& answer, unsigned long long cap, unsigned flags, unsigned pick) {
    std::vector<typename S::DynamicURLOnObject> records;
    static_cast<void>(S::DecodeBatchAnswer(answer, records));  // a failed decode leaves the records read so far
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].element = i;
    }
    typename S::MergeOptions options;
    options.maxRangeSize = cap;
    options.isolateDisagreement = (flags & 1U) != 0;
    options.anyCaseNames = (flags & 2U) != 0;
    options.indexPassThrough = (flags & 4U) != 0;
    options.coalesceRanges = (flags & 8U) != 0;
    // Two bits give 0 to 3. flags = 0x55 turns on isolateDisagreement, indexPassThrough and the
    // records kept apart, and sets maxRanges to 1.
    options.maxRanges = (flags >> 4U) & 3U;
    options.keepApart.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // 31 leaves 1 when divided by 5, so this marks every fifth record: pick = 2 marks 3, 8,
        // 13. Without the flag the list still has its full length and marks none.
        options.keepApart[i] = (flags & 64U) != 0 && (i * 31 + pick) % 5 == 0;
    }
    // The URLs whose records disagree in source or boid.
    std::map<std::string, std::size_t> firstOf;
    std::map<std::string, bool> disagrees;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string url = fuzz::Utf8(records[i].url);
        // fresh is false when the URL was seen before, and at then stands on its first record.
        // Comparing with the first is enough: records that each agree with it agree with one
        // another.
        const auto [at, fresh] = firstOf.emplace(url, i);
        if (!fresh &&
            (!(records[at->second].source == records[i].source) || !(records[at->second].boid == records[i].boid))) {
            disagrees[url] = true;
        }
    }
    std::vector<typename S::MergedURLOnObjects> merged;
    const long code = S::MergeBatchAnswer(records, merged, options);
    std::vector<unsigned long long> every(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        every[i] = i;
    }
    tavrin::Diagnostic why;
    std::vector<typename S::MergedURLOnObjects> diagnosed;
    // why is passed by reference and read only inside the check, after the merge in the second
    // argument has filled it, so the order in which the arguments are evaluated does not matter.
    CheckMergeDiagnostic<S>(why, S::MergeBatchAnswer(records, diagnosed, options, why), code, records, every);
    fuzz::Check(tavrin::Failed(code) || Picture<S>(diagnosed) == Picture<S>(merged),
                "the merge's Diagnostic overload merged otherwise");
    if (code == tavrin::kInvalidArg) {
        fuzz::Check(!options.isolateDisagreement && !disagrees.empty(), "a merge refused without disagreement");
        return;
    }
    // Together with the check above: a merge is refused exactly when records of a URL disagree and
    // isolateDisagreement is off. Records kept apart count too, since the map was built without
    // looking at keepApart.
    fuzz::Check(options.isolateDisagreement || disagrees.empty(), "a disagreement merged");
    fuzz::Check(code == (merged.size() < records.size() ? tavrin::kOk : tavrin::kFalse), "merge result code");
    std::vector<int> seen(records.size(), 0);
    for (const auto& m : merged) {
        // Told by element and not by an empty objects, because indexPassThrough gives such an
        // entry one object. An entry made by merging must therefore have no element.
        const bool passThrough = m.element.has_value();
        if (passThrough) {
            fuzz::Check(*m.element < records.size(), "pass-through entry");
            fuzz::Check(options.indexPassThrough ? m.objects.size() == 1 && m.objects[0].index == *m.element
                                                 : m.objects.empty(),
                        "a pass-through entry's objects");
            ++seen[static_cast<std::size_t>(*m.element)];
            continue;
        }
        for (const auto& o : m.objects) {
            const auto at = static_cast<std::size_t>(o.index);
            fuzz::Check(o.index < records.size() && records[at].url == m.url, "merged object");
            fuzz::Check(!options.keepApart[at], "a record kept apart was merged");
            // Looking a URL up this way adds it with false when it is missing, so from here on an
            // empty map no longer stands for no disagreement; the tests of disagrees.empty() have
            // to come before this loop.
            fuzz::Check(!disagrees[fuzz::Utf8(m.url)], "a record of a disagreeing URL was merged");
            ++seen[at];
        }
    }
    for (const int s : seen) {
        fuzz::Check(s == 1, "a record is not in exactly one entry");
    }
    // A subset, listed backwards: as those records alone, in that order.
    std::vector<unsigned long long> subset;
    std::vector<typename S::DynamicURLOnObject> alone;
    typename S::MergeOptions aloneOptions = options;
    // keepApart goes by a record's place in the vector merged, so the copies in alone need a list
    // of their own, while the merge by subset uses the original one.
    aloneOptions.keepApart.clear();
    // Testing before the decrement takes i from the last record down to 0 without wrapping. For 6
    // records and pick = 1, records 5 and 2 are left out and subset becomes 4, 3, 1, 0.
    for (std::size_t i = records.size(); i-- > 0;) {
        if ((i + pick) % 3 != 0) {
            subset.push_back(i);
            alone.push_back(records[i]);
            aloneOptions.keepApart.push_back(options.keepApart[i]);
        }
    }
    std::vector<typename S::MergedURLOnObjects> bySubset;
    std::vector<typename S::MergedURLOnObjects> byAlone;
    const long a = S::MergeBatchAnswer(records, subset, bySubset, options);
    const long b = S::MergeBatchAnswer(alone, byAlone, aloneOptions);
    std::vector<typename S::MergedURLOnObjects> subsetDiagnosed;
    CheckMergeDiagnostic<S>(why, S::MergeBatchAnswer(records, subset, subsetDiagnosed, options, why), a, records,
                            subset);
    // A list ended by an index listed before, or past the end: named at its place.
    std::vector<unsigned long long> faulty = subset;
    const bool repeated = (pick & 1U) != 0 && !subset.empty();
    // An even pick, or an empty subset with nothing to repeat, gives an index past the end; pick =
    // 0 gives records.size(), the smallest such index.
    faulty.push_back(repeated ? subset.front() : records.size() + pick);
    const long f = S::MergeBatchAnswer(records, faulty, subsetDiagnosed, options, why);
    // Here index is the place in the list, not a record's number: the faulty one was added last,
    // at subset.size(). The fault in the list must be named even when the listed records disagree
    // as well.
    fuzz::Check(f == tavrin::kInvalidArg && why.result == f && why.index == subset.size() &&
                    why.reason == (repeated ? tavrin::Reason::kIndexRepeated : tavrin::Reason::kIndexPastEnd),
                "the Diagnostic of a faulty list");
    fuzz::Check(a == b, "a subset merged otherwise than its records alone");
    for (auto& m : byAlone) {
        for (auto& o : m.objects) {
            // Indexes from the merge of alone count in alone and are mapped back: 1 becomes
            // subset[1], record 3 in the example above. element needs no mapping, as the copies
            // kept the numbers given before.
            o.index = subset[static_cast<std::size_t>(o.index)];
        }
    }
    fuzz::Check(Picture<S>(bySubset) == Picture<S>(byAlone), "a subset merged otherwise than its records alone");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The two bytes make a number from 0 to 65535, so the cap runs in steps of 64 up to 4194240
    // and is 0 only when both are 0. The same bytes are also flags and pick below.
    const unsigned long long cap = (static_cast<unsigned long long>(data[0]) << 8U | data[1]) * 64U;
    const std::string answer(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto unicode = fuzz::ToUnicode(answer);
    fuzz::CompareWalks([&](auto path) { return DecodedOn<fuzz::Narrow>(answer, path); });
    fuzz::CompareWalks([&](auto path) { return DecodedOn<fuzz::Unicode>(unicode, path); });
    // RunChoices and Run each decode the answer anew, because both overwrite every record's
    // element.
    RunChoices<fuzz::Narrow>(answer, cap, data[0], data[1]);
    RunChoices<fuzz::Unicode>(unicode, cap, data[0], data[1]);
    const std::string n = Run<fuzz::Narrow>(answer, cap);
    const std::string u = Run<fuzz::Unicode>(unicode, cap);
    if (fuzz::IsAscii(answer)) {
        fuzz::Check(n == u, "the instantiations disagree on ASCII input");
    }
    return 0;
}
