// An entry, its records and an HTTP answer to it, all from the input, split
// whole and in chunks: both must agree, every slice must lie in the body, and
// the bytes handed out must be the slices' bytes. Each chunk is fed from a
// buffer of its own size, so a read past a chunk is a sanitizer fault.
//
// Input: five lines, then the body:
//   status, and after a space the Content-Length, if any
//   Content-Type
//   Content-Range
//   the records' Range values, ";"-separated; a leading "~" names the
//   header "range" rather than "Range"; then a leading "!" adds a second
//   header to the record, so that it passes through; "*" at the start of
//   the line makes the entry the pass-through entry of a record whose value
//   is the rest of the line ("!bytes=0-9" when empty)
//
// Beyond whole and chunked agreeing: a 200 that says multipart/byteranges
// is refused, as is a 200 of another length than announced, an object asking a closed range is found at its first
// position and never longer than asked, a single part's slices lie inside its Content-Range, and every value
// ReadRangeValue reads reads back the same from its ranges written anew.
//   chunk sizes, blank-separated, used in turn (none: bytes of the body)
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
    std::string contentType, contentRange;
    std::vector<std::string> ranges;
    bool passThrough = false;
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
        in.contentLength = std::strtoull(afterStatus + 1, nullptr, 10);
    }
    in.contentType = lines[1];
    in.contentRange = lines[2];
    in.passThrough = !lines[3].empty() && lines[3][0] == '*';
    if (in.passThrough) {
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
std::string Run(const Input& in, const std::function<T(const std::string&)>& make) {
    std::vector<typename S::DynamicURLOnObject> records;
    typename S::MergedURLOnObjects entry;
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
        records.push_back(r);
        entry.objects.push_back({std::nullopt, i});
    }
    if (in.passThrough) {
        static_cast<typename S::DynamicURLOnObject&>(entry) = records[0];
        entry.objects.clear();
    }
    typename S::RangeAnswer answer;
    answer.status = in.status;
    answer.contentType = make(in.contentType);
    answer.contentRange = make(in.contentRange);
    answer.contentLength = in.contentLength;
    const std::size_t objects = in.passThrough ? 1 : records.size();

    // The whole body, from a buffer of exactly its size.
    const std::unique_ptr<char[]> whole(new char[in.body.size() + 1]);
    std::memcpy(whole.get(), in.body.data(), in.body.size());
    std::vector<typename S::ObjectSlice> slices;
    const long result = S::SplitRangeAnswer(entry, records, answer, whole.get(), in.body.size(), slices);
    fuzz::Check(
        result == tavrin::kOk || result == tavrin::kFalse || result == tavrin::kFail || result == tavrin::kInvalidArg,
        "result code");
    if (result < 0) {
        fuzz::Check(slices.empty(), "slices after a failure");
    } else {
        fuzz::Check(slices.size() == objects, "one slice per object");
        bool all = true;
        for (const auto& s : slices) {
            all = all && s.found;
            fuzz::Check(!s.found || (s.offset <= in.body.size() && s.length <= in.body.size() - s.offset),
                        "a slice outside the body");
        }
        fuzz::Check(result == (all ? tavrin::kOk : tavrin::kFalse), "S_OK exactly when all were found");
    }

    // The same body in chunks, each from a buffer of its own size.
    typename S::RangeAnswerSplitter splitter;
    long fed = splitter.Begin(entry, records, answer);
    std::map<std::size_t, std::string> bytes;
    std::size_t from = 0;
    for (std::size_t k = 0; fed == tavrin::kOk && from < in.body.size(); ++k) {
        const std::size_t size = std::min(in.chunks[k % in.chunks.size()], in.body.size() - from);
        const std::unique_ptr<char[]> chunk(new char[size]);
        std::memcpy(chunk.get(), in.body.data() + from, size);
        std::vector<typename S::ObjectBytes> pieces;
        fed = splitter.Feed(chunk.get(), size, pieces);
        for (const auto& p : pieces) {
            fuzz::Check(p.object < objects, "a piece of no object");
            fuzz::Check(
                p.data >= chunk.get() && p.size <= size && p.data - chunk.get() <= static_cast<long>(size - p.size),
                "a piece outside its chunk");
            std::string& b = bytes[p.object];
            fuzz::Check(p.objectOffset == b.size(), "pieces out of order");
            b.append(p.data, p.size);
        }
        from += size;
    }
    std::vector<typename S::ObjectSlice> chunked;
    const long finished = splitter.Finish(chunked);
    if (result == tavrin::kInvalidArg) {
        fuzz::Check(fed == tavrin::kInvalidArg && finished == tavrin::kFail, "a refused entry");
    } else {
        fuzz::Check(finished == result, "whole and chunked results differ");
        fuzz::Check(chunked.size() == slices.size(), "whole and chunked slices differ");
        for (std::size_t k = 0; k < slices.size(); ++k) {
            const auto& a = slices[k];
            const auto& b = chunked[k];
            fuzz::Check(a.found == b.found && a.offset == b.offset && a.length == b.length && a.first == b.first,
                        "whole and chunked slices differ");
            const std::string want =
                a.found ? in.body.substr(static_cast<std::size_t>(a.offset), static_cast<std::size_t>(a.length)) : "";
            fuzz::Check(bytes[k] == want, "the bytes handed out are not the slice's");
        }
    }
    CheckAsked<S, T>(in, records, entry, result, slices, make);
    std::string out = std::to_string(result);
    for (const auto& s : slices) {
        out += " " + std::to_string(s.found) + ":" + std::to_string(s.offset) + "+" + std::to_string(s.length);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = Read(std::string(reinterpret_cast<const char*>(data), size));
    const std::string n = Run<fuzz::Narrow, std::string>(in, [](const std::string& s) { return s; });
    const std::string u = Run<fuzz::Unicode, OskUnicodeString>(in, fuzz::ToUnicode);
    if (fuzz::IsAscii(in.contentType) && fuzz::IsAscii(in.contentRange)) {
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
