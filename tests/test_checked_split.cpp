// Splitting answers under the checked rules (a RangeAnswerHead, or asked
// ranges): a reason for every refusal, coded bodies refused, each object
// complete only once what follows it is checked, and no more body taken than
// was asked. Whole and streamed splits must agree on all of it.
#include "support.h"

#include <map>
#include <optional>

#include "range_answers.h"
#include "range_groups.h"

namespace {

using range_answers::Apache;
using range_answers::Caddy;
using range_answers::H2o;
using range_answers::Lighttpd;
using range_answers::Multipart;
using range_answers::Nginx;
using range_answers::Part;
using range_answers::PartOf;
using range_answers::Style;
using range_groups::Group;
using range_groups::GroupOf;
using tavrin::Reason;

// The fixture holds no state. It exists so that each TYPED_TEST below is compiled and run once for
// each string type in StringTypes. Text reaches the library through Make<T>, so the tables can
// stay in std::string.
template <class T>
class CheckedSplit : public ::testing::Test {};
TYPED_TEST_SUITE(CheckedSplit, StringTypes);

template <class T>
using S = TavrinURLServices<T>;
template <class T>
using Head = typename S<T>::RangeAnswerHead;
template <class T>
using Slice = typename S<T>::ObjectSlice;

// These constants are set up in the order written, so kBoundary has to stay above the two that are
// built from it. The content is 4096 bytes long, which is why the ranges below carry "/4096" as
// their total and why a range asked past 4095 gets clamped.
const std::string kBoundary = "00000000001";
const std::string kSource = range_answers::Source(4096, kBoundary);
const std::string kByteranges = "multipart/byteranges; boundary=" + kBoundary;

// Builds the head directly from its fields, without parsing header lines. An empty range or coding
// stands for a header that says nothing, and a nullopt length for an answer without
// Content-Length, which is not the same as a length of 0.
template <class T>
Head<T> HeadOf(int status, const std::string& type, const std::string& range = "", const std::string& coding = "",
               std::optional<unsigned long long> length = std::nullopt) {
    Head<T> h;
    h.status = status;
    h.contentType = Make<T>(type);
    h.contentRange = Make<T>(range);
    h.contentEncoding = Make<T>(coding);
    h.contentLength = length;
    return h;
}

// Both positions are inclusive, as in a Content-Range, so {0, 99} gives a part of 100 bytes. The
// parts keep the order given and may repeat or overlap, which several cases below depend on.
std::vector<Part> Parts(const std::vector<std::pair<unsigned long long, unsigned long long>>& ranges) {
    std::vector<Part> out;
    for (const auto& [first, last] : ranges) {
        out.push_back(PartOf(kSource, first, last));
    }
    return out;
}

// "first+length" for a found object, "-" for one not found.
template <class T>
std::vector<std::string> Picture(const std::vector<Slice<T>>& slices) {
    std::vector<std::string> out;
    for (const auto& s : slices) {
        // An object of bytes 200 to 299 reads "200+100". One that was found but is empty reads
        // "0+0", so it stays distinct from "-", which stands for one not found.
        out.push_back(s.found ? std::to_string(s.first) + "+" + std::to_string(s.length) : "-");
    }
    return out;
}

// What a split gave, and, streamed, the body offset at which each object
// was reported complete.
struct Outcome {
    long result = 0;
    Reason reason = Reason::kNone;
    std::size_t index = tavrin::kNoIndex;
    std::size_t position = tavrin::kNoIndex;  // into the body
    std::vector<std::string> picture;
    std::map<std::size_t, std::size_t> completeAt;
};

// Feeds body to a begun splitter in chunks of `step` bytes, checking what it
// hands out: the pieces of each object in order, none after the object was
// reported complete, each reported once and found in the end. Stops early
// when every object is complete and stopEarly is set.
template <class T>
Outcome Stream(typename S<T>::RangeAnswerSplitter& splitter, long begun, const std::string& body, std::size_t step,
               bool stopEarly = false) {
    Outcome o;
    long fed = begun;
    std::map<std::size_t, std::string> bytes;
    std::size_t at = 0;
    // Taken before anything is fed, so that a failure of Begin keeps its own reason. Finish is
    // called later even then, and the diagnosis read after it could be that of Finish instead.
    const tavrin::Diagnostic atBegin = splitter.Diagnosis();
    tavrin::Diagnostic failed;
    // A negative result ends the feeding, while kFalse does not: a 404 begins with kFalse and its
    // body is still fed. When Begin has failed the loop does not run at all.
    while (fed >= 0 && at < body.size() && !(stopEarly && splitter.AllComplete())) {
        const std::size_t size = std::min(step, body.size() - at);
        std::vector<typename S<T>::ObjectBytes> pieces;
        std::vector<std::size_t> completed;
        fed = splitter.Feed(body.data() + at, size, pieces, completed);
        for (const auto& p : pieces) {
            // The pieces of a Feed are checked before its completions are noted, so an object's
            // last piece and its completion may come out of the same Feed. A piece in a later Feed
            // is an error.
            EXPECT_EQ(o.completeAt.count(p.object), 0U) << "a piece of object " << p.object << " after it was complete";
            // Each piece has to start where the bytes gathered for its object end, so a gap, an
            // overlap or a piece out of order shows up here.
            EXPECT_EQ(p.objectOffset, bytes[p.object].size());
            bytes[p.object].append(p.data, p.size);
        }
        for (const std::size_t k : completed) {
            // The emplace returns false in its second member when the object is already in the
            // map, which is how a second report is caught. The offset is exact to the byte only
            // with a step of 1, since a larger chunk may complete an object before its own end.
            EXPECT_TRUE(o.completeAt.emplace(k, at + size).second) << "object " << k << " completed twice";
            EXPECT_TRUE(splitter.IsComplete(k));
        }
        if (fed < 0) {
            failed = splitter.Diagnosis();
            // Feed gives the position within the chunk it was handed. With chunks of 7 bytes,
            // position 3 in the chunk that starts at 14 becomes 17, which can be compared with the
            // whole split. A kNoIndex has to stay untouched, or it would no longer mean that there
            // is no position.
            if (failed.position != tavrin::kNoIndex) {
                failed.position += at;  // into the body
            }
        }
        at += size;
    }
    std::vector<Slice<T>> slices;
    o.result = splitter.Finish(slices);
    // The first call that failed gives the reason: Begin, then Feed, and the diagnosis after
    // Finish if neither did. A truncated body is such a last case, as every Feed can succeed and
    // the lack is noticed at the end.
    const tavrin::Diagnostic why = begun < 0 ? atBegin : fed < 0 ? failed : splitter.Diagnosis();
    o.reason = why.reason;
    o.index = why.index;
    o.position = why.position;
    o.picture = Picture<T>(slices);
    for (std::size_t k = 0; k < slices.size(); ++k) {
        // Slice offsets are positions in the whole body, so the expected bytes are cut from it and
        // compared with what Feed handed out. For an object not found the expected text is empty,
        // which means that no piece of it may have been handed out. When the slices come back
        // empty, as after a failure, there is nothing to compare.
        const std::string want = slices[k].found ? body.substr(static_cast<std::size_t>(slices[k].offset),
                                                               static_cast<std::size_t>(slices[k].length))
                                                 : "";
        EXPECT_EQ(bytes[k], want) << "object " << k;
        if (o.result >= 0 && slices[k].found) {
            // Some objects are not reported by any Feed, such as those of a single part, which
            // wait for the end of the body. After a Finish that did not fail, IsComplete has to
            // hold for them as well.
            EXPECT_TRUE(splitter.IsComplete(k)) << "found objects are complete after Finish";
        }
    }
    return o;
}

// The whole body split at once, then streamed one byte and 7 bytes at a
// time: result, reason, index and position agree.
template <class T>
Outcome Split(const Group<T>& g, const Head<T>& head, const std::string& body) {
    // Two slices are in the vector beforehand, so a failing split that left its output alone would
    // show two objects in the picture where the refusal cases expect none.
    std::vector<Slice<T>> slices(2);
    tavrin::Diagnostic why;
    Outcome whole;
    whole.result = S<T>::SplitRangeAnswer(g.entry, g.batch, head, body.data(), body.size(), slices, why);
    EXPECT_EQ(why.result, whole.result);
    // The overload without a Diagnostic must give the same result. It writes to the same vector,
    // so the picture taken below is of this second call.
    EXPECT_EQ(S<T>::SplitRangeAnswer(g.entry, g.batch, head, body.data(), body.size(), slices), whole.result);
    whole.reason = why.reason;
    whole.index = why.index;
    whole.position = why.position;
    whole.picture = Picture<T>(slices);
    // Single bytes put every token of the framing across a chunk border, and 7 bytes move those
    // borders around. A step of size + 1 gives one Feed with the whole body, or no Feed when the
    // body is empty, and is never 0.
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, body.size() + 1}) {
        typename S<T>::RangeAnswerSplitter splitter;
        const long begun = splitter.Begin(g.entry, g.batch, head);
        const Outcome streamed = Stream<T>(splitter, begun, body, step);
        EXPECT_EQ(streamed.result, whole.result) << step;
        EXPECT_EQ(streamed.reason, whole.reason) << step;
        EXPECT_EQ(streamed.index, whole.index) << step;
        EXPECT_EQ(streamed.position, whole.position) << step;
        EXPECT_EQ(streamed.picture, whole.picture) << step;
        // With one byte at a time the completion offsets are exact, so these are the ones kept.
        if (step == 1) {
            whole.completeAt = streamed.completeAt;
        }
    }
    return whole;
}

// Object 0 is bytes 0-99 and object 1 is bytes 200-299. The hole of 100 bytes between them lets a
// case tell a part that holds one object from a part such as 0-299, which covers both and the
// hole.
const std::vector<std::string> kTwo = {"0-99", "200-299"};

// Changes the first occurrence and no other. If the text is not there the test fails and the body
// comes back unchanged, so a case cannot go on unnoticed with a body that was never altered.
std::string Replaced(std::string body, const std::string& from, const std::string& to) {
    const auto at = body.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? body : body.replace(at, from.size(), to);
}

// Each case spoils one thing in an answer to the ranges asked, and the table gives the result, the
// reason and, where it matters, the object and the body position to be reported.
TYPED_TEST(CheckedSplit, EveryRefusalWithItsReason) {
    using T = TypeParam;
    const std::string ok = Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx());
    // Offset of the first data byte of the first part. Shortening or lengthening that part's data
    // does not move it, because the headers in front stay the same, so the two part length cases
    // can be placed from it as well.
    const std::size_t firstData = ok.find(kSource.substr(0, 100));
    std::vector<Part> shortPart = Parts({{0, 99}, {200, 299}});
    shortPart[0].data.resize(90);  // the next delimiter comes inside the stated length
    std::vector<Part> longPart = Parts({{0, 99}, {200, 299}});
    // The header still states 100 bytes, so the two extra ones stand where the CRLF of the next
    // delimiter is due. The refusal is expected at firstData + 100, the first byte that is wrong.
    longPart[0].data += "zz";
    Style noRange = Nginx();
    // The part still carries a range, but under another header name. It has to count as a part
    // without Content-Range and must not be placed by guesswork.
    noRange.contentRangeName = "X-Range";
    Style noColon = Nginx();
    noColon.extraHeader = "Content-Range bytes";
    Style bigPreamble = Nginx();
    // That is 17408 bytes ahead of the first delimiter, just over 16 KiB (16384). The epilogue
    // below is oversized by the same measure, so both ends of the body are tried with more filler
    // than the checked rules take.
    bigPreamble.preamble = std::string(std::size_t{17} * 1024, 'p') + "\r\n";
    Style longEpilogue = Nginx();
    longEpilogue.epilogue = "\r\n" + std::string(std::size_t{17} * 1024, 'e');
    // The fields from status to body make up the answer, and the last four are what the split has
    // to say of it. The index names an object by its place in the list asked, as in "a range left
    // out", where object 1 is missing.
    struct Case {
        const char* what;
        std::vector<std::string> asked;
        int status;
        std::string type, range, coding;
        std::optional<unsigned long long> length;
        std::string body;
        long result;
        Reason reason;
        std::size_t index;     // kNoIndex: none
        std::size_t position;  // kNoIndex: none
    };
    constexpr std::size_t kNo = tavrin::kNoIndex;
    // A 500 under gzip gives kNoRangeStatus, so the status is judged ahead of the coding.
    // Positions name the byte at which the refusal falls: 300 for the one byte too many after
    // bytes 0-299, and for the reversed range the text's start plus 19, because the text has 18
    // characters, the CR follows at 18 and the LF that ends the line at 19.
    const Case cases[] = {
        {"206 single part under gzip",
         kTwo,
         206,
         "text/plain",
         "bytes 0-299/4096",
         "gzip",
         {},
         kSource.substr(0, 300),
         tavrin::kFail,
         Reason::kCodedBody,
         kNo,
         kNo},
        {"200 under br", kTwo, 200, "", "", "br", {}, kSource, tavrin::kFail, Reason::kCodedBody, kNo, kNo},
        {"multipart under deflate",
         kTwo,
         206,
         kByteranges,
         "",
         "deflate",
         {},
         ok,
         tavrin::kFail,
         Reason::kCodedBody,
         kNo,
         kNo},
        {"a coding after identity",
         kTwo,
         206,
         kByteranges,
         "",
         "Identity, gzip",
         {},
         ok,
         tavrin::kFail,
         Reason::kCodedBody,
         kNo,
         kNo},
        {"200 carrying multipart framing",
         kTwo,
         200,
         kByteranges,
         "",
         "",
         {},
         ok,
         tavrin::kFail,
         Reason::kMultipartWhole,
         kNo,
         kNo},
        {"404",
         kTwo,
         404,
         "text/html",
         "",
         "",
         {},
         "<html>not here</html>",
         tavrin::kFalse,
         Reason::kNoRangeStatus,
         kNo,
         kNo},
        {"500 under gzip", kTwo, 500, "", "", "gzip", {}, "\x1f\x8b", tavrin::kFalse, Reason::kNoRangeStatus, kNo, kNo},
        {"416",
         kTwo,
         416,
         "text/html",
         "bytes */4096",
         "",
         {},
         "",
         tavrin::kFalse,
         Reason::kRangeNotSatisfiable,
         kNo,
         kNo},
        {"a range left out",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, Parts({{0, 99}}), Nginx()),
         tavrin::kFalse,
         Reason::kObjectsMissing,
         1,
         kNo},
        {"no boundary",
         kTwo,
         206,
         "multipart/byteranges",
         "",
         "",
         {},
         ok,
         tavrin::kFail,
         Reason::kNoBoundary,
         kNo,
         kNo},
        {"a single part's Content-Range without total",
         kTwo,
         206,
         "",
         "bytes 0-299",
         "",
         {},
         kSource.substr(0, 300),
         tavrin::kFail,
         Reason::kBadContentRange,
         kNo,
         kNo},
        {"a single part with the unsatisfied form",
         kTwo,
         206,
         "",
         "bytes */4096",
         "",
         {},
         "",
         tavrin::kFail,
         Reason::kBadContentRange,
         kNo,
         kNo},
        {"a part's range reversed",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Replaced(ok, "bytes 200-299/4096", "bytes 299-200/4096"),
         tavrin::kFail,
         Reason::kBadContentRange,
         kNo,
         ok.find("bytes 200-299/4096") + 19},
        {"a part shorter than its Content-Range",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, shortPart, Nginx()),
         tavrin::kFail,
         Reason::kPartLength,
         kNo,
         firstData + 100},
        {"a part longer than its Content-Range",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, longPart, Nginx()),
         tavrin::kFail,
         Reason::kPartLength,
         kNo,
         firstData + 100},
        {"cut inside a part",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         ok.substr(0, ok.find(kSource.substr(200, 100)) + 50),
         tavrin::kFail,
         Reason::kPartCut,
         kNo,
         kNo},
        {"cut inside a single part",
         kTwo,
         206,
         "",
         "bytes 0-299/4096",
         "",
         {},
         kSource.substr(0, 299),
         tavrin::kFail,
         Reason::kPartCut,
         kNo,
         kNo},
        {"cut before the last part's delimiter",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         ok.substr(0, ok.rfind("\r\n--")),
         tavrin::kFail,
         Reason::kBodyCut,
         kNo,
         kNo},
        {"a 200 shorter than its Content-Length",
         {"0-99", "4000-4095"},
         200,
         "",
         "",
         "",
         4096ULL,
         kSource.substr(0, 4050),
         tavrin::kFail,
         Reason::kBodyCut,
         kNo,
         kNo},
        {"a part holding none of the ranges asked",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, Parts({{0, 99}, {500, 599}}), Nginx()),
         tavrin::kFail,
         Reason::kUnaskedPart,
         kNo,
         kNo},
        {"a part given again",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, Parts({{0, 99}, {0, 99}, {200, 299}}), Nginx()),
         tavrin::kFail,
         Reason::kRepeatedPart,
         kNo,
         kNo},
        {"a single part holding a piece of the object",
         {"0-99"},
         206,
         "",
         "bytes 0-49/4096",
         "",
         {},
         kSource.substr(0, 50),
         tavrin::kFail,
         Reason::kRepeatedPart,
         kNo,
         kNo},
        {"parts that disagree on the total",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Replaced(ok, "bytes 200-299/4096", "bytes 200-299/5000"),
         tavrin::kFail,
         Reason::kTotalsDisagree,
         kNo,
         kNo},
        {"bytes after a single part",
         kTwo,
         206,
         "",
         "bytes 0-299/4096",
         "",
         {},
         kSource.substr(0, 301),
         tavrin::kFail,
         Reason::kMoreThanAsked,
         kNo,
         300},
        {"a 200 longer than its Content-Length", kTwo, 200, "", "", "", 4000ULL, kSource, tavrin::kFail,
         Reason::kMoreThanAsked, kNo, 4000},
        {"a part reaching before the first position asked",
         {"100-199", "300-399"},
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, Parts({{90, 199}, {300, 399}}), Nginx()),
         tavrin::kFail,
         Reason::kMoreThanAsked,
         kNo,
         kNo},
        {"a single part reaching past the last position asked",
         {"0-99"},
         206,
         "",
         "bytes 0-199/4096",
         "",
         {},
         kSource.substr(0, 200),
         tavrin::kFail,
         Reason::kMoreThanAsked,
         kNo,
         kNo},
        {"an epilogue of more than 16 KiB",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), longEpilogue),
         tavrin::kFail,
         Reason::kMoreThanAsked,
         kNo,
         kNo},
        {"no delimiter near the start",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), bigPreamble),
         tavrin::kFail,
         Reason::kBadFraming,
         kNo,
         kNo},
        {"a part header line without colon",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), noColon),
         tavrin::kFail,
         Reason::kBadFraming,
         kNo,
         kNo},
        {"a part without Content-Range",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), noRange),
         tavrin::kFail,
         Reason::kBadFraming,
         kNo,
         kNo},
        {"more after a boundary than its line end",
         kTwo,
         206,
         kByteranges,
         "",
         "",
         {},
         Replaced(ok, "\r\n--" + kBoundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 200",
                  "\r\n--" + kBoundary + "x\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 200"),
         tavrin::kFail,
         Reason::kBadFraming,
         kNo,
         kNo},
    };
    for (const Case& c : cases) {
        const auto g = GroupOf<T>(c.asked);
        // Split compares the roads with each other, and the lines below compare their common
        // outcome with the table.
        const Outcome o = Split<T>(g, HeadOf<T>(c.status, c.type, c.range, c.coding, c.length), c.body);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.reason, c.reason) << c.what << ": " << tavrin::ReasonText(o.reason);
        EXPECT_EQ(o.index, c.index) << c.what;
        // A case that leaves the position out is not held to having none. Split has still checked
        // that the whole and the streamed splits report the same one.
        if (c.position != kNo) {
            EXPECT_EQ(o.position, c.position) << c.what;
        }
        // The table holds two kinds of result. With kFail no slice may be handed out, not even for
        // a part that was good. With kFalse the slices are there and at least one object is marked
        // as not found.
        if (c.result == tavrin::kFail) {
            EXPECT_TRUE(o.picture.empty()) << c.what;
        } else {
            EXPECT_TRUE(std::find(o.picture.begin(), o.picture.end(), "-") != o.picture.end()) << c.what;
        }
        // ReasonText falls back to this text for a value it does not know, so a reason added
        // without its own text fails here as soon as a case uses it.
        EXPECT_STRNE(tavrin::ReasonText(o.reason), "unknown reason") << c.what;
    }
}

// The same bodies through the RangeAnswer overloads: their results stay as
// they were, the checked rules apart.
TYPED_TEST(CheckedSplit, TheRangeAnswerOverloadsKeepTheirResults) {
    using T = TypeParam;
    const std::string repeated = Multipart(kBoundary, Parts({{0, 99}, {0, 99}, {200, 299}}), Nginx());
    Style longEpilogue = Nginx();
    longEpilogue.epilogue = "\r\n" + std::string(std::size_t{17} * 1024, 'e');
    struct Case {
        const char* what;
        int status;
        std::string type, range, body;
        long plain;    // through a RangeAnswer
        long checked;  // through a RangeAnswerHead
    };
    // In the third case the part runs to 350 while the last position asked is 299. The plain road
    // cuts the object out of it, and the checked road refuses the 51 bytes that nobody asked for.
    const Case cases[] = {
        {"a part given again", 206, kByteranges, "", repeated, tavrin::kOk, tavrin::kFail},
        {"a long epilogue", 206, kByteranges, "", Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), longEpilogue),
         tavrin::kOk, tavrin::kFail},
        {"a part past the last position asked", 206, kByteranges, "",
         Multipart(kBoundary, Parts({{0, 99}, {200, 350}}), Nginx()), tavrin::kOk, tavrin::kFail},
        {"a 404", 404, "", "", "", tavrin::kFalse, tavrin::kFalse},
    };
    const auto g = GroupOf<T>(kTwo);
    for (const Case& c : cases) {
        typename S<T>::RangeAnswer plain;
        plain.status = c.status;
        plain.contentType = Make<T>(c.type);
        plain.contentRange = Make<T>(c.range);
        std::vector<Slice<T>> slices;
        EXPECT_EQ(S<T>::SplitRangeAnswer(g.entry, g.batch, plain, c.body.data(), c.body.size(), slices), c.plain)
            << c.what;
        EXPECT_EQ(S<T>::SplitRangeAnswer(g.entry, g.batch, HeadOf<T>(c.status, c.type, c.range), c.body.data(),
                                         c.body.size(), slices),
                  c.checked)
            << c.what;
        // The plain splitter begins every one with S_OK, the checked one a 404 with S_FALSE.
        typename S<T>::RangeAnswerSplitter splitter;
        // The same splitter is begun twice with nothing fed in between, so the second Begin has to
        // replace the first without a Finish.
        EXPECT_EQ(splitter.Begin(g.entry, g.batch, plain), tavrin::kOk) << c.what;
        EXPECT_EQ(splitter.Begin(g.entry, g.batch, HeadOf<T>(c.status, c.type, c.range)),
                  c.status == 404 ? tavrin::kFalse : tavrin::kOk)
            << c.what;
    }
}

// The counterpart to the refusals: shapes that real servers produce and that the checked rules
// must let through, with the exact place of every object.
TYPED_TEST(CheckedSplit, AnswersAsServersGiveThemPassTheChecks) {
    using T = TypeParam;
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        V asked;
        int status;
        std::string type, range, body;
        long result;
        V picture;
    };
    // Pictures follow the order asked, not that of the parts, as the Caddy case shows. One part
    // may serve several objects, even overlapping ones: 0-249 fills 0-99, 100-199 and 150-249.
    // Bytes of a gap inside a part are allowed, here 100-109. For 4000-4199 the content ends at
    // 4095, which leaves 96 bytes. Two equal parts pass because 0-99 was asked twice.
    const Case cases[] = {
        {"nginx",
         kTwo,
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx()),
         tavrin::kOk,
         {"0+100", "200+100"}},
        {"Apache: neighbours coalesced",
         {"0-99", "100-199", "150-249", "400-499"},
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{0, 249}, {400, 499}}), Apache()),
         tavrin::kOk,
         {"0+100", "100+100", "150+100", "400+100"}},
        {"lighttpd: a gap closed",
         {"0-99", "110-199"},
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{0, 199}}), Lighttpd()),
         tavrin::kOk,
         {"0+100", "110+90"}},
        {"Caddy, parts in another order",
         {"0-99", "200-299", "1000-1099"},
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{1000, 1099}, {0, 99}, {200, 299}}), Caddy()),
         tavrin::kOk,
         {"0+100", "200+100", "1000+100"}},
        {"h2o, a range clamped at the content's end",
         {"0-9", "4000-4199"},
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{0, 9}, {4000, 4095}}), H2o()),
         tavrin::kOk,
         {"0+10", "4000+96"}},
        {"the same range asked twice comes twice",
         {"0-99", "0-99"},
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{0, 99}, {0, 99}}), Nginx()),
         tavrin::kOk,
         {"0+100", "0+100"}},
        {"a single part of coalesced neighbours",
         {"0-99", "100-199"},
         206,
         "",
         "bytes 0-199/4096",
         kSource.substr(0, 200),
         tavrin::kOk,
         {"0+100", "100+100"}},
        {"a 200 whole body", kTwo, 200, "", "", kSource, tavrin::kOk, {"0+100", "200+100"}},
        {"an empty 200 body", kTwo, 200, "", "", "", tavrin::kFalse, {"-", "-"}},
    };
    for (const Case& c : cases) {
        // The heads say "identity" instead of leaving the coding empty, so the test also shows
        // that this word does not count as a coding.
        const Outcome o = Split<T>(GroupOf<T>(c.asked), HeadOf<T>(c.status, c.type, c.range, "identity"), c.body);
        EXPECT_EQ(o.result, c.result) << c.what << ": " << tavrin::ReasonText(o.reason);
        EXPECT_EQ(o.picture, c.picture) << c.what;
    }
}

// An object is reported complete once what follows it is checked: the line
// of the delimiter after its part, the body's end for a single part, and for
// a 200 the byte after its last (or its last, when the head gave the length).
TYPED_TEST(CheckedSplit, CompletionComesOnceWhatFollowsIsChecked) {
    using T = TypeParam;
    // The part of object 1 comes first in this body, so object 1 has to complete before object 0.
    // An implementation that reported objects in the order asked would be caught.
    const std::string multipart = Multipart(kBoundary, Parts({{200, 299}, {0, 99}}), H2o());
    // Past the LF of the delimiter line after the first part's 100 bytes.
    const std::size_t afterFirst = multipart.find(kSource.substr(200, 100)) + 100 + 4 + kBoundary.size() + 2;
    // The closing delimiter ends in two dashes, and the last part counts as checked as soon as
    // both are read. Nothing behind them has to arrive first.
    const std::size_t afterLast = multipart.rfind("--") + 2;
    struct Case {
        const char* what;
        std::vector<std::string> asked;
        typename S<T>::RangeAnswerHead head;
        std::string body;
        std::map<std::size_t, std::size_t> completeAt;  // object -> body bytes fed when it was reported
    };
    // The last two cases ask for 4000-4199 of a content of 4096 bytes. When the head gives the
    // length, the range is known to end at 4095 and the object completes with byte 4096. Without
    // the length more bytes could follow, so no Feed reports it and it is settled at Finish.
    const Case cases[] = {
        {"multipart", kTwo, HeadOf<T>(206, kByteranges), multipart, {{1, afterFirst}, {0, afterLast}}},
        // Complete at Finish only: the body's end is what checks a single part.
        {"single part", kTwo, HeadOf<T>(206, "", "bytes 0-299/4096"), kSource.substr(0, 300), {}},
        // A 200 body is the content itself: an object is complete at its last byte.
        {"200", kTwo, HeadOf<T>(200, ""), kSource.substr(0, 1000), {{0, 100}, {1, 300}}},
        {"200 with its length",
         {"0-99", "4000-4199"},
         HeadOf<T>(200, "", "", "", 4096),
         kSource,
         {{0, 100}, {1, 4096}}},
        {"200 without its length, to the end", {"0-99", "4000-4199"}, HeadOf<T>(200, ""), kSource, {{0, 100}}},
    };
    for (const Case& c : cases) {
        typename S<T>::RangeAnswerSplitter splitter;
        const auto g = GroupOf<T>(c.asked);
        // Fed one byte at a time, so the offsets in completeAt can be compared exactly.
        const Outcome o = Stream<T>(splitter, splitter.Begin(g.entry, g.batch, c.head), c.body, 1);
        EXPECT_GE(o.result, 0) << c.what;
        EXPECT_EQ(o.completeAt, c.completeAt) << c.what;
    }
}

// The issue of a reader that commits an object at its last byte: a part
// shorter than its Content-Range hands out the next delimiter's bytes as the
// object's last ones, which never complete it.
TYPED_TEST(CheckedSplit, AShortPartNeverCompletesItsObject) {
    using T = TypeParam;
    std::vector<Part> parts = Parts({{0, 99}, {200, 299}});
    // The header still promises 100 bytes. After 90 bytes of data the next 10 are the start of the
    // delimiter, CRLF, two dashes and six zeros of the boundary, and they are handed out as if
    // they belonged to the object.
    parts[0].data.resize(90);
    const std::string body = Multipart(kBoundary, parts, Nginx());
    const auto g = GroupOf<T>(kTwo);
    typename S<T>::RangeAnswerSplitter splitter;
    ASSERT_EQ(splitter.Begin(g.entry, g.batch, HeadOf<T>(206, kByteranges)), tavrin::kOk);
    std::vector<typename S<T>::ObjectBytes> pieces;
    std::vector<std::size_t> completed;
    std::string handed;
    long fed = tavrin::kOk;
    for (std::size_t at = 0; at < body.size() && fed == tavrin::kOk; ++at) {
        // Emptied on each round, so that handed collects a piece once and its size can be compared
        // with the 100 bytes stated.
        pieces.clear();
        fed = splitter.Feed(body.data() + at, 1, pieces, completed);
        for (const auto& p : pieces) {
            handed.append(p.data, p.size);
        }
    }
    EXPECT_EQ(fed, tavrin::kFail);
    EXPECT_EQ(splitter.Diagnosis().reason, Reason::kPartLength);
    EXPECT_EQ(handed.size(), 100U);  // all 100 bytes handed out, the last 10 of them the delimiter's
    EXPECT_NE(handed, kSource.substr(0, 100));
    // This is the rule a caller has to keep: having received all the bytes of an object is no
    // proof that they are right. It may be taken as final once it is listed in completed or
    // IsComplete says so.
    EXPECT_TRUE(completed.empty());
    EXPECT_FALSE(splitter.IsComplete(0));
}

// Once every object is complete the reader may stop: a 200 or a multipart
// body cut there gives S_OK, where the RangeAnswer road needs the whole body.
TYPED_TEST(CheckedSplit, AllCompleteLetsTheReaderStop) {
    using T = TypeParam;
    const auto g = GroupOf<T>(kTwo);
    const std::string multipart = Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx());
    // After the last part's delimiter, the same part again and again.
    const std::size_t close = multipart.rfind("--");
    std::string endless = multipart.substr(0, close);
    for (int i = 0; i < 50; ++i) {
        // Each round ends the delimiter line, adds a part with the range 0-99 again and finishes
        // with a new delimiter without its line end, so the next round fits on directly. No
        // closing delimiter ever comes.
        endless += "\r\nContent-Range: bytes 0-99/4096\r\n\r\n" + kSource.substr(0, 100) + "\r\n--" + kBoundary;
    }
    struct Case {
        const char* what;
        typename S<T>::RangeAnswerHead head;
        std::string body;
        std::size_t stopsAt;  // bytes fed when every object is complete
    };
    // Both multipart bodies stop at close + 2. In the closed one the two bytes after the boundary
    // are the dashes, in the endless one they are the CR and LF, and either pair settles the last
    // part. The 200 stops at 300, right after the last byte of object 1.
    const Case cases[] = {
        {"200 of unknown length", HeadOf<T>(200, ""), kSource, 300},
        {"200 with its length", HeadOf<T>(200, "", "", "", 4096), kSource, 300},
        {"multipart", HeadOf<T>(206, kByteranges), multipart, close + 2},
        {"multipart going on for ever", HeadOf<T>(206, kByteranges), endless, close + 2},
    };
    for (const Case& c : cases) {
        typename S<T>::RangeAnswerSplitter splitter;
        // With stopEarly set the rest of the body is never fed, and Finish is called on a body
        // that is cut short as far as the splitter can see.
        const Outcome o = Stream<T>(splitter, splitter.Begin(g.entry, g.batch, c.head), c.body, 1, true);
        EXPECT_EQ(o.result, tavrin::kOk) << c.what;
        EXPECT_EQ(o.picture, (std::vector<std::string>{"0+100", "200+100"})) << c.what;
        // The map is sorted by object number, not by time, so the moment at which all were
        // complete is the largest offset in it.
        std::size_t last = 0;
        for (const auto& [object, at] : o.completeAt) {
            last = std::max(last, at);
        }
        EXPECT_EQ(last, c.stopsAt) << c.what;
    }
    // The same stop on the RangeAnswer road: the body is cut.
    typename S<T>::RangeAnswer plain;
    plain.status = 200;
    // The length is stated as 4096 and 300 bytes are fed, which is enough to complete both
    // objects. AllComplete says so on this road too, yet Finish still wants the remaining 3796
    // bytes and reports the body as cut.
    plain.contentLength = 4096;
    typename S<T>::RangeAnswerSplitter splitter;
    std::vector<typename S<T>::ObjectBytes> pieces;
    std::vector<std::size_t> completed;
    ASSERT_EQ(splitter.Begin(g.entry, g.batch, plain), tavrin::kOk);
    ASSERT_EQ(splitter.Feed(kSource.data(), 300, pieces, completed), tavrin::kOk);
    EXPECT_TRUE(splitter.AllComplete());
    std::vector<Slice<T>> slices;
    EXPECT_EQ(splitter.Finish(slices), tavrin::kFail);
    EXPECT_EQ(splitter.Diagnosis().reason, Reason::kBodyCut);
}

// A server repeating one part for ever is refused after as many parts as
// objects were asked, not read for ever.
TYPED_TEST(CheckedSplit, ARepeatingServerIsCutShort) {
    using T = TypeParam;
    const auto g = GroupOf<T>({"0-99", "200-299", "400-499"});
    // The delimiter stands in front of the part, so the same text can be fed again and again and
    // makes a well formed body without an end. A part's own closing delimiter line arrives with
    // the next copy.
    const std::string part =
        "\r\n--" + kBoundary + "\r\nContent-Range: bytes 0-99/4096\r\n\r\n" + kSource.substr(0, 100);
    typename S<T>::RangeAnswerSplitter splitter;
    ASSERT_EQ(splitter.Begin(g.entry, g.batch, HeadOf<T>(206, kByteranges)), tavrin::kOk);
    std::vector<typename S<T>::ObjectBytes> pieces;
    int fed = 0;
    // The limit of 1000 rounds is there for the test itself: if the splitter ever took the
    // repeats, the loop would end and the count below would show it, instead of the test hanging.
    while (fed < 1000 && splitter.Feed(part.data(), part.size(), pieces) == tavrin::kOk) {
        ++fed;
    }
    EXPECT_EQ(fed, 1);  // the second copy of the part is a repeat: one object found, two parts
    EXPECT_EQ(splitter.Diagnosis().reason, Reason::kRepeatedPart);
    // The one piece is the data of the first copy. The second copy was refused on its headers,
    // before any of its data was handed out.
    EXPECT_EQ(pieces.size(), 1U);
}

// A 200 body of zero bytes and a 416 without a body, begun at the end of the
// head: no Feed at all, and Finish tells what came.
TYPED_TEST(CheckedSplit, EmptyBodiesBegunAtTheEndOfTheHead) {
    using T = TypeParam;
    using V = std::vector<std::string>;
    const typename S<T>::MergedURLOnObjects whole;  // a pass-through entry without Range: the whole content
    const std::vector<typename S<T>::DynamicURLOnObject> none;
    struct Case {
        const char* what;
        std::vector<std::string> head;
        bool wholeContent;
        long result;
        Reason reason;
        V picture;
    };
    // A zero length content asked for as a whole is a success, with the object found and empty.
    // For the 206 the head promises 100 bytes and none come, which Finish has to report as a cut
    // part even though Begin accepted the head.
    const Case cases[] = {
        {"an empty 200", {"HTTP/1.1 200 OK", "Content-Length: 0", ""}, true, tavrin::kOk, Reason::kNone, {"0+0"}},
        {"a 416 without a body",
         {"HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */4096", ""},
         false,
         tavrin::kFalse,
         Reason::kRangeNotSatisfiable,
         {"-", "-"}},
        {"an empty 206 single part",
         {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-99/4096", "Content-Length: 0", ""},
         false,
         tavrin::kFail,
         Reason::kPartCut,
         {}},
    };
    for (const Case& c : cases) {
        Head<T> head;
        typename S<T>::RangeAnswerSplitter splitter;
        const auto g = GroupOf<T>(kTwo);
        // Starts as a failure, so that a head whose end is not recognised, and for which Begin is
        // therefore never called, fails the check below the loop.
        long begun = tavrin::kFail;
        for (const std::string& line : c.head) {
            // The lines go in one by one, the status line first. A result of kFalse marks the end
            // of the head, here at the empty line, and only then is the head filled far enough to
            // begin with.
            if (S<T>::ReadRangeAnswerHeader(Make<T>(line), head) == tavrin::kFalse) {
                begun = c.wholeContent ? splitter.Begin(whole, none, head) : splitter.Begin(g.entry, g.batch, head);
            }
        }
        EXPECT_GE(begun, 0) << c.what;
        std::vector<Slice<T>> slices;
        EXPECT_EQ(splitter.Finish(slices), c.result) << c.what;
        EXPECT_EQ(splitter.Diagnosis().reason, c.reason) << c.what;
        EXPECT_EQ(Picture<T>(slices), c.picture) << c.what;
    }
    // Finish without Begin is still refused.
    typename S<T>::RangeAnswerSplitter fresh;
    // Finish on a splitter that was never begun must not pass for an empty answer. It fails with a
    // reason of its own, unlike the empty 200 above.
    std::vector<Slice<T>> slices;
    EXPECT_EQ(fresh.Finish(slices), tavrin::kFail);
    EXPECT_EQ(fresh.Diagnosis().reason, Reason::kNotBegun);
}

// Every answer under a coding: no found slice with S_OK, whatever its shape.
TYPED_TEST(CheckedSplit, CodedBodiesAreNeverSplit) {
    using T = TypeParam;
    const auto g = GroupOf<T>(kTwo);
    const std::string multipart = Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx());
    // The names are matched without regard to case, and the header is read as a list with blanks
    // around its members. One member other than identity is enough for a refusal, whether it
    // stands first or last.
    for (const char* coding : {"gzip", "br", "deflate", "GZIP", "identity, br", " deflate ,identity"}) {
        // One answer for each shape the splitter tells apart: a 200 without and with its length, a
        // single part and a multipart. All of them are correct apart from the coding, so
        // kCodedBody can come from nothing else.
        const std::pair<Head<T>, std::string> answers[] = {
            {HeadOf<T>(200, "", "", coding), kSource},
            {HeadOf<T>(200, "", "", coding, 4096), kSource},
            {HeadOf<T>(206, "", "bytes 0-299/4096", coding), kSource.substr(0, 300)},
            {HeadOf<T>(206, kByteranges, "", coding), multipart},
        };
        for (const auto& [head, body] : answers) {
            const Outcome o = Split<T>(g, head, body);
            EXPECT_EQ(o.result, tavrin::kFail) << coding;
            EXPECT_EQ(o.reason, Reason::kCodedBody) << coding;
        }
    }
    // The other side of the rule: no coding, identity, and identity twice in mixed case with
    // blanks all leave the body as it is, and it is split normally.
    for (const char* coding : {"", "identity", "Identity , identity"}) {
        EXPECT_EQ(Split<T>(g, HeadOf<T>(200, "", "", coding), kSource).result, tavrin::kOk) << coding;
    }
}

TYPED_TEST(CheckedSplit, BegunWithTheAskedRanges) {
    using T = TypeParam;
    using Item = typename S<T>::ByteRangeSpec;
    using Kind = typename Item::Kind;
    using V = std::vector<std::string>;
    // The fields are the kind, the first position, the last position and the suffix length, and
    // those a kind does not use are 0. This asks for bytes 0-99, for everything from 4000 on and
    // for the last 50 bytes.
    const std::vector<Item> asked = {{Kind::closed, 0, 99, 0}, {Kind::open, 4000, 0, 0}, {Kind::suffix, 0, 0, 50}};
    struct Case {
        const char* what;
        Head<T> head;
        std::string body;
        long result;
        V picture;
    };
    // With 4096 bytes the suffix starts at 4096 - 50 = 4046 and lies inside the part 4000-4095, so
    // one part fills two objects. Without the length the open range can still be placed by its
    // start and ends with the body, but the start of the suffix depends on the total, so the
    // result is kFalse.
    const Case cases[] = {
        {"multipart with the size", HeadOf<T>(206, kByteranges),
         Multipart(kBoundary, Parts({{0, 99}, {4000, 4095}}), Nginx()), tavrin::kOk, V{"0+100", "4000+96", "4046+50"}},
        {"200 with its length", HeadOf<T>(200, "", "", "", 4096), kSource, tavrin::kOk,
         V{"0+100", "4000+96", "4046+50"}},
        {"200 without it: the suffix cannot be placed", HeadOf<T>(200, ""), kSource, tavrin::kFalse,
         V{"0+100", "4000+96", "-"}},
    };
    for (const Case& c : cases) {
        typename S<T>::RangeAnswerSplitter splitter;
        // In the 200 bodies the chunks of 5 start at multiples of 5, so the suffix at 4046 begins
        // in the middle of one and the splitter has to cut the chunk.
        const Outcome o = Stream<T>(splitter, splitter.Begin(asked, c.head), c.body, 5);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.picture, c.picture) << c.what;
    }
    // Lists that ask nothing a range can hold.
    struct Refused {
        std::vector<Item> asked;
        Reason reason;
        std::size_t index;
    };
    // The index points at the range that is wrong: in the second list the first range is good and
    // 9-5 runs backwards, so it is 1. A suffix of 0 bytes asks for nothing, and the cast makes a
    // kind that the splitter cannot place. An empty list has no range to point at.
    const Refused refused[] = {
        {{}, Reason::kEmptyList, tavrin::kNoIndex},
        {{{Kind::closed, 0, 9, 0}, {Kind::closed, 9, 5, 0}}, Reason::kBadAskedRange, 1},
        {{{Kind::suffix, 0, 0, 0}}, Reason::kBadAskedRange, 0},
        {{{static_cast<Kind>(7), 0, 9, 0}}, Reason::kBadAskedRange, 0},
    };
    for (const Refused& r : refused) {
        typename S<T>::RangeAnswerSplitter splitter;
        EXPECT_EQ(splitter.Begin(r.asked, HeadOf<T>(200, "")), tavrin::kInvalidArg);
        EXPECT_EQ(splitter.Diagnosis().reason, r.reason);
        EXPECT_EQ(splitter.Diagnosis().index, r.index);
        std::vector<typename S<T>::ObjectBytes> pieces;
        // After a refused Begin, Feed fails too and keeps the reason Begin gave. It must not turn
        // into kNotBegun, or a caller who looks at the diagnosis late would lose the cause.
        EXPECT_EQ(splitter.Feed(kSource.data(), 10, pieces), tavrin::kFail);
        EXPECT_EQ(splitter.Diagnosis().reason, r.reason);
    }
}

// What a splitter fed a body `step` bytes at a time says of the content's
// length: when it was first known (bytes fed: 0 from Begin, kNoIndex never),
// what it says after Finish, and how many objects were reported complete
// while it was not known. Once known, it never changes.
struct LengthSeen {
    long result = 0;
    std::optional<unsigned long long> length;
    std::size_t knownAt = tavrin::kNoIndex;
    std::size_t unknownCompletions = 0;
};

// Feeds the body as Stream does but watches the length alone, asking for it after Begin, after
// each Feed and after Finish. It does not check the pieces, so it can also be used for the
// RangeAnswer road and for bodies that are refused midway.
template <class T>
LengthSeen StreamLength(typename S<T>::RangeAnswerSplitter& splitter, long begun, const std::string& body,
                        std::size_t step) {
    LengthSeen seen;
    std::optional<unsigned long long> known = splitter.ContentLength();
    if (known) {
        seen.knownAt = 0;
    }
    long fed = begun;
    for (std::size_t at = 0; fed >= 0 && at < body.size(); at += step) {
        const std::size_t size = std::min(step, body.size() - at);
        std::vector<typename S<T>::ObjectBytes> pieces;
        std::vector<std::size_t> completed;
        fed = splitter.Feed(body.data() + at, size, pieces, completed);
        // Asked even when this Feed failed, because a total learnt from an earlier part has to
        // outlive the failure. The cases with disagreeing totals and with a cut body depend on
        // that.
        const std::optional<unsigned long long> now = splitter.ContentLength();
        if (known) {
            EXPECT_EQ(now, known) << "the length changed once known, at " << at;
        } else if (now) {
            known = now;
            seen.knownAt = at + size;
        }
        // The length is read after the Feed, so one that becomes known in the same chunk as a
        // completion counts as known. With a step of 1 this is exact, and with larger steps it may
        // hide the order of the two.
        seen.unknownCompletions += now ? 0 : completed.size();
    }
    std::vector<Slice<T>> slices;
    seen.result = splitter.Finish(slices);
    seen.length = splitter.ContentLength();
    // Finish may not take back or change a length already given. If none was known before it, any
    // value is let through here and the caller compares it with its table.
    EXPECT_TRUE(!known || seen.length == known) << "the length was lost at Finish";
    // Every slice found lies inside the length the answer states.
    for (const auto& s : slices) {
        // A slice such as 4000+96 just fits into 4096. An object that reached beyond the stated
        // length would mean that its range was not clamped.
        EXPECT_TRUE(!s.found || !seen.length || s.first + s.length <= *seen.length) << s.first << "+" << s.length;
    }
    return seen;
}

// The content's complete length as the answer states it, known before any
// object it concerns is reported complete: a reader compares it with what it
// knows of the content before taking any object as final. Each case streamed
// a byte, 7 bytes and the whole body at a time, begun with the group's
// records, with the asked ranges and on the RangeAnswer road.
TYPED_TEST(CheckedSplit, TheContentLengthAsTheAnswerStatesIt) {
    using T = TypeParam;
    constexpr std::size_t kNo = tavrin::kNoIndex;
    const std::optional<unsigned long long> kNone;
    const std::string two = Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx());
    // Offset of the first data byte, which is also the number of bytes fed once the blank line
    // after the part's headers is in. Used as knownAt it says that the total is known before any
    // data of the part is handed out.
    const std::size_t firstData = two.find(kSource.substr(0, 100));
    const std::size_t secondData = two.find(kSource.substr(200, 100));
    std::vector<Part> starFirst = Parts({{0, 99}, {200, 299}});
    starFirst[0].total = "*";
    const std::string starFirstBody = Multipart(kBoundary, starFirst, Nginx());
    std::vector<Part> stars = starFirst;
    stars[1].total = "*";
    std::vector<Part> disagree = Parts({{0, 99}, {200, 299}});
    disagree[1].total = "5000";
    struct Case {
        const char* what;
        Head<T> head;
        std::string body;
        long result;  // Finish's
        std::optional<unsigned long long> length;
        std::size_t knownAt;             // bytes fed one at a time: 0 from Begin, kNo never
        std::size_t unknownCompletions;  // objects complete while it was not known
    };
    // In the case with the total in its second part, object 0 completes at the delimiter line,
    // before the next headers give 4096, hence one completion without a length. Objects of a
    // single part complete at Finish, which is not counted, hence 0. The 21 bytes of the 404 are
    // the size of the error page and not of the content, so no length is given.
    const Case cases[] = {
        {"200 with its length", HeadOf<T>(200, "", "", "", 4096), kSource, tavrin::kOk, 4096ULL, 0, 0},
        {"200 without it, read to its end", HeadOf<T>(200, ""), kSource, tavrin::kOk, kNone, kNo, 2},
        {"single part", HeadOf<T>(206, "", "bytes 0-299/4096"), kSource.substr(0, 300), tavrin::kOk, 4096ULL, 0, 0},
        {"single part of a size not given", HeadOf<T>(206, "", "bytes 0-299/*"), kSource.substr(0, 300), tavrin::kOk,
         kNone, kNo, 0},
        {"multipart", HeadOf<T>(206, kByteranges), two, tavrin::kOk, 4096ULL, firstData, 0},
        {"multipart, coalesced into one part", HeadOf<T>(206, kByteranges),
         Multipart(kBoundary, Parts({{0, 299}}), Apache()), tavrin::kOk, 4096ULL,
         Multipart(kBoundary, Parts({{0, 299}}), Apache()).find(kSource.substr(0, 100)), 0},
        {"multipart, the total in its second part only", HeadOf<T>(206, kByteranges), starFirstBody, tavrin::kOk,
         4096ULL, starFirstBody.find(kSource.substr(200, 100)), 1},
        {"multipart of a size not given", HeadOf<T>(206, kByteranges), Multipart(kBoundary, stars, Nginx()),
         tavrin::kOk, kNone, kNo, 2},
        {"parts that disagree on the total: the first stays", HeadOf<T>(206, kByteranges),
         Multipart(kBoundary, disagree, Nginx()), tavrin::kFail, 4096ULL, firstData, 0},
        {"cut after its first part: the total stays", HeadOf<T>(206, kByteranges), two.substr(0, secondData),
         tavrin::kFail, 4096ULL, firstData, 0},
        {"a single part holding none of the ranges asked", HeadOf<T>(206, "", "bytes 500-599/4096"),
         kSource.substr(500, 100), tavrin::kFail, kNone, kNo, 0},
        {"200 with its length, carrying multipart framing", HeadOf<T>(200, kByteranges, "", "", two.size()), two,
         tavrin::kFail, kNone, kNo, 0},
        {"416", HeadOf<T>(416, "text/html", "bytes */4096"), "", tavrin::kFalse, kNone, kNo, 0},
        {"404 with a length", HeadOf<T>(404, "text/html", "", "", 21), "<html>not here</html>", tavrin::kFalse, kNone,
         kNo, 0},
    };
    std::vector<typename S<T>::ByteRangeSpec> asked;
    // These have to be the same two ranges as in kTwo, because the outcome for the asked ranges is
    // compared with that for the group.
    ASSERT_EQ(S<T>::ReadRangeValue(Make<T>("bytes=0-99,200-299"), asked), tavrin::kOk);
    const auto g = GroupOf<T>(kTwo);
    for (const Case& c : cases) {
        for (const std::size_t step : {std::size_t{1}, std::size_t{7}, c.body.size() + 1}) {
            typename S<T>::RangeAnswerSplitter grouped;
            const LengthSeen seen = StreamLength<T>(grouped, grouped.Begin(g.entry, g.batch, c.head), c.body, step);
            EXPECT_EQ(seen.result, c.result) << c.what << ", step " << step;
            EXPECT_EQ(seen.length, c.length) << c.what << ", step " << step;
            // The offsets in the table count single bytes. With a larger step the length is
            // noticed at the end of the chunk that held it, so they would not match.
            if (step == 1) {
                EXPECT_EQ(seen.knownAt, c.knownAt) << c.what;
                EXPECT_EQ(seen.unknownCompletions, c.unknownCompletions) << c.what;
            }
            typename S<T>::RangeAnswerSplitter ranged;
            const LengthSeen byRanges = StreamLength<T>(ranged, ranged.Begin(asked, c.head), c.body, step);
            EXPECT_EQ(byRanges.length, c.length) << c.what << ", asked ranges, step " << step;
            // Both ways to begin are compared at the same step, so they must agree on the chunk in
            // which the length became known, whatever its size.
            EXPECT_EQ(byRanges.knownAt, seen.knownAt) << c.what << ", asked ranges, step " << step;
            typename S<T>::RangeAnswerSplitter plain;
            // Taking the head as a RangeAnswer selects the plain overload of Begin. On that road
            // the length alone is compared, since its results differ from the checked ones for
            // some bodies.
            const typename S<T>::RangeAnswer& answer = c.head;
            const LengthSeen onPlain = StreamLength<T>(plain, plain.Begin(g.entry, g.batch, answer), c.body, step);
            EXPECT_EQ(onPlain.length, c.length) << c.what << ", RangeAnswer, step " << step;
        }
    }
}

// The length belongs to the answer begun last: none before a Begin, none
// from a Begin that failed or on an answer that gives none after one that
// gave it, none in a moved-from splitter.
TYPED_TEST(CheckedSplit, TheContentLengthIsTheLastAnswers) {
    using T = TypeParam;
    const auto g = GroupOf<T>(kTwo);
    // One splitter is used for all the steps, because the point is what remains of an answer when
    // the next one is begun.
    typename S<T>::RangeAnswerSplitter splitter;
    EXPECT_EQ(splitter.ContentLength(), std::nullopt);
    struct Step {
        const char* what;
        Head<T> head;
        long begun;
        std::optional<unsigned long long> length;
    };
    // The order matters. The second, the fourth and the last step give no length and each follows
    // one that did, so a value left over would show. The totals 5000 and 6000 differ for the same
    // reason. The coded part states 4096, but its Begin fails and the value must not be taken.
    const Step steps[] = {
        {"200 with its length", HeadOf<T>(200, "", "", "", 4096), tavrin::kOk, 4096ULL},
        {"200 without", HeadOf<T>(200, ""), tavrin::kOk, std::nullopt},
        {"single part", HeadOf<T>(206, "", "bytes 0-299/5000"), tavrin::kOk, 5000ULL},
        {"coded single part", HeadOf<T>(206, "", "bytes 0-299/4096", "gzip"), tavrin::kFail, std::nullopt},
        {"single part again", HeadOf<T>(206, "", "bytes 0-299/6000"), tavrin::kOk, 6000ULL},
        {"multipart, before its first part", HeadOf<T>(206, kByteranges), tavrin::kOk, std::nullopt},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(splitter.Begin(g.entry, g.batch, s.head), s.begun) << s.what;
        EXPECT_EQ(splitter.ContentLength(), s.length) << s.what;
    }
    ASSERT_EQ(splitter.Begin(g.entry, g.batch, HeadOf<T>(200, "", "", "", 4096)), tavrin::kOk);
    // The move has to carry the length over and also clear it in the source, which must look like
    // a splitter that was never begun.
    typename S<T>::RangeAnswerSplitter moved(std::move(splitter));
    EXPECT_EQ(moved.ContentLength(), 4096ULL);
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_EQ(splitter.ContentLength(), std::nullopt);
}

TYPED_TEST(CheckedSplit, ArgumentsRefusedWithTheirReasons) {
    using T = TypeParam;
    auto g = GroupOf<T>(kTwo);
    // Valid indices end at batch.size() - 1, so this one points just past the records the entry is
    // said to come from. It is set on object 1, and the diagnosis has to name that object.
    g.entry.objects[1].index = g.batch.size();
    std::vector<Slice<T>> slices;
    tavrin::Diagnostic why;
    EXPECT_EQ(S<T>::SplitRangeAnswer(g.entry, g.batch, HeadOf<T>(200, ""), kSource.data(), kSource.size(), slices, why),
              tavrin::kInvalidArg);
    EXPECT_EQ(why.reason, Reason::kEntryNotFromRecords);
    EXPECT_EQ(why.index, 1U);
    const auto good = GroupOf<T>(kTwo);
    // A null pointer is refused because the size beside it is 5. The group is a fresh one, as the
    // one above was spoilt and would be refused for its index.
    EXPECT_EQ(S<T>::SplitRangeAnswer(good.entry, good.batch, HeadOf<T>(200, ""), nullptr, 5, slices, why),
              tavrin::kInvalidArg);
    EXPECT_EQ(why.reason, Reason::kNoBody);
    typename S<T>::RangeAnswerSplitter splitter;
    std::vector<typename S<T>::ObjectBytes> pieces;
    EXPECT_EQ(splitter.Feed(kSource.data(), 1, pieces), tavrin::kFail);
    EXPECT_EQ(splitter.Diagnosis().reason, Reason::kNotBegun);
    ASSERT_EQ(splitter.Begin(good.entry, good.batch, HeadOf<T>(200, "")), tavrin::kOk);
    // A bad argument is not a failure of the answer: the call returns kInvalidArg instead of
    // kFail, and the splitter stays usable, as the Feed after the move shows.
    EXPECT_EQ(splitter.Feed(nullptr, 1, pieces), tavrin::kInvalidArg);
    EXPECT_EQ(splitter.Diagnosis().reason, Reason::kNoBody);
    typename S<T>::RangeAnswerSplitter moved(std::move(splitter));
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_EQ(splitter.Diagnosis().reason, Reason::kNotBegun);
    // With no answer begun there are no objects, and AllComplete must not read an empty set as
    // finished. A reader that stops on it would otherwise stop at once.
    EXPECT_FALSE(splitter.AllComplete());
    // The moved splitter goes on from offset 0, as the refused null Feed did not count. The 300
    // bytes reach to the end of object 1 at position 299, so both objects are complete.
    EXPECT_EQ(moved.Feed(kSource.data(), 300, pieces), tavrin::kOk);
    EXPECT_TRUE(moved.AllComplete());
}

}  // namespace
