// Downloads that continue the runs before them, as users of wget2's -c and
// curl's -C - expect: a folder's complete files of unchanged resources are
// not fetched again, a changed resource replaces them, a file edited since
// is kept, a record partly received goes on from its last byte with
// If-Range, and the state file that says all this, being outside input, is
// refused whole when it is not the library's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <TavrinDownloads.h>

#include "files/resume_files.h"
#include "policy/resume_state.h"
#include "servers/loopback_http.h"
#include "servers/test_folder.h"
#include "servers/tool_run.h"

namespace {

namespace fs = std::filesystem;
namespace downloads = tavrin::downloads;
using nlohmann::json;
using tavrin::downloads::detail::EarlierFile;
using tavrin::downloads::detail::FoundFile;
using tavrin::downloads::detail::JudgeEarlierFile;
using tavrin::downloads::detail::PartFits;
using tavrin::downloads::detail::ReadResumeState;
using tavrin::downloads::detail::StateEntry;
using tavrin::downloads::detail::StateKind;
using tavrin::downloads::detail::WriteResumeState;
using tavrin_test::LoopbackConnection;
using tavrin_test::LoopbackRequest;
using tavrin_test::LoopbackServer;
using tavrin_test::Quote;
using Clock = std::chrono::steady_clock;

// Bytes that differ at every position, so that a slice from the wrong place
// cannot pass for the right one.
std::string Content(std::size_t size, std::uint64_t seed) {
    // The same size and seed have to give the same bytes on each call: the tests don't keep what
    // they served, they build it again to compare, as in Content(200000, 1).substr(0, 100000).
    // Another seed at the same size stands for another version of the resource.
    return tavrin_test::GeneratedBytes(size, seed);
}

// A scratch folder under the build tree, one per test, removed after unless
// the test failed.
// Its path is long wherever the build tree is, so that a message naming a
// file in it is checked whole (the tool once cut its notes at 200 bytes).
class Scratch : public tavrin_test::TestFolder {
public:
    // The folder is named after the running test, so the cases of one loop share a path; each
    // builds its Scratch inside the loop body, after the one before it is destroyed. File systems
    // commonly limit a name to 255 bytes: with the dot and the 120 letters, at most 134 are left
    // for what RunningTest() returns.
    Scratch() : TestFolder(TAVRIN_TEST_WORK_DIR, RunningTest() + "." + std::string(120, 'p')) {}
};

// The time now in the form HTTP dates have, for the Date header of each answer. %a and %b follow
// the process's locale; the names HTTP wants are those of the default "C" locale. The text is 29
// characters, well within the buffer.
std::string HttpNow() {
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// Contents served in the common style (200, 206, 416), each with its
// validators, If-Range and If-None-Match honoured as common servers do; a
// content's answers may be dripped. Every request is kept with its answer's
// status and the body bytes that answer carried.
class ResumeServer {
public:
    // The tests fill this with braces, as in {bytes, etag, date, 64 * 1024, 100}, so the order of
    // the members matters. Leaving out the last two sends the answer in one piece.
    struct Content {
        std::string bytes;
        std::string etag;  // with its quotes; empty: none
        std::string lastModified;
        std::size_t drip = 0;  // bytes at a time (0: all at once)...
        int dripMs = 0;        // ...every this many milliseconds
    };
    // An entry is added before its answer goes out: status stays 0 until the answer has ended,
    // while body grows with each piece of a dripped one. A test may therefore watch body during a
    // transfer, but can rely on status only afterwards.
    struct Seen {
        std::string path;
        std::map<std::string, std::string> headers;
        int status = 0;
        unsigned long long body = 0;  // body bytes sent
    };

    // A request may arrive as soon as server_ is constructed, and Handle then uses the mutex and
    // both containers. Members are constructed in the order they are declared, so server_ being
    // the last of them also matters here.
    ResumeServer() : server_([this](const LoopbackRequest& q, LoopbackConnection& c) { Handle(q, c); }) {}

    std::string Url(const std::string& path) const { return server_.Url(path); }
    void Set(const std::string& path, Content c) {
        // Handle takes its own copy of the content under the same lock, so an answer still
        // dripping goes on with the old version, and the next request gets the new one.
        std::lock_guard<std::mutex> lock(mutex_);
        contents_[path] = std::move(c);
    }
    std::vector<Seen> Requests() {
        // Copies the entries themselves and not the pointers, so a caller holds a snapshot that a
        // running Handle can't change while it is read. They stand in the order in which the
        // requests were recorded.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Seen> seen;
        for (const auto& s : seen_) {
            seen.push_back(*s);
        }
        return seen;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Drops the list's hold alone. A Handle still at work keeps its entry through its own
        // shared_ptr and writes there without showing up among the requests of the next run.
        seen_.clear();
    }
    unsigned long long BodyBytes() {
        unsigned long long n = 0;
        // The lock is taken inside Requests(). Holding mutex_ here as well would lock a std::mutex
        // twice from one thread, which is not allowed.
        for (const auto& s : Requests()) {
            n += s.body;
        }
        return n;
    }

private:
    // The name is matched exactly, and the callers ask in lower case, so the request's map must
    // have lower-case keys. An absent header and an empty one both give an empty text, which the
    // callers treat as not sent.
    std::string Header(const LoopbackRequest& q, const std::string& name) const {
        const auto it = q.headers.find(name);
        return it == q.headers.end() ? std::string() : it->second;
    }

    std::string Answer(const LoopbackRequest& q, const Content& c) const {
        const std::string noneMatch = Header(q, "if-none-match");
        std::string validators = "Date: " + HttpNow() + "\r\n";
        validators += c.etag.empty() ? "" : "ETag: " + c.etag + "\r\n";
        validators += c.lastModified.empty() ? "" : "Last-Modified: " + c.lastModified + "\r\n";
        // Looked at before the range, so a question with both If-None-Match and "bytes=0-0" gets a
        // 304 without a body when nothing changed. The test for empty is needed: a content without
        // an ETag, asked without the header, would otherwise compare equal and be answered 304.
        if (!noneMatch.empty() && noneMatch == c.etag) {
            return "HTTP/1.1 304 Not Modified\r\n" + validators + "\r\n";
        }
        std::string range = Header(q, "range");
        const std::string ifRange = Header(q, "if-range");
        // If-Range may hold either validator and is compared as plain text. A request with "big1"
        // for a content now tagged "big2" loses its range, so RangeResponse gives the whole
        // content with status 200 instead of a slice of another version.
        if (!ifRange.empty() && ifRange != c.etag && ifRange != c.lastModified) {
            range.clear();  // another version: the whole of this one
        }
        std::string answer = tavrin_test::RangeResponse(c.bytes, range);
        // The validators go right after the status line, which ends at the first line break. Each
        // of them ends with its own break, so the headers that RangeResponse wrote follow
        // undisturbed, whatever the status is.
        answer.insert(answer.find("\r\n") + 2, validators);
        return answer;
    }

    void Handle(const LoopbackRequest& q, LoopbackConnection& conn) {
        // The tests add queries such as "?sgn=1" to their URLs, while contents are set, and
        // requests counted, by the bare path: "/a?sgn=1" is looked up as "/a". Without a "?", find
        // gives npos and the whole target is kept.
        const std::string path = q.target.substr(0, q.target.find('?'));
        Content c;
        bool known = false;
        // Its own record, which a Clear meanwhile (an answer of an earlier
        // run still dripping) does not move.
        const auto seen = std::make_shared<Seen>(Seen{path, q.headers, 0, 0});
        {
            // The lock covers the lookup and the new entry but not the sending. Held through a
            // slow answer, it would stop other connections and also the test that polls Requests()
            // to learn how far the transfer has come.
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = contents_.find(path);
            known = it != contents_.end();
            if (known) {
                c = it->second;
            }
            seen_.push_back(seen);
        }
        const std::string answer = known ? Answer(q, c) : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        // The offset of the first body byte, just past the blank line that ends the head. Body
        // bytes are counted from here, so a 304, which ends at that blank line, counts 0.
        const std::size_t head = answer.find("\r\n\r\n") + 4;
        // "HTTP/1.1 " has 9 characters, so the three digits of the status start at offset 9.
        const int status = std::stoi(answer.substr(9, 3));
        unsigned long long body = 0;
        // A path that is not known leaves c as it was made, with drip 0, so the 404 goes out here
        // too. An answer sent at once counts in full or, if Send fails, as nothing.
        if (c.drip == 0) {
            body = conn.Send(answer) ? answer.size() - head : 0;
        } else if (conn.Send(answer.substr(0, head))) {
            // A piece at a time, for 60 s at most.
            const auto until = Clock::now() + std::chrono::seconds(60);
            // substr cuts the last piece to what remains. For 1 MiB in pieces of 64 KiB there are
            // 16 rounds, each with its wait before the piece, so 100 ms waits make the transfer
            // last at least 1.6 s. A failed Send means the client has gone, which is how an
            // interrupted run ends the loop.
            for (std::size_t at = head; at < answer.size() && Clock::now() < until; at += c.drip) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.dripMs));
                const std::string piece = answer.substr(at, c.drip);
                if (!conn.Send(piece)) {
                    break;
                }
                body += piece.size();
                // Locked anew in each round and released at its end, so the wait at the top of the
                // loop runs without the lock.
                std::lock_guard<std::mutex> lock(mutex_);
                seen->body = body;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        seen->status = status;
        seen->body = body;
    }

    std::mutex mutex_;
    std::map<std::string, Content> contents_;
    std::vector<std::shared_ptr<Seen>> seen_;
    LoopbackServer server_;  // last: stops before the rest goes
};

// Far earlier than the Date that Answer sends. HTTP lets a Last-Modified count as a strong
// validator, fit for If-Range, when it is clearly older than the Date beside it; a time close to
// now could make the cases that have a date alone come out differently.
constexpr const char* kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// One record of a batch answer.
json Record(const std::string& url, const std::string& boid, const std::string& range,
            std::optional<unsigned long long> element = std::nullopt) {
    // Source, boid and type show up again in the file's name: "src", "A" and "BIN" give src_A_BIN,
    // the name the tests look for in the output folder.
    json r = {{"source", "src"}, {"boid", boid}, {"type", "BIN"}, {"url", url}};
    if (!range.empty()) {
        // The outer braces are the array's list and hold one element; the braces inside make that
        // element an object of two pairs, name and value.
        r["headers"] = json::array({{{"name", "Range"}, {"value", range}}});
    }
    if (element) {
        r["element"] = *element;
    }
    return r;
}

// Each call with the same Scratch writes answer.json anew and uses the same "out" folder. That
// folder is all that one run hands to the next, so calling this twice is what makes a second run;
// args decides whether it continues the first, with "-c".
tavrin_test::ToolRun Download(const Scratch& scratch, const std::vector<json>& records, const std::string& args,
                              int limitSeconds = 60) {
    tavrin_test::Spit(scratch / "answer.json", json{{"files", records}}.dump());
    return tavrin_test::RunTavrin(
        TAVRIN_TOOL, "download " + Quote(scratch / "answer.json") + " -o " + Quote(scratch / "out") + " " + args,
        scratch / "tool", "/dev/null", limitSeconds);
}

// The inode is compared as well as the time: a new file moved over the old name has another inode
// even if its time was set to match. A path that can't be looked at leaves the defaults, so two
// missing files compare equal and existence has to be checked apart.
struct FileTime {
    long long seconds = -1;
    long nanoseconds = -1;
    ino_t inode = 0;
    bool operator==(const FileTime& o) const {
        return seconds == o.seconds && nanoseconds == o.nanoseconds && inode == o.inode;
    }
};

FileTime TimeOf(const std::string& path) {
    struct stat st {};
    // lstat describes a link itself and not its target, so a file replaced by a link to an
    // identical one would still be noticed.
    if (::lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, st.st_ino};
}

std::size_t RequestsTo(ResumeServer& server, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.Requests()) {
        n += r.path == path ? 1U : 0U;
    }
    return n;
}

// ---------------------------------------------------------------------------
// The state file, as a text.

StateEntry Entry(StateKind kind, const std::string& name, const std::string& etag, const std::string& date,
                 std::optional<unsigned long long> length, const std::string& ifRange) {
    // Two lengths meet here: e.length is the size of the file on disk, fixed at 1000, while the
    // parameter goes to facts.length, the resource's own and possibly unknown. The fixed size and
    // time are the ones the FoundFile in the judging test repeats; change them together.
    StateEntry e;
    e.kind = kind;
    e.name = name;
    e.identity = "0123456789abcdef";
    e.length = 1000;
    e.seconds = 1700000000;
    e.nanoseconds = 5;
    e.facts.etag = etag;
    e.facts.lastModified = date;
    e.facts.length = length;
    e.ifRange = ifRange;
    return e;
}

TEST(ResumeState, WhatIsWrittenIsReadBackAsItWas) {
    // The entries cover what a text form easily loses: no length against a length of 0, a date in
    // place of an ETag as If-Range, and a file really named "-", which is also the mark an empty
    // field gets.
    const std::vector<StateEntry> entries = {
        Entry(StateKind::kFile, "src_B1_BIN.pdf", "\"v1\"", kDate, 1048576, "\"v1\""),
        // A name of UTF-8, spaces and escapes; a weak ETag; no length.
        Entry(StateKind::kFile, "März 100%25 €.txt", "W/\"w\"", "", std::nullopt, ""),
        Entry(StateKind::kPart, "-", "", kDate, 0, kDate),
    };
    const std::string text = WriteResumeState(entries);
    std::vector<StateEntry> back;
    std::string why;
    ASSERT_TRUE(ReadResumeState(text, back, why)) << why << "\n" << text;
    // An ASSERT and not an EXPECT, because the loop below indexes back by the size of entries.
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].kind, entries[i].kind);
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_EQ(back[i].identity, entries[i].identity);
        EXPECT_EQ(back[i].length, entries[i].length);
        EXPECT_EQ(back[i].seconds, entries[i].seconds);
        EXPECT_EQ(back[i].nanoseconds, entries[i].nanoseconds);
        EXPECT_EQ(back[i].facts.etag, entries[i].facts.etag);
        EXPECT_EQ(back[i].facts.lastModified, entries[i].facts.lastModified);
        EXPECT_EQ(back[i].facts.length, entries[i].facts.length);
        EXPECT_EQ(back[i].ifRange, entries[i].ifRange);
    }
    // One entry a line, nothing but printable ASCII.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    // A raw UTF-8 byte fails this test whether char is signed, and the byte negative, or not, and
    // the byte above 0x7E; so "März" and "€" must have been escaped. The four line ends counted
    // above are the heading's and one for each of the three entries.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));
}

TEST(ResumeState, AnyTextButTheLibrarysOwnIsRefusedWhole) {
    const std::string head = "tavrin-downloads-state 1\n";
    // The fields in order: kind, name, identity, size on disk, time as seconds and nine digits of
    // nanoseconds, ETag, Last-Modified, content length, If-Range. The cases below each spoil one
    // thing in such a line, so a new field would have to be added to all of them.
    const std::string good = "file a 0123456789abcdef 10 1700000000.000000005 \"v1\" - 10 \"v1\"\n";
    // The last column is a piece of the reason given, so a text refused on other grounds than the
    // one it was made for fails the test. 9223372036854775808 is 2^63, one more than a signed
    // 64-bit size can hold. The garbage is built with its length, 6, because it has a NUL inside,
    // and ends with a line break so that it gets past the check for a cut text.
    const struct {
        const char* what;
        std::string text;
        const char* why;
    } cases[] = {
        {"empty", "", "does not begin"},
        {"another program's", "{\"files\": []}\n", "does not begin"},
        {"another version", "tavrin-downloads-state 2\n" + good, "does not begin"},
        {"cut short", head + good.substr(0, good.size() - 1), "cut short"},
        {"garbage", head + std::string("\x01\xff\x00zz\n", 6), "line 2"},
        {"a field too few", head + "file a 0123456789abcdef 10 1700000000.000000005 \"v1\" - 10\n", "fields"},
        {"another kind", head + "link a 0123456789abcdef 10 1700000000.000000005 - - - -\n", "kind"},
        {"a path", head + "file ../../escape 0123456789abcdef 10 1700000000.000000005 - - - -\n", "no file"},
        {"a path, escaped", head + "file x%2F..%2Fescape 0123456789abcdef 10 1700000000.000000005 - - - -\n",
         "no file"},
        {"a folder's parent", head + "file .. 0123456789abcdef 10 1700000000.000000005 - - - -\n", "no file"},
        {"a hidden name", head + "file .tavrin-state 0123456789abcdef 10 1700000000.000000005 - - - -\n", "no file"},
        {"a NUL in the name", head + "file a%00b 0123456789abcdef 10 1700000000.000000005 - - - -\n", "no file"},
        {"a bad escape", head + "file a%G1 0123456789abcdef 10 1700000000.000000005 - - - -\n", "hex"},
        {"an escape cut", head + "file a% 0123456789abcdef 10 1700000000.000000005 - - - -\n", "hex"},
        {"an identity of another form", head + "file a 0123456789ABCDEF 10 1700000000.000000005 - - - -\n", "identity"},
        {"a length past 64 bits",
         head + "file a 0123456789abcdef 99999999999999999999999 1700000000.000000005 - - - -\n", "number"},
        {"a length past a file's", head + "file a 0123456789abcdef 9223372036854775808 1700000000.000000005 - - - -\n",
         "number"},
        {"a negative length", head + "file a 0123456789abcdef -1 1700000000.000000005 - - - -\n", "number"},
        {"nanoseconds of ten digits", head + "file a 0123456789abcdef 10 1700000000.0000000050 - - - -\n", "number"},
        {"a time without its fraction", head + "file a 0123456789abcdef 10 1700000000 - - - -\n", "number"},
        {"a content length of letters", head + "file a 0123456789abcdef 10 1700000000.000000005 - - ten -\n",
         "content length"},
        {"a line break in If-Range",
         head + "file a 0123456789abcdef 10 1700000000.000000005 \"v1\"%0D%0AX-Evil:%201 - - \"v1\"%0D%0AX-Evil:%201\n",
         "control"},
        {"If-Range not its own validator", head + "file a 0123456789abcdef 10 1700000000.000000005 \"v1\" - - \"v2\"\n",
         "If-Range"},
        {"If-Range of a weak ETag", head + "file a 0123456789abcdef 10 1700000000.000000005 W/\"v1\" - - W/\"v1\"\n",
         "If-Range"},
        {"a name twice", head + good + good, "second entry"},
        {"a line too long", head + "file " + std::string(20000, 'a') + " 0123456789abcdef 1 1.000000000 - - - -\n",
         "longer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with an entry in it, so finding the vector empty afterwards shows that the reader
        // cleared it and did not merely add nothing.
        std::vector<StateEntry> entries = {StateEntry()};
        std::string why;
        EXPECT_FALSE(ReadResumeState(c.text, entries, why));
        EXPECT_TRUE(entries.empty());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    std::vector<StateEntry> entries;
    std::string why;
    EXPECT_TRUE(ReadResumeState(head + good, entries, why)) << why;
    // The heading alone is a valid state that says nothing. entries still holds the one read just
    // above, so this also checks that a successful read replaces what was there.
    EXPECT_TRUE(ReadResumeState(head, entries, why)) << why;
    EXPECT_TRUE(entries.empty());
}

TEST(ResumeState, WhatTheFolderHoldsDecidesWhatIsDoneWithARecord) {
    const StateEntry file = Entry(StateKind::kFile, "a", "\"v1\"", "", 1000, "\"v1\"");
    // The ETag stays and If-Range alone is cleared, yet the verdict expected is kFetch: what can
    // be asked with is judged by ifRange.
    StateEntry dateless = file;
    dateless.ifRange.clear();
    const StateEntry part = Entry(StateKind::kPart, "a", "\"v1\"", "", 1000, "\"v1\"");
    // Repeats what Entry() writes: 1000 bytes, 1700000000 seconds, 5 nanoseconds. Each variant
    // below departs from it in a single fact, so a wrong verdict points at the check concerned.
    FoundFile same;
    same.exists = same.regular = true;
    same.links = 1;
    same.size = 1000;
    same.seconds = 1700000000;
    same.nanoseconds = 5;
    FoundFile longer = same;
    longer.size = 1001;
    FoundFile touched = same;
    touched.nanoseconds = 6;
    FoundFile folder = same;
    folder.regular = false;
    FoundFile linked = same;
    linked.links = 2;
    const FoundFile none;
    const std::string id = file.identity;
    // Each row holds the answers of two functions. A file that no longer matches is kEdited and
    // must be left alone, but kept bytes that no longer match are merely not used. The second link
    // matters for kept bytes because going on writing to them would also change the file under its
    // other name.
    const struct {
        const char* what;
        const StateEntry* entry;
        std::string identity;
        FoundFile found;
        EarlierFile file;
        bool part;
    } cases[] = {
        {"as the state says", &file, id, same, EarlierFile::kProbe, false},
        {"as it says, no validator to ask with", &dateless, id, same, EarlierFile::kFetch, false},
        {"a byte more", &file, id, longer, EarlierFile::kEdited, false},
        {"its time changed", &file, id, touched, EarlierFile::kEdited, false},
        {"a folder of its name", &file, id, folder, EarlierFile::kEdited, false},
        {"gone", &file, id, none, EarlierFile::kFetch, false},
        {"another record's", &file, "fedcba9876543210", same, EarlierFile::kFetch, false},
        {"no entry", nullptr, id, same, EarlierFile::kFetch, false},
        {"kept bytes as the state says", &part, id, same, EarlierFile::kFetch, true},
        {"kept bytes, one more", &part, id, longer, EarlierFile::kFetch, false},
        {"kept bytes, touched", &part, id, touched, EarlierFile::kFetch, false},
        {"kept bytes, a second link", &part, id, linked, EarlierFile::kFetch, false},
        {"kept bytes, another record's", &part, "fedcba9876543210", same, EarlierFile::kFetch, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeEarlierFile(c.entry, c.identity, c.found), c.file);
        // PartFits takes the entry by reference, so the row without an entry can be put to
        // JudgeEarlierFile alone.
        if (c.entry != nullptr) {
            EXPECT_EQ(PartFits(*c.entry, c.identity, c.found), c.part);
        }
    }
}

// ---------------------------------------------------------------------------
// A second run.

// Three records of two resources, as a service gives them.
std::vector<json> ThreeRecords(ResumeServer& server) {
    // The tests rely on this order: index 0 is the first 100000 bytes of /a, index 1 the first
    // 1000 of /b, and index 2 the 1000 bytes of /b from offset 5000. Two records sharing /b show
    // whether a resource is asked once or once for each record.
    return {Record(server.Url("/a?sgn=1"), "A", "bytes=0-99999"), Record(server.Url("/b?sgn=1"), "B", "bytes=0-999", 1),
            Record(server.Url("/b?sgn=1"), "B", "bytes=5000-5999", 2)};
}

TEST(DownloadResume, ASecondRunOverACompleteFolderAsksEachResourceOnceAndFetchesNoBodyAgain) {
    const struct {
        const char* what;
        std::string etag;
        std::string date;
        unsigned long long bodyBytes;  // the second run's, at most
        int status;                    // of its questions
    } cases[] = {
        // A strong ETag: If-None-Match, answered 304 without a body.
        {"strong ETag", "\"e1\"", kDate, 0, 304},
        // A date alone: the first byte, its head compared.
        {"Last-Modified alone", "", kDate, 2, 206},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ResumeServer server;
        server.Set("/a", {Content(200000, 1), c.etag, c.date});
        // Without an ETag for /a, /b goes without one too, so that both resources are asked in the
        // same way within a case.
        server.Set("/b", {Content(8000, 2), c.etag.empty() ? "" : "\"e2\"", c.date});
        const auto records = ThreeRecords(server);
        const auto first = Download(scratch, records, "-c");
        ASSERT_EQ(first.status, 0) << first.err;
        std::vector<FileTime> times;
        for (const auto& r : first.summary["records"]) {
            times.push_back(TimeOf(r["file"]));
        }
        EXPECT_TRUE(fs::exists(scratch / "out/.tavrin-state"));
        // From here the list holds the second run's requests alone; the counts below depend on it.
        server.Clear();

        const auto second = Download(scratch, records, "-c");
        ASSERT_EQ(second.status, 0) << second.err;
        const auto seen = server.Requests();
        // One question a resource, none for the records' bytes.
        ASSERT_EQ(seen.size(), 2U);
        std::set<std::string> paths;
        for (const auto& s : seen) {
            paths.insert(s.path);
            EXPECT_EQ(s.headers.at("range"), "bytes=0-0");
            // The question asks for one byte, so a server that ignores If-None-Match or has
            // nothing to match costs a single byte for each resource. That gives the 2 allowed in
            // the case with a date alone, against 0 when both answers are 304.
            EXPECT_EQ(s.headers.count("if-none-match"), c.etag.empty() ? 0U : 1U);
            EXPECT_EQ(s.status, c.status);
        }
        EXPECT_EQ(paths, (std::set<std::string>{"/a", "/b"}));
        EXPECT_LE(server.BodyBytes(), c.bodyBytes);
        EXPECT_EQ(second.summary["unchanged"], 3) << second.out;
        EXPECT_EQ(second.summary["written"], 0);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& r = second.summary["records"][i];
            EXPECT_EQ(r["result"], "unchanged") << r;
            EXPECT_EQ(r["bytes"], 0);
            // Same inode and same time to the nanosecond: the file was neither written again nor
            // replaced by an equal copy, which comparing contents would not reveal.
            EXPECT_EQ(TimeOf(r["file"]), times[i]) << "the file was replaced";
        }
        EXPECT_EQ(tavrin_test::Slurp(second.summary["records"][0]["file"]), Content(200000, 1).substr(0, 100000));
    }
}

TEST(DownloadResume, ResourcesChangedSinceOrWithoutAValidatorAreFetchedAgainAndReplaceTheirFiles) {
    Scratch scratch;
    ResumeServer server;
    server.Set("/a", {Content(200000, 1), "\"e1\"", kDate});
    server.Set("/b", {Content(8000, 2), "", ""});  // nothing tells its versions apart
    const auto records = ThreeRecords(server);
    ASSERT_EQ(Download(scratch, records, "-c").status, 0);
    // The new versions have the sizes of the old ones, and /a even keeps its date. The new ETag is
    // thus all that tells /a apart, and for /b nothing does, so its files must be fetched again.
    server.Set("/a", {Content(200000, 3), "\"e1-new\"", kDate});
    server.Set("/b", {Content(8000, 4), "", ""});
    server.Clear();

    const auto second = Download(scratch, records, "-c");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.summary["written"], 3) << second.out;
    EXPECT_EQ(second.summary["unchanged"], 0);
    EXPECT_EQ(tavrin_test::Slurp(second.summary["records"][0]["file"]), Content(200000, 3).substr(0, 100000));
    EXPECT_EQ(tavrin_test::Slurp(second.summary["records"][1]["file"]), Content(8000, 4).substr(0, 1000));
    EXPECT_EQ(tavrin_test::Slurp(second.summary["records"][2]["file"]), Content(8000, 4).substr(5000, 1000));
    // /a was asked once whether it changed, then for its record's bytes;
    // /b, known by no validator, only for its records' bytes.
    EXPECT_EQ(RequestsTo(server, "/a"), 2U);
    // A single request brings both of /b's records, though the 4000 bytes from 1000 to 4999 lie
    // between their ranges.
    EXPECT_EQ(RequestsTo(server, "/b"), 1U);
    for (const auto& s : server.Requests()) {
        // Leaves out the question and looks at the request for the record's bytes. It must carry
        // the ETag learnt from the question's answer, so that a further change between the two
        // requests brings the whole content and not a slice of a third version.
        if (s.path == "/a" && s.headers.at("range") != "bytes=0-0") {
            EXPECT_EQ(s.headers.at("if-range"), "\"e1-new\"");
        }
    }
}

TEST(DownloadResume, AFileEditedSinceIsKeptNotReplacedAndSaid) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> edit;
        const char* result;
    } cases[] = {
        {"a byte added", [](const std::string& f) { tavrin_test::Spit(f, tavrin_test::Slurp(f) + "x"); }, "kept"},
        {"the same length, written again",
         [](const std::string& f) {
             // The file is written again at its old length of 1000 bytes, so its time alone can
             // give the edit away. The wait lets the clock that stamps files move on; without it
             // both writes could get the same time.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             tavrin_test::Spit(f, std::string(1000, 'e'));
         },
         "kept"},
        // Gone: nothing to keep, fetched again.
        {"removed", [](const std::string& f) { fs::remove(f); }, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ResumeServer server;
        server.Set("/a", {Content(200000, 1), "\"e1\"", kDate});
        server.Set("/b", {Content(8000, 2), "\"e2\"", kDate});
        const auto records = ThreeRecords(server);
        const auto first = Download(scratch, records, "-c");
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string edited = first.summary["records"][1]["file"];
        c.edit(edited);
        const std::string before = tavrin_test::Slurp(edited);
        server.Clear();

        const auto second = Download(scratch, records, "-c");
        // Keeping an edited file is not a failure: the run still ends with 0, and the file is told
        // of in the record's result and on the error output.
        ASSERT_EQ(second.status, 0) << second.err;
        const auto& r = second.summary["records"][1];
        EXPECT_EQ(r["result"], c.result) << second.out;
        // The text read as before matters in this branch alone; in the other one the file had been
        // removed by then.
        if (std::string(c.result) == "kept") {
            EXPECT_EQ(tavrin_test::Slurp(edited), before) << "the edited file was replaced";
            EXPECT_NE(second.err.find("record 1 (B): its file is not the one a run left there"), std::string::npos)
                << second.err;
            // Only the question of each resource: no request for its bytes.
            for (const auto& s : server.Requests()) {
                EXPECT_EQ(s.headers.at("range"), "bytes=0-0") << s.path;
            }
            // And the next run still keeps it.
            EXPECT_EQ(Download(scratch, records, "-c").summary["records"][1]["result"], "kept");
        } else {
            EXPECT_EQ(tavrin_test::Slurp(edited), Content(8000, 2).substr(0, 1000));
        }
        // The third record comes from the same resource as the edited file, and must be judged by
        // its own file: still unchanged, neither kept nor fetched with its neighbour.
        EXPECT_EQ(second.summary["records"][2]["result"], "unchanged");
    }
}

// ---------------------------------------------------------------------------
// A record partly received.

// Runs the tool in the background; `stop` is called with its process id
// once the server has sent `after` body bytes of `path`.
struct Background {
    int status = -1;
    json summary;
    std::string err;
};

// With a signal of 0 the run is left to end by itself, and path and after play no part. Otherwise
// the signal goes out once the server has sent enough, and the call returns when the tool has
// ended either way.
Background RunAndSignal(const Scratch& scratch, const std::vector<json>& records, const std::string& args,
                        ResumeServer& server, const std::string& path, unsigned long long after, int signal) {
    tavrin_test::Spit(scratch / "answer.json", json{{"files", records}}.dump());
    const std::string base = scratch / "bg";
    // The process id written is that of timeout, which passes a signal it receives on to its
    // child; env replaces itself with the tool, so the signal arrives there. The proxy variables
    // are removed so that requests to the loopback server go straight to it. The shell waits for
    // the tool and then writes its exit status.
    const std::string command =
        "timeout -s KILL 60 env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy "
        "-u NO_PROXY " +
        Quote(TAVRIN_TOOL) + " download " + Quote(scratch / "answer.json") + " -o " + Quote(scratch / "out") + " " +
        args + " > " + Quote(base + ".out") + " 2> " + Quote(base + ".err") + " & echo $! > " + Quote(base + ".pid") +
        "; wait $!; echo $? > " + Quote(base + ".status");
    // std::system blocks until the shell is done, so it needs a thread of its own while this one
    // watches the server. The thread uses command by reference, which holds because join comes
    // before the function returns.
    std::thread tool([&command] { (void)std::system(command.c_str()); });
    if (signal != 0) {
        const auto until = Clock::now() + std::chrono::seconds(30);
        const auto sent = [&] {
            unsigned long long n = 0;
            for (const auto& s : server.Requests()) {
                n += s.path == path ? s.body : 0;
            }
            return n;
        };
        // After 30 s the wait is given up and the signal sent all the same, so a run that stalls
        // ends in failed expectations and not in a test that hangs.
        while (sent() < after && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The server counts bytes as sent once Send returns, which may be before the tool has read
        // and stored them. The pause gives it time to do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The "0" in front turns an empty text into 0 where stol would throw, and leaves "1234"
        // the same number. The check that follows then matters: kill with process id 0 signals the
        // caller's whole process group, the test itself included.
        const pid_t pid = static_cast<pid_t>(std::stol("0" + tavrin_test::Slurp(base + ".pid")));
        if (pid > 0) {
            ::kill(pid, signal);
        }
    }
    tool.join();
    Background b;
    b.status = std::stoi("0" + tavrin_test::Slurp(base + ".status"));
    // The last argument turns exceptions off: output that is not JSON gives a discarded value, for
    // which is_object() is false, so the test can report the tool's error text.
    b.summary = json::parse(tavrin_test::Slurp(base + ".out"), nullptr, false);
    b.err = tavrin_test::Slurp(base + ".err");
    return b;
}

TEST(DownloadResume, ARecordPartlyReceivedGoesOnFromItsLastByteInTheNextRun) {
    // 130 is 128 plus 2, the number of SIGINT. The second case sends no signal: the tool must stop
    // at its own limit of 1 s, and must keep the bytes in that case as well.
    const struct {
        const char* what;
        std::string args;  // of the first run
        int signal;        // that ends it, 0: its own bounds
        int status;
        const char* result;
    } cases[] = {
        {"interrupted by SIGINT", "-c", SIGINT, 130, "interrupted"},
        {"past --max-time and its retries", "-c --max-time 1 --retries 0", 0, 1,
         "the transfer ran past --max-time 1 s (1 attempt)"},
    };
    // 1048576 bytes in 16 pieces. The 300 KiB waited for are passed with the fifth piece, at 320
    // KiB and about 0.5 s, so the signal falls well before the end at 1.6 s or more. The 1 s of
    // --max-time ends before that too. Faster dripping or a smaller content would let the first
    // run finish.
    const std::string bytes = Content(1 << 20, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ResumeServer server;
        // 64 KiB every 100 ms: some 16 s for the whole.
        server.Set("/big", {bytes, "\"big1\"", kDate, 64 * 1024, 100});
        const std::vector<json> records = {Record(server.Url("/big?sgn=x"), "BIG", "bytes=0-1048575")};
        const Background first = RunAndSignal(scratch, records, c.args, server, "/big", 300 * 1024, c.signal);
        EXPECT_EQ(first.status, c.status) << first.err;
        ASSERT_TRUE(first.summary.is_object()) << first.err;
        EXPECT_EQ(first.summary["records"][0]["result"], c.result);
        const std::string kept = scratch / "out/.tavrin-resume-src_BIG_BIN.part";
        ASSERT_TRUE(fs::exists(kept)) << first.err;
        const auto have = static_cast<unsigned long long>(fs::file_size(kept));
        EXPECT_GT(have, 0U);
        EXPECT_LT(have, bytes.size());
        EXPECT_EQ(tavrin_test::Slurp(kept), bytes.substr(0, have));
        // The record's own name must not appear before the record is complete; until then its
        // bytes are found under the resume name alone.
        EXPECT_FALSE(fs::exists(scratch / "out/src_BIG_BIN"));

        // The same bytes and ETag, now without dripping: the resource is unchanged, and the second
        // run should need the rest and nothing more.
        server.Set("/big", {bytes, "\"big1\"", kDate});
        server.Clear();
        const auto second = Download(scratch, records, "-c");
        ASSERT_EQ(second.status, 0) << second.err;
        const auto seen = server.Requests();
        ASSERT_EQ(seen.size(), 1U);
        // If 393216 bytes were kept, the request is "bytes=393216-1048575" and its body 655360
        // bytes, which together make the 1048576 of the record. Starting one byte off would show
        // here and in the comparison of the contents.
        EXPECT_EQ(seen[0].headers.at("range"), "bytes=" + std::to_string(have) + "-1048575");
        EXPECT_EQ(seen[0].headers.at("if-range"), "\"big1\"");
        EXPECT_EQ(seen[0].status, 206);
        EXPECT_EQ(seen[0].body, bytes.size() - have);
        // Compared inside EXPECT_TRUE so that a failure doesn't print two texts of a megabyte
        // each.
        EXPECT_TRUE(tavrin_test::Slurp(scratch / "out/src_BIG_BIN") == bytes) << "the file differs";
        // The summary counts the whole record, the bytes kept from the first run included, and not
        // just those this run received.
        EXPECT_EQ(second.summary["records"][0]["bytes"], bytes.size());
        EXPECT_FALSE(fs::exists(kept));
    }
}

TEST(DownloadResume, WithoutContinueNothingIsKeptBetweenRuns) {
    Scratch scratch;
    ResumeServer server;
    const std::string bytes = Content(1 << 20, 8);
    server.Set("/big", {bytes, "\"big1\"", kDate, 64 * 1024, 100});
    const std::vector<json> records = {Record(server.Url("/big"), "BIG", "bytes=0-1048575")};
    const Background first = RunAndSignal(scratch, records, "", server, "/big", 300 * 1024, SIGINT);
    EXPECT_EQ(first.status, 130) << first.err;
    // Hidden names count for is_empty as well, so this rules out a resume file and a state file
    // along with the record's own.
    EXPECT_TRUE(fs::is_empty(scratch / "out")) << "an interrupted record leaves no file";
    server.Set("/big", {bytes, "\"big1\"", kDate});
    server.Clear();
    const auto second = Download(scratch, records, "");
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].headers.at("range"), "bytes=0-1048575");
    EXPECT_EQ(server.Requests()[0].headers.count("if-range"), 0U);
    // The second run was complete, and still leaves no state: writing it depends on "-c" and not
    // on how a run ends.
    EXPECT_FALSE(fs::exists(scratch / "out/.tavrin-state"));
}

TEST(DownloadResume, KeptBytesOfAChangedResourceAreReplacedWhole) {
    Scratch scratch;
    ResumeServer server;
    const std::string bytes = Content(1 << 20, 9);
    server.Set("/big", {bytes, "\"big1\"", kDate, 64 * 1024, 100});
    const std::vector<json> records = {Record(server.Url("/big"), "BIG", "bytes=0-1048575")};
    const Background first = RunAndSignal(scratch, records, "-c", server, "/big", 300 * 1024, SIGINT);
    ASSERT_EQ(first.status, 130) << first.err;
    // The same size as the first version, so a file put together from both would have the right
    // length. Comparing the contents is what would show it.
    const std::string changed = Content(1 << 20, 10);
    server.Set("/big", {changed, "\"big2\"", kDate});
    server.Clear();
    const auto second = Download(scratch, records, "-c");
    ASSERT_EQ(second.status, 0) << second.err;
    // Asked for the rest of the first version, answered with the whole of
    // the second: the file is the second's alone.
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].headers.at("if-range"), "\"big1\"");
    // Answer drops the range because "big1" is not the ETag any more, so a 200 with all the bytes
    // comes back. The tool must then begin the file anew; adding this body to the kept bytes would
    // join the two versions.
    EXPECT_EQ(server.Requests()[0].status, 200);
    EXPECT_TRUE(tavrin_test::Slurp(scratch / "out/src_BIG_BIN") == changed) << "the file mixes versions";
    EXPECT_EQ(second.summary["records"][0]["validator"], "ETag \"big2\"");
}

// ---------------------------------------------------------------------------
// The state file is outside input.

TEST(DownloadResume, AStateFileNotTheLibrarysOwnIsNotUsedAndLeadsNowhereOutsideTheFolder) {
    // The lambdas in the table hold this by reference, so it must be declared before them and live
    // as long as they are called.
    const std::string head = "tavrin-downloads-state 1\n";
    // What the folder's state file is made to be before the second run, in
    // a folder whose parent holds a file the run must not touch.
    const struct {
        const char* what;
        std::function<void(const std::string& out, const std::string& outside)> plant;
        bool refused;  // said as not used (else used, with nothing in it to trust)
    } cases[] = {
        {"garbage",
         [](const std::string& out, const std::string&) {
             // The literal is in two parts because "E" is a hex digit and would be taken into the
             // escape before it. The length, 8, is given because of the NUL in the middle, where
             // the text would otherwise end.
             tavrin_test::Spit(out + "/.tavrin-state", std::string("\x7f"
                                                                   "ELF\x00\x01\xff\xfe",
                                                                   8));
         },
         true},
        {"names that leave the folder",
         [&head](const std::string& out, const std::string&) {
             tavrin_test::Spit(out + "/.tavrin-state",
                               head + "file ../outside 0123456789abcdef 5 1.000000000 \"e1\" - - \"e1\"\n");
         },
         true},
        {"huge numbers",
         [&head](const std::string& out, const std::string&) {
             // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit number. A reader
             // that let it wrap would see a length of 0, so it has to be refused as out of range.
             tavrin_test::Spit(out + "/.tavrin-state",
                               head +
                                   "part src_A_BIN 0123456789abcdef 18446744073709551616 1.000000000 \"e1\" - - "
                                   "\"e1\"\n");
         },
         true},
        {"a link to a file outside",
         [](const std::string& out, const std::string& outside) {
             fs::remove(out + "/.tavrin-state");
             // The run must neither read its state through the link nor write the new one through
             // it; the checks on the outside file at the end of the loop would show a write.
             fs::create_symlink(outside, out + "/.tavrin-state");
         },
         true},
        {"a FIFO",
         [](const std::string& out, const std::string&) {
             fs::remove(out + "/.tavrin-state");
             // Opening a FIFO for reading normally waits for a writer, and none comes here, so a
             // run that opened it plainly would hang until its time limit. A failed ASSERT in a
             // lambda leaves the lambda alone, which is why the loop asks HasFatalFailure
             // afterwards.
             ASSERT_EQ(::mkfifo((out + "/.tavrin-state").c_str(), 0600), 0);
         },
         true},
        {"a folder",
         [](const std::string& out, const std::string&) {
             fs::remove(out + "/.tavrin-state");
             fs::create_directory(out + "/.tavrin-state");
         },
         true},
        {"too long",
         [](const std::string& out, const std::string&) { fs::resize_file(out + "/.tavrin-state", (64ULL << 20) + 1); },
         true},
        // Well formed, but what it describes is not there: a resume file that
        // links outside, and one that is a second name of a file outside.
        {"kept bytes that are a link outside",
         [&head](const std::string& out, const std::string& outside) {
             // With the finished file gone the record has to be fetched, and what remains to
             // decide is whether the planted bytes may be continued.
             fs::remove(out + "/src_A_BIN");
             fs::create_symlink(outside, out + "/.tavrin-resume-src_A_BIN.part");
             // Uses the record's real identity and 7, the length of the text "outside", so that
             // the entry reads well and concerns this very record. The state is accepted, and the
             // kept bytes must be turned down for what is found under their name.
             tavrin_test::Spit(out + "/.tavrin-state", head + "part src_A_BIN " + tavrin_test::Slurp(out + "/id") +
                                                           " 7 1.000000000 \"e1\" - - \"e1\"\n");
         },
         false},
        {"kept bytes that are a hard link to a file outside",
         [&head](const std::string& out, const std::string& outside) {
             fs::remove(out + "/src_A_BIN");
             fs::create_hard_link(outside, out + "/.tavrin-resume-src_A_BIN.part");
             struct stat st {};
             ::stat(outside.c_str(), &st);
             // Identity, size and time all agree with the file here, leaving its second link as
             // the reason to turn it down. The nanoseconds are filled up to nine digits, as the
             // format demands: 1234567 becomes 001234567.
             tavrin_test::Spit(out + "/.tavrin-state",
                               head + "part src_A_BIN " + tavrin_test::Slurp(out + "/id") + " 7 " +
                                   std::to_string(st.st_mtim.tv_sec) + "." +
                                   std::string(9 - std::to_string(st.st_mtim.tv_nsec).size(), '0') +
                                   std::to_string(st.st_mtim.tv_nsec) + " \"e1\" - - \"e1\"\n");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        ResumeServer server;
        server.Set("/a", {Content(200000, 1), "\"e1\"", kDate});
        const std::vector<json> records = {Record(server.Url("/a"), "A", "bytes=0-99999")};
        const std::string out = scratch / "out";
        const std::string outside = scratch / "outside";
        tavrin_test::Spit(outside, "outside");
        const auto first = Download(scratch, records, "-c");
        ASSERT_EQ(first.status, 0) << first.err;
        // The record's identity as the first run wrote it.
        const std::string state = tavrin_test::Slurp(out + "/.tavrin-state");
        // "src_A_BIN " with its blank is 10 characters long, and the 16 hex digits of the identity
        // follow it. They are put in a file so that the cases can read them after the state has
        // been replaced.
        tavrin_test::Spit(out + "/id", state.substr(state.find("src_A_BIN ") + 10, 16));
        // Taken before the case is planted. A hard link changes neither the inode nor the time of
        // last writing, so making one does not upset the comparison at the end.
        const FileTime outsideBefore = TimeOf(outside);
        c.plant(out, outside);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        server.Clear();
        // A shorter limit than usual, so that a run stuck on its state file fails soon.
        const auto second = Download(scratch, records, "-c", 30);
        ASSERT_EQ(second.status, 0) << second.err;
        // In the refused cases src_A_BIN is still there from the first run, yet the result is "ok"
        // and not "unchanged" or "kept": without a usable entry nothing says what the file is, so
        // it is fetched and replaced.
        EXPECT_EQ(second.summary["records"][0]["result"], "ok") << second.out;
        EXPECT_EQ(tavrin_test::Slurp(out + "/src_A_BIN"), Content(200000, 1).substr(0, 100000));
        // Checked both ways: the message must be there when the state is refused, and must be
        // absent in the two cases where it is well formed and just the kept bytes are turned down.
        EXPECT_EQ(second.err.find("state file " + out + "/.tavrin-state is not used") != std::string::npos, c.refused)
            << second.err;
        // The record was fetched whole, from its first byte.
        ASSERT_EQ(server.Requests().size(), 1U);
        EXPECT_EQ(server.Requests()[0].headers.at("range"), "bytes=0-99999");
        EXPECT_EQ(tavrin_test::Slurp(outside), "outside");
        EXPECT_EQ(TimeOf(outside), outsideBefore);
        EXPECT_FALSE(fs::exists(scratch / "escape"));
        // The planted link is gone as well, while the file it led to is untouched: the name was
        // removed, not what it pointed at.
        EXPECT_FALSE(fs::exists(out + "/.tavrin-resume-src_A_BIN.part"));
    }
}

// ---------------------------------------------------------------------------
// The library's side.

TEST(DownloadResume, TheLibrarySaysUpToDateAndWhyAStateWasNotUsed) {
    Scratch scratch;
    ResumeServer server;
    server.Set("/a", {Content(200000, 1), "\"e1\"", kDate});
    std::vector<downloads::Record> records(1);
    records[0].url = server.Url("/a");
    records[0].source = "src";
    records[0].boid = "A";
    records[0].type = "BIN";
    records[0].headers = {{"Range", "bytes=0-99"}};
    downloads::Settings settings;
    EXPECT_FALSE(settings.resume());
    settings.SetResume(true);
    EXPECT_TRUE(settings.resume());
    const std::string out = scratch / "out";
    // The same call twice on one folder: the first finds it empty and writes, the second finds the
    // file and state of the first. The order of the two outcomes is therefore part of the test.
    for (const downloads::Outcome want : {downloads::Outcome::kWritten, downloads::Outcome::kUpToDate}) {
        downloads::Report report;
        std::string error;
        ASSERT_TRUE(downloads::DownloadToFolder(records, out, settings, report, error)) << error;
        EXPECT_EQ(report[0].outcome(), want);
        EXPECT_EQ(report[0].file(), out + "/src_A_BIN");
        EXPECT_TRUE(report.notes().empty());
        EXPECT_TRUE(fs::exists(out + "/.tavrin-downloads-state"));
    }
    EXPECT_STREQ(downloads::OutcomeName(downloads::Outcome::kUpToDate), "up to date");
    // The library keeps its state under this name and the tool under .tavrin-state, so a test must
    // spoil the one that belongs to the side it calls.
    tavrin_test::Spit(out + "/.tavrin-downloads-state", "not a state\n");
    downloads::Report report;
    std::string error;
    ASSERT_TRUE(downloads::DownloadToFolder(records, out, settings, report, error)) << error;
    // The file itself is still intact, but without a readable state nothing ties it to the record,
    // so it is written again. The call still succeeds, and the reason appears as a note and not as
    // an error.
    EXPECT_EQ(report[0].outcome(), downloads::Outcome::kWritten);
    ASSERT_EQ(report.notes().size(), 1U);
    EXPECT_NE(report.notes()[0].find(out + "/.tavrin-downloads-state is not used"), std::string::npos)
        << report.notes()[0];
    // The run wrote its own state back: the next one uses it.
    downloads::Report again;
    ASSERT_TRUE(downloads::DownloadToFolder(records, out, settings, again, error)) << error;
    EXPECT_EQ(again[0].outcome(), downloads::Outcome::kUpToDate);
}

}  // namespace
