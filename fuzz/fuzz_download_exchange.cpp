// One merged entry's exchange of the downloads library (exchange/
// entry_transfer.h) driven without a network, as the HTTP client drives it:
// a response's status and head lines, then its body in chunks, then its end,
// into a sink that keeps the bytes. The input chooses a content, the records
// (ranges of one URL, merged as a round merges them), and an answer built
// from the content: a 200 whole, a single-part 206, a multipart/byteranges
// body or another status, whose parts may lie about their ranges, their
// lengths or the content's size, with extra head lines, bytes put in the
// body, the body cut short, and chunks of any size.
//
// Beyond not crashing: every record committed holds exactly the bytes that
// the answer served for its range, from an answer whose framing around them
// was checked: a part whose bytes the next delimiter follows at once (so
// that a part shorter or longer than its label, cut, or broken into serves
// nothing), a single part's body as it
// came, or a whole 200 body; at the record's position, cut at the size
// the label stated. A record committed from anything else (a misread
// framing, a wrong offset, a coded body, a 200 of a multipart type, a part
// whose framing turned out wrong after its bytes) is a fault; so is a write
// after a commit or of a record never opened.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <TavrinURLServices.h>

#include "exchange/entry_transfer.h"
#include "exchange/run_state.h"
#include "files/sink_destination.h"
#include "policy/settings.h"

namespace {

namespace d = tavrin::downloads::detail;
using Services = TavrinURLServices<std::string>;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The input, read a few bytes at a time; zeros once it runs out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned Short() {
        const unsigned high = Byte();
        return high << 8 | Byte();
    }
    // Up to `most` bytes, CR and LF left out (one head line).
    std::string Line(std::size_t most) {
        std::string s;
        const std::size_t n = std::min<std::size_t>(Byte() % (most + 1), size_ - std::min(at_, size_));
        for (std::size_t k = 0; k < n; ++k) {
            const char c = static_cast<char>(Byte());
            s += c == '\r' || c == '\n' ? ' ' : c;
        }
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A chunk of the body as the client hands it over: 1 to 1021 bytes.
std::size_t ChunkSize(Input& in) {
    const std::size_t base = in.Byte();
    return 1U + base * (in.Byte() % 4U + 1U);
}

std::string Content(std::size_t size, std::uint64_t seed) {
    std::string s(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return s;
}

// What the answer served: bytes said to be at [first, last] of a content of
// `total` bytes, and whether they are what the framing says (the part's
// length matches its range, and it was not cut or broken into).
struct Served {
    unsigned long long first = 0;
    unsigned long long last = 0;
    unsigned long long total = 0;
    std::string bytes;
    bool wellFormed = false;
    std::size_t headStart = 0;  // where its delimiter and head lines begin in the body (multipart)
    std::size_t bodyStart = 0;  // where its bytes begin in the body
    std::size_t bodyEnd = 0;    // and end
};

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> head;
    std::string body;
    std::vector<Served> served;
    std::optional<std::size_t> contentLength;  // as stated
};

std::string Range(unsigned long long first, unsigned long long last, unsigned long long total) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

// One part of the content around [first, last], perhaps lying.
Served MakePart(Input& in, const std::string& content, unsigned long long first, unsigned long long last) {
    Served p;
    p.first = first;
    p.last = std::max(first, last);
    p.total = content.size();
    const std::uint8_t lie = in.Byte();
    if (lie % 8 == 1) {
        p.total = p.total - 1U + in.Byte() % 3U;  // another size
    }
    const unsigned long long length = p.last - p.first + 1;
    for (unsigned long long k = 0; k < length && k < 1 << 16; ++k) {
        const unsigned long long at = p.first + k;
        p.bytes += at < content.size() ? content[static_cast<std::size_t>(at)] : 'z';
    }
    if (lie % 8 == 2 && !p.bytes.empty()) {
        p.bytes.pop_back();  // shorter than said
    } else if (lie % 8 == 3) {
        p.bytes += 'y';  // longer than said
    } else if (lie % 8 == 4) {
        // Another place's bytes under this label: the client cannot tell,
        // and the label is what was served.
        const unsigned long long from = in.Short() % (content.size() + 1);
        p.bytes = content.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length));
        p.bytes.resize(static_cast<std::size_t>(length), 'x');
    }
    // What it holds is served under its label, even where its length lies
    // (a record ending before the lie takes its bytes rightly); a label that
    // contradicts itself serves nothing.
    p.wellFormed = p.last < p.total;
    return p;
}

Answer MakeAnswer(Input& in, const std::string& content,
                  const std::vector<std::pair<unsigned long long, unsigned long long>>& asked) {
    Answer a;
    const std::uint8_t form = in.Byte() % 5;
    const auto pick = [&](std::size_t k) { return asked[k % asked.size()]; };
    if (form == 0) {
        a.status = 200;
        a.head.emplace_back("Content-Type", "application/octet-stream");
        a.body = content;
    } else if (form == 1 || form == 2) {
        a.status = 206;
        const std::size_t parts = form == 1 ? 1U : 1U + in.Byte() % 8U;
        for (std::size_t k = 0; k < parts; ++k) {
            auto [first, last] = pick(in.Byte());
            switch (in.Byte() % 4) {
                case 1: ++first; break;                        // a byte later than asked
                case 2: last += 50; break;                     // more, as a coalescing server sends
                case 3: first = pick(in.Byte()).first; break;  // from another record's start
                default: break;
            }
            last = std::min<unsigned long long>(last, content.size() + 8);
            a.served.push_back(MakePart(in, content, first, last));
        }
        if (form == 1) {
            const Served& p = a.served.front();
            a.head.emplace_back("Content-Type", "application/octet-stream");
            a.head.emplace_back("Content-Range", Range(p.first, p.last, p.total));
            a.body = p.bytes;
            a.served.front().bodyEnd = a.body.size();
        } else {
            a.head.emplace_back("Content-Type", "multipart/byteranges; boundary=SEP");
            for (Served& p : a.served) {
                p.headStart = a.body.size();
                a.body += "\r\n--SEP\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
                          Range(p.first, p.last, p.total) + "\r\n\r\n";
                p.bodyStart = a.body.size();
                a.body += p.bytes;
                p.bodyEnd = a.body.size();
            }
            a.body += "\r\n--SEP--\r\n";
        }
    } else {
        a.status = form == 3 ? static_cast<int>(in.Short() % 600) : 200;
        a.head.emplace_back("Content-Type", form == 3 ? "text/plain" : "multipart/byteranges; boundary=SEP");
        a.body = in.Line(64);
    }
    return a;
}

// Head lines and body changed as a misbehaving server would.
void Misbehave(Input& in, Answer& a) {
    const std::uint8_t what = in.Byte();
    if (what & 1) {
        a.contentLength = a.body.size() + ((what & 2) != 0 ? in.Byte() % 3U : 0U);
        a.head.emplace_back("Content-Length", std::to_string(*a.contentLength));
    }
    if (what & 4) {
        const std::string line = in.Line(48);
        const auto colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            a.head.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        }
    }
    if (what & 8) {
        a.head.emplace_back("Content-Encoding", what & 16 ? "gzip" : "identity");
    }
    if (what & 32) {
        // Bytes put into the body, in a part's bytes or between parts (a
        // part's head lines are left as framed: the splitter's own harness
        // reads heads of every shape); the parts after them move.
        std::size_t at = a.body.empty() ? 0 : in.Short() % a.body.size();
        for (const Served& s : a.served) {
            at = at > s.headStart && at < s.bodyStart ? s.headStart : at;
        }
        const std::string noise = in.Line(16);
        a.body.insert(at, noise);
        for (Served& s : a.served) {
            if (at <= s.headStart) {
                s.headStart += noise.size();
                s.bodyStart += noise.size();
                s.bodyEnd += noise.size();
            } else if (at < s.bodyEnd) {
                s.bodyEnd += noise.size();
            }
        }
    }
    if (what & 64 && !a.body.empty()) {
        a.body.resize(in.Short() % a.body.size());  // cut short
    }
    if (in.Byte() % 4 == 0 && a.head.size() > 1) {
        std::swap(a.head.front(), a.head.back());
    }
}

std::string Lower(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return s;
}

std::string Trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A coding other than identity in any Content-Encoding; a Content-Type of
// multipart/ anywhere in the head.
bool Encoded(const Answer& a) {
    for (const auto& [name, value] : a.head) {
        if (Lower(Trimmed(name)) != "content-encoding") {
            continue;
        }
        std::string list = Lower(value);
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            const std::string coding = Trimmed(list.substr(at, comma - at));
            if (!coding.empty() && coding != "identity") {
                return true;
            }
            at = comma + 1;
        }
    }
    return false;
}

bool MultipartType(const Answer& a) {
    for (const auto& [name, value] : a.head) {
        if (Lower(Trimmed(name)) == "content-type" && Lower(Trimmed(value)).rfind("multipart/", 0) == 0) {
            return true;
        }
    }
    return false;
}

// What the answer served, as delivered (`body`): a 200's whole body, cut at
// the size it stated; a single part's body under its label; the parts
// of a multipart body that came as framed, up to the delimiter after them.
// Nothing from a coded body, nor from a 200 of a multipart type.
std::vector<Served> ServedBy(const Answer& a, const std::string& body) {
    std::vector<Served> served;
    if (Encoded(a)) {
        return served;
    }
    if (a.status == 200 && !MultipartType(a) && !body.empty()) {
        Served whole;
        whole.last = body.size() - 1;
        whole.total = a.contentLength ? *a.contentLength : body.size();
        whole.bytes = body;
        whole.wellFormed = true;
        served.push_back(whole);
    } else if (a.status == 206 && !MultipartType(a) && a.served.size() == 1) {
        // A single part has no framing but the body's end: what came is
        // what was served under its label.
        Served part = a.served.front();
        part.bytes = body;
        served.push_back(part);
    } else if (a.status == 206) {
        // A part of a multipart body is what its label says it is when the
        // delimiter follows its bytes at once; its bytes are then those of
        // the body there, whatever they are.
        static const std::string kDelimiter = "\r\n--SEP";
        for (Served s : a.served) {
            if (!s.wellFormed) {
                continue;
            }
            const unsigned long long length = s.last - s.first + 1;
            const std::size_t end =
                s.bodyStart + static_cast<std::size_t>(std::min<unsigned long long>(length, 1U << 20));
            if (end + kDelimiter.size() <= body.size() && body.compare(end, kDelimiter.size(), kDelimiter) == 0) {
                s.bytes = body.substr(s.bodyStart, end - s.bodyStart);
                served.push_back(s);
            }
        }
    }
    return served;
}

// Keeps each record's bytes as the sink would, and checks the order of calls.
struct Kept {
    bool open = false;
    bool committed = false;
    std::string bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::string content = Content(1U + in.Short() % 3000U, in.Byte());
    const std::size_t count = 1U + in.Byte() % 6U;
    std::vector<Services::DynamicURLOnObject> records(count);
    std::vector<std::pair<unsigned long long, unsigned long long>> asked;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned long long first = in.Short() % (content.size() + 16);
        const unsigned long long last = first + in.Short() % 700;
        records[i].url = "http://127.0.0.1:9/r";
        records[i].boid = "B";
        records[i].element = i;
        records[i].headers = {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}};
        asked.emplace_back(first, last);
    }
    // Merged as a round merges them.
    Services::MergeOptions options;
    options.maxRanges = 10;
    options.maxRangeValueLength = 4000;
    options.coalesceRanges = in.Byte() % 2 == 0;
    options.isolateDisagreement = true;
    options.indexPassThrough = true;
    options.anyCaseNames = true;
    std::vector<Services::MergedURLOnObjects> entries;
    if (Services::MergeBatchAnswer(records, entries, options) < 0 || entries.empty() || entries[0].objects.empty()) {
        return 0;
    }
    const Services::MergedURLOnObjects& entry = entries[0];
    std::vector<std::size_t> members;
    for (const auto& o : entry.objects) {
        members.push_back(static_cast<std::size_t>(o.index));
    }
    Answer answer = MakeAnswer(in, content, asked);
    Misbehave(in, answer);

    std::vector<Kept> kept(count);
    d::SinkCalls calls;
    calls.open = [&kept](std::size_t i, std::string&) {
        if (i >= kept.size() || kept[i].open || kept[i].committed) {
            Fail("an open of a record open or committed");
        }
        kept[i].open = true;
        kept[i].bytes.clear();
        return true;
    };
    calls.write = [&kept](std::size_t i, unsigned long long at, const char* bytes, std::size_t n, std::string&) {
        if (i >= kept.size() || !kept[i].open || at > (1ULL << 20)) {
            Fail("a write of a record not open, or far past its range");
        }
        std::string& b = kept[i].bytes;
        b.resize(std::max<std::size_t>(b.size(), static_cast<std::size_t>(at) + n));
        b.replace(static_cast<std::size_t>(at), n, bytes, n);
        return true;
    };
    calls.commit = [&kept](std::size_t i, unsigned long long length, std::string&) {
        if (i >= kept.size() || !kept[i].open) {
            Fail("a commit of a record not open");
        }
        if (kept[i].bytes.size() != length) {
            Fail("a record committed at another length than its bytes");
        }
        kept[i].open = false;
        kept[i].committed = true;
        return true;
    };
    calls.abandon = [&kept](std::size_t i) {
        if (i >= kept.size()) {
            Fail("an abandon of no record");
        }
        kept[i] = Kept();
    };
    d::SinkDestination destination(calls);
    d::RunSettings settings;
    std::vector<std::string> names(count);
    d::TransferContext ctx{destination, settings, records, names, ".x-1-", {}, {}, {},     {},
                           {},          {},       {},      0,     0,       {}, {}, nullptr};
    ctx.records.resize(count);
    ctx.tickets.resize(count);
    ctx.versions[entry.url].records.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        ctx.versions[entry.url].records[i] = i;
    }

    // The exchange, as the HTTP client drives it.
    d::EntryTransfer transfer(ctx, entry, members);
    (void)transfer.Request();
    transfer.OnResponse(answer.status);
    for (const auto& [name, value] : answer.head) {
        transfer.OnHeader(name, value);
    }
    // The client reads no more than a stated length; less is a transport failure.
    std::string body = answer.body;
    const bool cutShort = answer.contentLength && body.size() < *answer.contentLength;
    if (answer.contentLength && body.size() > *answer.contentLength) {
        body.resize(*answer.contentLength);
    }
    d::HttpOutcome outcome;
    outcome.status = answer.status;
    std::size_t at = 0;
    bool going = true;
    while (at < body.size() && going) {
        const std::size_t n = std::min<std::size_t>(body.size() - at, ChunkSize(in));
        const std::string chunk = body.substr(at, n);  // a buffer of its own size
        going = transfer.OnBody(chunk.data(), chunk.size());
        at += n;
    }
    outcome.abortedByUs = !going;
    outcome.transportFailed = going && cutShort;
    outcome.retryable = outcome.transportFailed;
    outcome.fault =
        outcome.transportFailed ? tavrin::downloads::TransportFault::kOther : tavrin::downloads::TransportFault::kNone;
    outcome.error = outcome.transportFailed ? "cut short" : "";
    transfer.OnDone(outcome);
    ctx.PublishComplete();
    ctx.SettlePublished(true);

    // Every record committed holds what was served for its range.
    for (std::size_t i = 0; i < count; ++i) {
        if (!kept[i].committed) {
            if (ctx.records[i].phase == d::RecordPhase::kWritten) {
                Fail("a record written that its sink never committed");
            }
            continue;
        }
        if (ctx.records[i].phase != d::RecordPhase::kWritten) {
            Fail("a record committed but not written");
        }
        const auto [first, last] = asked[i];
        bool found = false;
        for (const Served& s : ServedBy(answer, body)) {
            if (!s.wellFormed || first < s.first || first >= s.total) {
                continue;
            }
            const unsigned long long end = std::min(last, s.total - 1);
            if (end > s.last) {
                continue;
            }
            if (first - s.first >= s.bytes.size()) {
                continue;
            }
            const std::string want =
                s.bytes.substr(static_cast<std::size_t>(first - s.first), static_cast<std::size_t>(end - first + 1));
            found = found || kept[i].bytes == want;
        }
        if (!found && std::getenv("FUZZ_DEBUG") != nullptr) {
            std::fprintf(stderr, "record %zu asked %llu-%llu, committed %zu bytes; status %d body %zu\n", i, first,
                         last, kept[i].bytes.size(), answer.status, body.size());
            for (const Served& s : answer.served) {
                std::fprintf(stderr, " part %llu-%llu/%llu bytes %zu ok %d end %zu\n", s.first, s.last, s.total,
                             s.bytes.size(), s.wellFormed ? 1 : 0, s.bodyEnd);
            }
            std::fwrite(body.data(), 1, body.size(), stderr);
        }
        if (!found) {
            Fail("a record committed with bytes no well-formed part of the answer served for its range");
        }
    }
    return 0;
}
