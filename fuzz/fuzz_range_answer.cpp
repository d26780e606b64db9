// An entry, its records and an HTTP answer to it, all from the input, split
// whole and in chunks: both must agree, every slice must lie in the body, and
// the bytes handed out must be the slices' bytes. Each chunk is fed from a
// buffer of its own size, so a read past a chunk is a sanitizer fault.
//
// Input: five lines, then the body:
//   status
//   Content-Type
//   Content-Range
//   the records' Range values, ";"-separated; a leading "!" adds a second
//   header to the record, so that it passes through; "*" as the whole line
//   makes the entry the pass-through entry of the first record
//   chunk sizes, blank-separated, used in turn (none: bytes of the body)
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "fuzz_support.h"

namespace {

struct Input {
    int status = 0;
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
    in.status = static_cast<int>(std::strtol(lines[0].c_str(), nullptr, 10));
    in.contentType = lines[1];
    in.contentRange = lines[2];
    in.passThrough = lines[3] == "*";
    if (in.passThrough) {
        in.ranges.push_back("!bytes=0-9");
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

template <class S, class T>
std::string Run(const Input& in, const std::function<T(const std::string&)>& make) {
    std::vector<typename S::DynamicURLOnObject> records;
    typename S::MergedURLOnObjects entry;
    for (std::size_t i = 0; i < in.ranges.size(); ++i) {
        typename S::DynamicURLOnObject r;
        r.url = make("u");
        const bool second = !in.ranges[i].empty() && in.ranges[i][0] == '!';
        r.headers.push_back({make("Range"), make(second ? in.ranges[i].substr(1) : in.ranges[i])});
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
