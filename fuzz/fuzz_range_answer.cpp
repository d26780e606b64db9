// An entry, its records and an HTTP answer to it, all from the input, split
// whole and in chunks, on both roads (a RangeAnswer, and the checked road of
// a RangeAnswerHead): each road's whole and chunked splits must agree, with
// the same reason and position, every slice must lie in the body, and the
// bytes handed out must be the slices' bytes. Each chunk is fed from a
// buffer of its own size, so a read past a chunk is a sanitizer fault.
//
// Input: five lines, then the body:
//   status, then after a space the Content-Length ("-": none), then after a
//   space the Content-Encoding, if any
//   Content-Type
//   Content-Range
//   the records' Range values, ";"-separated; a leading "~" names the
//   header "range" rather than "Range"; then a leading "!" adds a second
//   header to the record, so that it passes through; "*" at the start of
//   the line makes the entry the pass-through entry of a record whose value
//   is the rest of the line ("!bytes=0-9" when empty); "=" at the start asks
//   the ranges of the Range value that follows (Begin with asked ranges)
//   chunk sizes, blank-separated, used in turn (none: bytes of the body)
//
// Beyond whole and chunked agreeing: a 200 that says multipart/byteranges
// is refused, as is a 200 of another length than announced, an object asking a closed range is found at its first
// position and never longer than asked, a single part's slices lie inside its Content-Range, and every value
// ReadRangeValue reads reads back the same from its ranges written anew. On the checked road: a coded 200 or 206
// never gives S_OK (nor a found slice), no piece comes for an object after it was reported complete, a reader that
// stops once every object is complete gets S_OK and the same slices, the checked road refuses only what the plain
// road takes for its own reasons and otherwise agrees with it, and asking one range equals a pass-through entry
// asking it. The content's length the splitter gives is checked as CheckLength says. ReadContentRange and
// ReadRangeAnswerHeader (both records) are fed the head lines too.
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "fuzz_support.h"

namespace {

struct Input {
    int status = 0;
    std::optional<unsigned long long> contentLength;
    std::string contentEncoding;
    std::string contentType, contentRange;
    std::vector<std::string> ranges;
    bool passThrough = false;
    std::optional<std::string> askedValue;  // "=": the Range value whose ranges are asked
    std::vector<std::size_t> chunks;
    std::string body;
};

Input Read(const std::string& text) {
    Input in;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (lines.size() < 5) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(pos));
            pos = text.size();
            break;
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    lines.resize(5);
    in.body = text.substr(pos);
    char* afterStatus = nullptr;
    in.status = static_cast<int>(std::strtol(lines[0].c_str(), &afterStatus, 10));
    if (afterStatus != nullptr && *afterStatus == ' ') {
        char* afterLength = nullptr;
        const unsigned long long length = std::strtoull(afterStatus + 1, &afterLength, 10);
        if (afterLength != afterStatus + 1) {
            in.contentLength = length;
        } else if (*afterLength == '-') {
            ++afterLength;
        }
        if (*afterLength == ' ') {
            in.contentEncoding = afterLength + 1;
        }
    }
    in.contentType = lines[1];
    in.contentRange = lines[2];
    in.passThrough = !lines[3].empty() && lines[3][0] == '*';
    if (!lines[3].empty() && lines[3][0] == '=') {
        in.askedValue = lines[3].substr(1);
        in.ranges.push_back("!" + lines[3].substr(1));  // the same value, for the plain road's pass-through
        in.passThrough = true;
    } else if (in.passThrough) {
        in.ranges.push_back(lines[3].size() > 1 ? "!" + lines[3].substr(1) : "!bytes=0-9");
    } else {
        std::size_t at = 0;
        while (in.ranges.size() < 64) {
            const std::size_t semi = lines[3].find(';', at);
            in.ranges.push_back(lines[3].substr(at, semi == std::string::npos ? std::string::npos : semi - at));
            if (semi == std::string::npos) {
                break;
            }
            at = semi + 1;
        }
    }
    const char* p = lines[4].c_str();
    while (*p != '\0' && in.chunks.size() < 64) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p) {
            break;
        }
        in.chunks.push_back(n == 0 ? 1 : static_cast<std::size_t>(n));
        p = end;
    }
    if (in.chunks.empty() && !in.body.empty()) {
        in.chunks.push_back(1 + static_cast<unsigned char>(in.body[0]) % 31);
    }
    return in;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return s;
}

std::string Trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "a-b" in at most 19 digits each, a <= b: the range; else nothing.
std::optional<std::pair<unsigned long long, unsigned long long>> Closed(const std::string& text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 19 || text.size() - dash - 1 == 0 ||
        text.size() - dash - 1 > 19 || text.find_first_not_of("0123456789") != dash ||
        text.find_first_not_of("0123456789", dash + 1) != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long a = std::stoull(text.substr(0, dash));
    const unsigned long long b = std::stoull(text.substr(dash + 1));
    if (b < a) {
        return std::nullopt;
    }
    return std::make_pair(a, b);
}

// The checks of what was asked against what was found (see the top).
template <class S, class T>
void CheckAsked(const Input& in, const std::vector<typename S::DynamicURLOnObject>& records,
                const typename S::MergedURLOnObjects& entry, long result,
                const std::vector<typename S::ObjectSlice>& slices, const std::function<T(const std::string&)>& make) {
    const std::string media = Lower(Trim(in.contentType.substr(0, in.contentType.find(';'))));
    if (in.status == 200 && media == "multipart/byteranges") {
        fuzz::Check(result == tavrin::kFail || result == tavrin::kInvalidArg, "a 200 multipart sliced as content");
    }
    if (in.status == 200 && in.contentLength && *in.contentLength != in.body.size()) {
        fuzz::Check(result == tavrin::kFail || result == tavrin::kInvalidArg, "a 200 of another length sliced");
    }
    if (result < 0) {
        return;
    }
    std::optional<std::pair<unsigned long long, unsigned long long>> part;
    std::optional<unsigned long long> total;
    const std::string range = Lower(Trim(in.contentRange));
    if (in.status == 206 && media != "multipart/byteranges" && range.rfind("bytes ", 0) == 0) {
        const std::string positions = Trim(range.substr(6));
        part = Closed(positions.substr(0, positions.find('/')));
        const std::string after =
            positions.find('/') == std::string::npos ? "" : positions.substr(positions.find('/') + 1);
        if (!after.empty() && after.size() <= 19 && after.find_first_not_of("0123456789") == std::string::npos) {
            total = std::stoull(after);
        }
    }
    for (std::size_t k = 0; k < slices.size(); ++k) {
        const auto& s = slices[k];
        if (!s.found) {
            continue;
        }
        if (part) {
            fuzz::Check(s.first >= part->first && s.first <= part->second && s.length <= part->second - s.first + 1,
                        "a slice outside its single part");
            fuzz::Check(s.length > 0, "an empty slice of a single part");
        }
        if (entry.objects.empty()) {
            continue;
        }
        const auto& headers = records[static_cast<std::size_t>(entry.objects[k].index)].headers;
        const std::string value = fuzz::Utf8(headers[0].value);
        const auto asked =
            headers.size() == 1 && Lower(value.substr(0, 6)) == "bytes=" ? Closed(value.substr(6)) : std::nullopt;
        if (asked) {
            fuzz::Check(s.first == asked->first && s.length <= asked->second - asked->first + 1,
                        "an object found other than asked");
            fuzz::Check(in.status != 200 || s.offset == s.first, "a 200 slice not at its position");
            if (total && asked->second < *total) {
                fuzz::Check(s.length == asked->second - asked->first + 1, "an object cut short within the content");
            }
        }
    }
    // ReadRangeValue reads the values back from its own ranges.
    for (const auto& r : records) {
        for (const auto& h : r.headers) {
            std::vector<typename S::ByteRangeSpec> read;
            if (S::ReadRangeValue(h.value, read) != tavrin::kOk) {
                fuzz::Check(read.empty(), "ranges left after a refused value");
                continue;
            }
            std::string again = "bytes=";
            for (const auto& item : read) {
                again += again.size() > 6 ? "," : "";
                switch (item.kind) {
                    case S::ByteRangeSpec::Kind::closed:
                        again += std::to_string(item.first) + "-" + std::to_string(item.last);
                        break;
                    case S::ByteRangeSpec::Kind::open: again += std::to_string(item.first) + "-"; break;
                    case S::ByteRangeSpec::Kind::suffix: again += "-" + std::to_string(item.length); break;
                }
            }
            std::vector<typename S::ByteRangeSpec> reread;
            fuzz::Check(S::ReadRangeValue(make(again), reread) == tavrin::kOk && reread.size() == read.size(),
                        "a range value does not read back");
            for (std::size_t i = 0; i < read.size(); ++i) {
                fuzz::Check(reread[i].kind == read[i].kind && reread[i].first == read[i].first &&
                                reread[i].last == read[i].last && reread[i].length == read[i].length,
                            "a range value does not read back");
            }
        }
    }
}

template <class S, class T>
struct Setup {
    std::vector<typename S::DynamicURLOnObject> records;
    typename S::MergedURLOnObjects entry;
    typename S::RangeAnswerHead head;  // its RangeAnswer part is the plain road's answer
    std::size_t objects = 0;
};

template <class S, class T>
Setup<S, T> MakeSetup(const Input& in, const std::function<T(const std::string&)>& make) {
    Setup<S, T> set;
    for (std::size_t i = 0; i < in.ranges.size(); ++i) {
        typename S::DynamicURLOnObject r;
        r.url = make("u");
        std::string value = in.ranges[i];
        const bool lower = !value.empty() && value[0] == '~';
        value = lower ? value.substr(1) : value;
        const bool second = !value.empty() && value[0] == '!';
        r.headers.push_back({make(lower ? "range" : "Range"), make(second ? value.substr(1) : value)});
        if (second) {
            r.headers.push_back({make("X"), make("y")});
        }
        set.records.push_back(r);
        set.entry.objects.push_back({std::nullopt, i});
    }
    if (in.passThrough) {
        static_cast<typename S::DynamicURLOnObject&>(set.entry) = set.records[0];
        set.entry.objects.clear();
    }
    set.head.status = in.status;
    set.head.contentType = make(in.contentType);
    set.head.contentRange = make(in.contentRange);
    set.head.contentLength = in.contentLength;
    set.head.contentEncoding = make(in.contentEncoding);
    set.objects = in.passThrough ? 1 : set.records.size();
    return set;
}

struct Streamed {
    long result = 0;
    tavrin::Diagnostic why;  // position into the body
    std::vector<std::array<unsigned long long, 4>> slices;
    std::map<std::size_t, std::string> bytes;
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> completedIn;  // object -> the chunk [from, to)
    bool allComplete = false;                  // reached before the body's end, when stopping there
    std::optional<unsigned long long> length;  // the content's length the splitter gave after Finish
};

template <class Slice>
std::vector<std::array<unsigned long long, 4>> Flat(const std::vector<Slice>& slices) {
    std::vector<std::array<unsigned long long, 4>> out;
    for (const auto& s : slices) {
        out.push_back({s.found ? 1ULL : 0ULL, s.offset, s.length, s.first});
    }
    return out;
}

// Feeds the body in the input's chunks, each from a buffer of its own size,
// to a splitter begun with `begun`; checks the pieces as they come. With
// stopEarly, stops as soon as every object is complete.
template <class S>
Streamed Stream(const Input& in, typename S::RangeAnswerSplitter& splitter, long begun, std::size_t objects,
                bool stopEarly) {
    Streamed out;
    long fed = begun;
    std::map<std::size_t, bool> complete;
    const tavrin::Diagnostic atBegin = splitter.Diagnosis();
    tavrin::Diagnostic failed;
    std::optional<unsigned long long> known = splitter.ContentLength();
    fuzz::Check(begun >= 0 || !known, "a content length from a Begin that failed");
    std::size_t from = 0;
    for (std::size_t k = 0; fed >= 0 && from < in.body.size(); ++k) {
        if (stopEarly && splitter.AllComplete()) {
            out.allComplete = true;
            break;
        }
        const std::size_t size = std::min(in.chunks[k % in.chunks.size()], in.body.size() - from);
        const std::unique_ptr<char[]> chunk(new char[size]);
        std::memcpy(chunk.get(), in.body.data() + from, size);
        std::vector<typename S::ObjectBytes> pieces;
        std::vector<std::size_t> completed;
        fed = splitter.Feed(chunk.get(), size, pieces, completed);
        for (const auto& p : pieces) {
            fuzz::Check(p.object < objects, "a piece of no object");
            fuzz::Check(
                p.data >= chunk.get() && p.size <= size && p.data - chunk.get() <= static_cast<long>(size - p.size),
                "a piece outside its chunk");
            fuzz::Check(complete.count(p.object) == 0, "a piece of an object after it was complete");
            std::string& b = out.bytes[p.object];
            fuzz::Check(p.objectOffset == b.size(), "pieces out of order");
            b.append(p.data, p.size);
        }
        for (const std::size_t c : completed) {
            fuzz::Check(c < objects && complete.emplace(c, true).second && splitter.IsComplete(c),
                        "an object completed twice, or of no object");
            out.completedIn[c] = {from, from + size};
        }
        const std::optional<unsigned long long> length = splitter.ContentLength();
        fuzz::Check(!known || length == known, "the content length changed once given");
        known = length;
        if (fed < 0) {
            failed = splitter.Diagnosis();
            fuzz::Check(failed.position == tavrin::kNoIndex || failed.position <= size, "a position past its chunk");
            if (failed.position != tavrin::kNoIndex) {
                failed.position += from;
            }
        }
        from += size;
    }
    std::vector<typename S::ObjectSlice> slices;
    out.result = splitter.Finish(slices);
    out.why = begun < 0 ? atBegin : fed < 0 ? failed : splitter.Diagnosis();
    out.slices = Flat(slices);
    out.length = splitter.ContentLength();
    fuzz::Check(!known || out.length == known, "the content length lost at Finish");
    return out;
}

// The content's length a splitter gives is the answer's own: the same fed in
// chunks as fed the whole body at once (the whole-body split's way), none for
// a status that holds no content, and for a 200 and a single part the head's,
// every slice of the whole-body split inside it. (A multipart part whose
// total is "*" is not held to a total a later part gives.)
template <class S, class Answer, class Entry, class Records>
void CheckLength(const Input& in, const Entry& entry, const Records& records, const Answer& answer,
                 const Streamed& chunked, long whole, const std::vector<typename S::ObjectSlice>& slices) {
    typename S::RangeAnswerSplitter once;
    const long begun = once.Begin(entry, records, answer);
    std::vector<typename S::ObjectBytes> pieces;
    if (begun >= 0 && !in.body.empty()) {
        (void)once.Feed(in.body.data(), in.body.size(), pieces);
    }
    std::vector<typename S::ObjectSlice> ignored;
    (void)once.Finish(ignored);
    fuzz::Check(once.ContentLength() == chunked.length, "whole and chunked content lengths differ");
    const auto& length = chunked.length;
    if (begun >= 0 && in.status == 200) {
        fuzz::Check(length == in.contentLength, "a 200's content length is not its Content-Length");
    }
    const std::string media = Lower(Trim(in.contentType.substr(0, in.contentType.find(';'))));
    if (begun >= 0 && in.status == 206 && media != "multipart/byteranges") {
        typename S::ContentRange range;
        fuzz::Check(
            length == (S::ReadContentRange(answer.contentRange, range) == tavrin::kOk ? range.total : std::nullopt),
            "a single part's content length is not its total");
    }
    if (in.status != 200 && in.status != 206) {
        fuzz::Check(!length, "a content length from a status that holds no content");
    }
    if (whole >= 0 && length && media != "multipart/byteranges") {
        for (const auto& s : slices) {
            fuzz::Check(!s.found || (s.first <= *length && s.length <= *length - s.first),
                        "a slice outside the content's length");
        }
    }
}

// Where objects were reported complete: in a 200, in the chunk holding the
// last byte of the object's slice; in a single part, never before Finish.
void CheckCompletions(const Input& in, const Streamed& s) {
    const std::string media = Lower(Trim(in.contentType.substr(0, in.contentType.find(';'))));
    for (const auto& [object, chunk] : s.completedIn) {
        if (in.status == 206 && media != "multipart/byteranges") {
            fuzz::Fail("a single part's object complete before the body's end");
        }
        if (in.status == 200 && s.result >= 0) {
            const auto& slice = s.slices.at(object);
            const unsigned long long end = slice[1] + slice[2];
            fuzz::Check(slice[0] == 1 && end > chunk.first && end <= chunk.second,
                        "a 200's object complete away from its last byte");
        }
    }
}

// The plain road: a RangeAnswer, as the library always split.
template <class S, class T>
std::pair<long, std::vector<std::array<unsigned long long, 4>>> RunPlain(
    const Input& in, const Setup<S, T>& set, const std::function<T(const std::string&)>& make) {
    const typename S::RangeAnswer& answer = set.head;
    // The whole body, from a buffer of exactly its size.
    const std::unique_ptr<char[]> whole(new char[in.body.size() + 1]);
    std::memcpy(whole.get(), in.body.data(), in.body.size());
    std::vector<typename S::ObjectSlice> slices;
    const long result = S::SplitRangeAnswer(set.entry, set.records, answer, whole.get(), in.body.size(), slices);
    fuzz::Check(
        result == tavrin::kOk || result == tavrin::kFalse || result == tavrin::kFail || result == tavrin::kInvalidArg,
        "result code");
    if (result < 0) {
        fuzz::Check(slices.empty(), "slices after a failure");
    } else {
        fuzz::Check(slices.size() == set.objects, "one slice per object");
        bool all = true;
        for (const auto& s : slices) {
            all = all && s.found;
            fuzz::Check(!s.found || (s.offset <= in.body.size() && s.length <= in.body.size() - s.offset),
                        "a slice outside the body");
        }
        fuzz::Check(result == (all ? tavrin::kOk : tavrin::kFalse), "S_OK exactly when all were found");
    }
    typename S::RangeAnswerSplitter splitter;
    const Streamed chunked =
        Stream<S>(in, splitter, splitter.Begin(set.entry, set.records, answer), set.objects, false);
    CheckCompletions(in, chunked);
    CheckLength<S>(in, set.entry, set.records, answer, chunked, result, slices);
    if (result == tavrin::kInvalidArg) {
        fuzz::Check(chunked.result == tavrin::kFail, "a refused entry");
    } else {
        fuzz::Check(chunked.result == result, "whole and chunked results differ");
        fuzz::Check(chunked.slices == Flat(slices), "whole and chunked slices differ");
        for (std::size_t k = 0; k < slices.size(); ++k) {
            const auto& a = slices[k];
            const std::string want =
                a.found ? in.body.substr(static_cast<std::size_t>(a.offset), static_cast<std::size_t>(a.length)) : "";
            fuzz::Check(chunked.bytes.count(k) == 0 ? want.empty() : chunked.bytes.at(k) == want,
                        "the bytes handed out are not the slice's");
        }
    }
    CheckAsked<S, T>(in, set.records, set.entry, result, slices, make);
    return {result, Flat(slices)};
}

// Whether a Content-Encoding list names a coding but identity, read here on
// its own.
bool Coded(const std::string& list) {
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string coding = Lower(Trim(list.substr(at, comma - at)));
        if (!coding.empty() && coding != "identity") {
            return true;
        }
        at = comma + 1;
    }
    return false;
}

// The checked road: a RangeAnswerHead (or the asked ranges), against the
// plain road's result.
template <class S, class T>
std::string RunChecked(const Input& in, const Setup<S, T>& set, long plain,
                       const std::vector<std::array<unsigned long long, 4>>& plainSlices,
                       const std::function<T(const std::string&)>& make) {
    const std::unique_ptr<char[]> whole(new char[in.body.size() + 1]);
    std::memcpy(whole.get(), in.body.data(), in.body.size());
    std::vector<typename S::ObjectSlice> slices;
    tavrin::Diagnostic why;
    const long result = S::SplitRangeAnswer(set.entry, set.records, set.head, whole.get(), in.body.size(), slices, why);
    fuzz::Check(why.result == result && (why.reason == tavrin::Reason::kNone) == (result == tavrin::kOk),
                "a reason exactly when not S_OK");
    fuzz::Check(std::string(tavrin::ReasonText(why.reason)) != "unknown reason", "a reason without words");
    fuzz::Check(why.position == tavrin::kNoIndex || why.position <= in.body.size(), "a position past the body");
    fuzz::Check(why.index == tavrin::kNoIndex || why.index < set.objects, "an index of no object");
    if ((in.status == 200 || in.status == 206) && Coded(in.contentEncoding)) {
        fuzz::Check(result == tavrin::kFail || result == tavrin::kInvalidArg, "a coded body split");
    }
    if (result >= 0 && plain >= 0) {
        fuzz::Check(result == plain && Flat(slices) == plainSlices, "the roads disagree on an answer both take");
    } else if (result >= 0) {
        fuzz::Check(result == tavrin::kOk && plain == tavrin::kFail, "the checked road takes what the plain refuses");
    } else if (plain >= 0) {
        const tavrin::Reason r = why.reason;
        fuzz::Check(r == tavrin::Reason::kCodedBody || r == tavrin::Reason::kRepeatedPart ||
                        r == tavrin::Reason::kMoreThanAsked,
                    "the checked road refuses for a reason of its own");
    }

    // Streamed, to the end and stopping once every object is complete.
    for (const bool stopEarly : {false, true}) {
        typename S::RangeAnswerSplitter splitter;
        const Streamed chunked =
            Stream<S>(in, splitter, splitter.Begin(set.entry, set.records, set.head), set.objects, stopEarly);
        CheckCompletions(in, chunked);
        if (stopEarly) {
            if (chunked.allComplete) {
                fuzz::Check(chunked.result == tavrin::kOk, "a reader that stopped at completion refused");
                if (result == tavrin::kOk) {
                    fuzz::Check(chunked.slices == Flat(slices), "stopping at completion changed the slices");
                }
            }
            continue;
        }
        CheckLength<S>(in, set.entry, set.records, set.head, chunked, result, slices);
        fuzz::Check(chunked.result == (result == tavrin::kInvalidArg ? tavrin::kFail : result),
                    "whole and chunked results differ (checked)");
        fuzz::Check(chunked.slices == Flat(slices), "whole and chunked slices differ (checked)");
        fuzz::Check(
            chunked.why.reason == why.reason && chunked.why.index == why.index && chunked.why.position == why.position,
            "whole and chunked reasons differ");
        for (std::size_t k = 0; k < slices.size(); ++k) {
            const auto& a = slices[k];
            const std::string want =
                a.found ? in.body.substr(static_cast<std::size_t>(a.offset), static_cast<std::size_t>(a.length)) : "";
            fuzz::Check(chunked.bytes.count(k) == 0 ? want.empty() : chunked.bytes.at(k) == want,
                        "the bytes handed out are not the slice's (checked)");
        }
    }

    // Asking the ranges of a value: one range is the pass-through entry
    // asking it.
    std::string out = std::to_string(result) + " " + std::to_string(static_cast<unsigned>(why.reason));
    if (in.askedValue) {
        std::vector<typename S::ByteRangeSpec> asked;
        (void)S::ReadRangeValue(make(*in.askedValue), asked);
        typename S::RangeAnswerSplitter splitter;
        const long begun = splitter.Begin(asked, set.head);
        fuzz::Check(asked.empty() == (begun == tavrin::kInvalidArg), "asked ranges refused");
        const Streamed chunked = Stream<S>(in, splitter, begun, std::max<std::size_t>(asked.size(), 1), false);
        if (asked.size() == 1) {
            fuzz::Check(chunked.result == result && chunked.slices == Flat(slices) && chunked.why.reason == why.reason,
                        "one asked range split other than its pass-through entry");
        }
        out += " asked " + std::to_string(chunked.result) + " " + std::to_string(chunked.slices.size());
    }
    return out;
}

// The head lines read as a client hands them over, into both records.
template <class S, class T>
std::string ReadHeads(const Input& in, const std::function<T(const std::string&)>& make) {
    typename S::RangeAnswer plain;
    typename S::RangeAnswerHead head;
    std::string out;
    for (const std::string& line : {"HTTP/1.1 " + std::to_string(in.status) + " x", "Content-Type: " + in.contentType,
                                    in.contentRange, "Content-Encoding: " + in.contentEncoding, std::string()}) {
        tavrin::Diagnostic why;
        const long a = S::ReadRangeAnswerHeader(make(line), plain);
        const long b = S::ReadRangeAnswerHeader(make(line), head, why);
        fuzz::Check(why.result == b && (why.reason == tavrin::Reason::kNone) == (b >= 0), "a head reason");
        fuzz::Check(why.position == tavrin::kNoIndex || why.position <= fuzz::Units(make(line)), "a head position");
        const std::string name = Lower(line.substr(0, line.find(':')));
        if (name != "etag" && name != "last-modified") {
            fuzz::Check(a == b, "the head records read a line differently");
        }
        out += std::to_string(b) + " ";
    }
    fuzz::Check(head.status == plain.status && head.contentType == plain.contentType &&
                    head.contentRange == plain.contentRange && head.contentLength == plain.contentLength,
                "the head records differ");
    typename S::ContentRange range;
    const long read = S::ReadContentRange(make(in.contentRange), range);
    if (read == tavrin::kOk) {
        fuzz::Check(range.satisfied && range.first <= range.last && (!range.total || range.last < *range.total),
                    "a Content-Range out of order");
    } else if (read == tavrin::kFalse) {
        fuzz::Check(!range.satisfied && range.total && range.first == 0 && range.last == 0, "an unsatisfied range");
    } else {
        fuzz::Check(read == tavrin::kFail || read == tavrin::kInvalidArg, "a Content-Range result");
        fuzz::Check(range.satisfied && range.first == 0 && range.last == 0 && !range.total, "a range kept");
    }
    return out + std::to_string(read) + " " + std::to_string(range.first) + "-" + std::to_string(range.last);
}

template <class S, class T>
std::string Run(const Input& in, const std::function<T(const std::string&)>& make) {
    const Setup<S, T> set = MakeSetup<S, T>(in, make);
    const auto [plain, slices] = RunPlain<S, T>(in, set, make);
    std::string out = std::to_string(plain);
    for (const auto& s : slices) {
        out += " " + std::to_string(s[0]) + ":" + std::to_string(s[1]) + "+" + std::to_string(s[2]);
    }
    return out + " | " + RunChecked<S, T>(in, set, plain, slices, make) + " | " + ReadHeads<S, T>(in, make);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = Read(std::string(reinterpret_cast<const char*>(data), size));
    const std::string n = Run<fuzz::Narrow, std::string>(in, [](const std::string& s) { return s; });
    const std::string u = Run<fuzz::Unicode, OskUnicodeString>(in, fuzz::ToUnicode);
    if (fuzz::IsAscii(in.contentType) && fuzz::IsAscii(in.contentRange) && fuzz::IsAscii(in.contentEncoding)) {
        bool ascii = true;
        for (const auto& r : in.ranges) {
            ascii = ascii && fuzz::IsAscii(r);
        }
        if (ascii) {
            fuzz::Check(n == u, "the instantiations disagree on ASCII input");
        }
    }
    return 0;
}
