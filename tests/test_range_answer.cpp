// Splitting the answer to one merged entry into the bytes of each object:
// multipart, single-part and whole-body answers as servers write them, bodies
// fed whole and in chunks.
#include "support.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>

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
using range_groups::RangeRecord;

// The fixture holds no state. Its parameter is the string type, so each typed test below runs once
// for every type in StringTypes, building its inputs with Make<T> and reading results back with
// Utf8.
template <class T>
class RangeAnswer : public ::testing::Test {};
TYPED_TEST_SUITE(RangeAnswer, StringTypes);

// S<T> names the class under test for one string type. The aliases after it pick out its nested
// types, so that helpers and tests need the string type as their one template parameter.
template <class T>
using S = TavrinURLServices<T>;
template <class T>
using Record = typename S<T>::DynamicURLOnObject;
template <class T>
using Entry = typename S<T>::MergedURLOnObjects;
template <class T>
using Slice = typename S<T>::ObjectSlice;

// Must stay defined ahead of kSource and kByteranges: strings at namespace scope in one file are
// built in the order of their definitions, and both of those read this one while being built.
const std::string kBoundary = "00000000001";
// The content that nearly all the answers are cut from. Its size of 4096 is also written out in
// the Content-Range values and expected pictures below (4000-4095/4096, 4000+96), so changing it
// here means changing those too.
const std::string kSource = range_answers::Source(4096, kBoundary);

// Builds the head of an answer from plain strings. contentLength is not set here, so a test that
// wants an announced length has to assign it afterwards.
template <class T>
typename S<T>::RangeAnswer Answer(int status, const std::string& type, const std::string& range = "") {
    typename S<T>::RangeAnswer a;
    a.status = status;
    a.contentType = Make<T>(type);
    a.contentRange = Make<T>(range);
    return a;
}

// "first+length" for a found object, "-" for one not found.
template <class T>
std::vector<std::string> Picture(const std::vector<Slice<T>>& slices) {
    std::vector<std::string> out;
    for (const auto& s : slices) {
        // Ranges name their last byte, slices their length: an asked 200-299 that was found shows
        // as 200+100, and 5-5 would show as 5+1.
        out.push_back(s.found ? std::to_string(s.first) + "+" + std::to_string(s.length) : "-");
    }
    return out;
}

// What one split gave, in a form that can be compared and printed. picture and offsets run in
// parallel with one element per object, and both are empty when the split gave no slices.
struct Outcome {
    long result = 0;
    std::vector<std::string> picture;
    // Where each object's bytes start in the body, as against picture, whose first number is the
    // position in the content. In a multipart body the two differ by the framing in front of the
    // data.
    std::vector<unsigned long long> offsets;
};

// The offset is copied for objects that were not found as well, so two outcomes are equal only if
// they also agree on the offset of a missing object.
template <class T>
Outcome MakeOutcome(long result, const std::vector<Slice<T>>& slices) {
    Outcome o{result, Picture<T>(slices), {}};
    for (const auto& s : slices) {
        o.offsets.push_back(s.offset);
    }
    return o;
}

// The body fed in chunks that end at the given cuts; the pieces handed out
// must be exactly each found object's slice of the body.
template <class T>
Outcome SplitChunked(const Group<T>& g, const typename S<T>::RangeAnswer& answer, const std::string& body,
                     const std::vector<std::size_t>& cuts) {
    // fed keeps the latest return code of Begin or Feed. The loop stops at the first one that is
    // not kOk, so a refused Begin leads straight to Finish without feeding anything.
    typename S<T>::RangeAnswerSplitter splitter;
    long fed = splitter.Begin(g.entry, g.batch, answer);
    std::vector<typename S<T>::ObjectBytes> pieces;
    std::size_t from = 0;
    // Runs once more than there are cuts, the last chunk ending at the body's end; no cuts means
    // the whole body in one Feed. The cuts must ascend and stay within the body, or to - from
    // would wrap. Two equal cuts, or a cut at 0, make an empty chunk.
    for (std::size_t i = 0; i <= cuts.size() && fed == tavrin::kOk; ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : body.size();
        // pieces grows over all the chunks, so the count before the call marks where this chunk's
        // own pieces begin. Older pieces point into earlier chunks and would not pass the pointer
        // checks below.
        const std::size_t before = pieces.size();
        fed = splitter.Feed(body.data() + from, to - from, pieces);
        for (std::size_t k = before; k < pieces.size(); ++k) {  // views into this chunk only
            EXPECT_GE(pieces[k].data, body.data() + from);
            EXPECT_LE(pieces[k].data + pieces[k].size, body.data() + to);
        }
        from = to;
    }
    // Starts with one leftover slice. If Finish did not clear the vector, the leftover would show
    // up in the picture and break the comparison with the outcome of the whole split.
    std::vector<Slice<T>> slices(1);
    const long result = splitter.Finish(slices);
    if (fed != tavrin::kOk) {
        EXPECT_EQ(result, tavrin::kFail) << "a failed Feed fails Finish";
    }
    // Negative results carry no slices, so there is nothing to hold the pieces against. They may
    // have been handed out before the body turned out to be malformed.
    if (result >= 0) {
        // Puts each object's bytes together again from its pieces, keyed by the object's number.
        // Pieces of different objects may alternate, as overlapping ranges share bytes of the same
        // chunk.
        std::map<std::size_t, std::string> bytes;
        for (const auto& p : pieces) {
            std::string& b = bytes[p.object];
            // The piece must start where the bytes gathered so far end. A repeated piece would
            // name a smaller offset than b.size(), and a skipped one a larger offset.
            EXPECT_EQ(p.objectOffset, b.size()) << "pieces of one object in order, without gap or overlap";
            b.append(p.data, p.size);
        }
        for (std::size_t k = 0; k < slices.size(); ++k) {
            // For an object that was not found the wanted string is empty, and bytes[k] makes an
            // empty entry when no piece named it. A piece handed out for a missing object
            // therefore fails the comparison.
            const std::string want = slices[k].found ? body.substr(static_cast<std::size_t>(slices[k].offset),
                                                                   static_cast<std::size_t>(slices[k].length))
                                                     : "";
            EXPECT_EQ(bytes[k], want) << "object " << k;
        }
    }
    return MakeOutcome<T>(result, slices);
}

// Splits the body in one call. The two slices already in the vector must be gone afterwards;
// SplitChunked starts with one instead, so leftovers would differ between the two ways of
// splitting.
template <class T>
Outcome SplitWhole(const Group<T>& g, const typename S<T>::RangeAnswer& answer, const std::string& body) {
    std::vector<Slice<T>> slices(2);
    const long result = S<T>::SplitRangeAnswer(g.entry, g.batch, answer, body.data(), body.size(), slices);
    return MakeOutcome<T>(result, slices);
}

// EXPECT_EQ on two outcomes needs this operator. It compares the offsets too, so a chunked split
// that finds the right range at another place in the body is not equal to the whole one.
bool operator==(const Outcome& a, const Outcome& b) {
    return a.result == b.result && a.picture == b.picture && a.offsets == b.offsets;
}

// Used by GoogleTest to print a mismatch: the result, a colon, then picture@offset for each
// object. It indexes offsets by the picture's size, which holds because MakeOutcome fills both
// from the same slices.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << o.result << ":";
    for (std::size_t k = 0; k < o.picture.size(); ++k) {
        os << " " << o.picture[k] << "@" << o.offsets[k];
    }
    return os;
}

// Splits whole and in chunks (every cut into two, every chunk size up to 64,
// then random chunkings): all agree, and every found object's bytes in the
// body are the source's at its position.
template <class T>
Outcome CheckSplit(const Group<T>& g, const typename S<T>::RangeAnswer& answer, const std::string& body,
                   const std::string& source, std::mt19937* rng = nullptr) {
    // The split of the whole body is the yardstick. It is checked against the source first, and
    // each chunked split then only has to equal it.
    const Outcome whole = SplitWhole<T>(g, answer, body);
    if (whole.result >= 0) {
        for (std::size_t k = 0; k < whole.picture.size(); ++k) {
            if (whole.picture[k] == "-") {
                continue;
            }
            // Reads the numbers back out of the picture: in 200+100 the plus is at index 3, which
            // gives first 200 and length 100.
            const auto plus = whole.picture[k].find('+');
            const std::size_t first = std::stoul(whole.picture[k].substr(0, plus));
            const std::size_t length = std::stoul(whole.picture[k].substr(plus + 1));
            // Ties the two coordinate systems together: the bytes at the slice's offset in the
            // body must be those at its first position in the content.
            EXPECT_EQ(body.substr(static_cast<std::size_t>(whole.offsets[k]), length), source.substr(first, length))
                << "object " << k;
        }
    } else {
        // A failed split must leave no slices behind, not even the two that SplitWhole put in the
        // vector beforehand.
        EXPECT_TRUE(whole.picture.empty());
    }
    std::vector<std::vector<std::size_t>> chunkings;
    // Without a generator, each position from 0 to the body's end is tried as a single cut, the
    // two ends giving an empty chunk. The work grows with the square of the body's length, which
    // is why callers can pass a generator for long bodies.
    if (rng == nullptr) {
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            chunkings.push_back({cut});
        }
    }
    // Chunks of equal size with a shorter one at the end: size 3 on a body of 10 bytes cuts at 3,
    // 6 and 9. A size equal to the body's length makes no cut, and an empty body adds no chunking
    // here.
    for (std::size_t size = 1; size <= std::min<std::size_t>(64, body.size()); ++size) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = size; at < body.size(); at += size) {
            cuts.push_back(at);
        }
        chunkings.push_back(cuts);
    }
    // Eight random chunkings when there is a generator. The draws advance the caller's generator,
    // so adding a case or a draw changes the chunkings of everything after it.
    for (int r = 0; rng != nullptr && r < 8; ++r) {
        std::vector<std::size_t> cuts;
        // The first cut falls in the first 40 bytes and may be 0, which gives an empty first
        // chunk. Later chunks are 1 to 300 bytes long.
        for (std::size_t at = (*rng)() % 40; at < body.size(); at += 1 + (*rng)() % 300) {
            cuts.push_back(at);
        }
        chunkings.push_back(cuts);
    }
    for (const auto& cuts : chunkings) {
        const Outcome chunked = SplitChunked<T>(g, answer, body, cuts);
        EXPECT_EQ(chunked, whole) << cuts.size() << " cuts, first at " << (cuts.empty() ? 0 : cuts[0]);
        // Stops at the first disagreement to keep the output readable. HasFailure looks at the
        // whole running test, so after an earlier failure a later call gets no further than its
        // first chunking.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    return whole;
}

// The Content-Type that goes with bodies built from kBoundary. A body built with another boundary
// needs its own type string.
const std::string kByteranges = "multipart/byteranges; boundary=" + kBoundary;

// Both ends of a range are inclusive, as in Content-Range. The parts are cut from kSource, so
// callers write clamped positions themselves: 4000-4199 asked for becomes {4000, 4095} here.
std::vector<Part> Parts(const std::vector<std::pair<unsigned long long, unsigned long long>>& ranges) {
    std::vector<Part> out;
    for (const auto& [first, last] : ranges) {
        out.push_back(PartOf(kSource, first, last));
    }
    return out;
}

// Covers well-formed multipart bodies. A result of kOk goes with a picture without gaps; kFalse
// means that the body was read but at least one object is not in it.
TYPED_TEST(RangeAnswer, MultipartAnswersInEachServersStyle) {
    using T = TypeParam;
    using V = std::vector<std::string>;
    // asked and picture run in parallel: the picture follows the order of the asked ranges,
    // whatever order the parts take in the body.
    struct Case {
        const char* what;
        V asked;
        std::string type;
        std::string body;
        long result;
        V picture;
        bool sampledCuts = false;  // chunk sizes and random cuts rather than every cut into two
    };
    const V two = {"0-99", "200-299"};
    // A part may hold several objects or bytes that nobody asked for. With 0-99, 110-199 and
    // 260-299 in one part 0-299, the bytes 100-109 and 200-259 belong to no object. The reverse is
    // not allowed: an object of 0-99 split over the parts 0-49 and 50-99 counts as not found,
    // since an object has to lie within a single part.
    const Case cases[] = {
        {"nginx: leading CRLF, one part a range",
         two,
         kByteranges,
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx()),
         tavrin::kOk,
         {"0+100", "200+100"}},
        {"Apache: Content-type and Content-range, neighbours coalesced into one part",
         {"0-99", "100-199", "150-249", "400-499"},
         "multipart/byteranges; boundary=3d6b6a416f9b5",
         Multipart("3d6b6a416f9b5", Parts({{0, 249}, {400, 499}}), Apache()),
         tavrin::kOk,
         {"0+100", "100+100", "150+100", "400+100"}},
        {"lighttpd: gaps under 80 bytes closed, the gap bytes inside the part",
         {"0-99", "110-199", "260-299"},
         "multipart/byteranges; boundary=fkj49sn38dcn3",
         Multipart("fkj49sn38dcn3", Parts({{0, 299}}), Lighttpd()),
         tavrin::kOk,
         {"0+100", "110+90", "260+40"}},
        {"lighttpd: only the first 10 ranges served",
         {"0-9", "100-109", "200-209", "300-309", "400-409", "500-509", "600-609", "700-709", "800-809", "900-909",
          "1000-1009"},
         "multipart/byteranges; boundary=fkj49sn38dcn3",
         Multipart("fkj49sn38dcn3",
                   Parts({{0, 9},
                          {100, 109},
                          {200, 209},
                          {300, 309},
                          {400, 409},
                          {500, 509},
                          {600, 609},
                          {700, 709},
                          {800, 809},
                          {900, 909}}),
                   Lighttpd()),
         tavrin::kFalse,
         {"0+10", "100+10", "200+10", "300+10", "400+10", "500+10", "600+10", "700+10", "800+10", "900+10", "-"}},
        {"Caddy: Content-Range first, empty Content-Type",
         two,
         "multipart/byteranges; boundary=c0ffee42",
         Multipart("c0ffee42", Parts({{0, 99}, {200, 299}}), Caddy()),
         tavrin::kOk,
         {"0+100", "200+100"}},
        {"h2o",
         two,
         kByteranges,
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), H2o()),
         tavrin::kOk,
         {"0+100", "200+100"}},
        {"parts in another order than asked",
         {"0-99", "200-299", "1000-1099"},
         kByteranges,
         Multipart(kBoundary, Parts({{1000, 1099}, {0, 99}, {200, 299}}), H2o()),
         tavrin::kOk,
         {"0+100", "200+100", "1000+100"}},
        {"a past-end range clamped to the content's end",
         {"4000-4199", "0-9"},
         kByteranges,
         Multipart(kBoundary, Parts({{4000, 4095}, {0, 9}}), Nginx()),
         tavrin::kOk,
         {"4000+96", "0+10"}},
        {"a past-end range dropped",
         {"0-9", "5000-5099"},
         kByteranges,
         Multipart(kBoundary, Parts({{0, 9}}), Nginx()),
         tavrin::kFalse,
         {"0+10", "-"}},
        {"duplicated and overlapping parts",
         {"0-99", "50-149"},
         kByteranges,
         Multipart(kBoundary, Parts({{0, 99}, {0, 99}, {50, 149}, {40, 160}}), Caddy()),
         tavrin::kOk,
         {"0+100", "50+100"}},
        {"a part that only partly holds an object",
         {"0-99"},
         kByteranges,
         Multipart(kBoundary, Parts({{0, 49}, {50, 99}}), H2o()),
         tavrin::kFalse,
         {"-"}},
        {"no part at all", two, kByteranges, Multipart(kBoundary, {}, H2o()), tavrin::kFalse, {"-", "-"}},
        {"no part, a long epilogue",
         two,
         kByteranges,
         Multipart(kBoundary, {},
                   [] {
                       // A body without any part is still well-formed and gives kFalse, not kFail.
                       // The epilogue of 40000 bytes is longer than the preamble of 17 KiB that is
                       // refused further down, so the bound on a preamble must not be applied
                       // after the close delimiter.
                       Style s;
                       s.epilogue = std::string(40000, 'e');
                       return s;
                   }()),
         tavrin::kFalse,
         {"-", "-"}},
        {"a long epilogue",
         two,
         kByteranges,
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}),
                   [] {
                       // As above, but with parts in front and a line break at the start of the
                       // epilogue. The objects found before the close delimiter must survive the
                       // long tail.
                       Style s;
                       s.epilogue = "\r\n" + std::string(40000, 'e');
                       return s;
                   }()),
         tavrin::kOk,
         {"0+100", "200+100"}},
        {"quoted boundary, names in other cases, a preamble and padding",
         two,
         "Multipart/ByteRanges ; Boundary=\"" + kBoundary + "\"",
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}),
                   [] {
                       Style s;
                       // The boundary text occurs here in the middle of a line and with an x
                       // behind it, so it must not start a part. The preamble ends in CR LF, which
                       // leaves the true delimiter at the start of a line.
                       s.preamble = "This is a preamble.\r\nAnd --" + kBoundary + "x is no delimiter.\r\n";
                       s.contentTypeName = "CONTENT-TYPE";
                       s.contentRangeName = "content-range";
                       // Blanks as padding, and below them a header that means nothing to ranges;
                       // both have to be passed over without changing what is found.
                       s.padding = " \t ";
                       s.extraHeader = "X-Other:  yes";
                       // Holds a complete delimiter line after the close delimiter. Taking it for
                       // a new part would leave that part unfinished and fail the body.
                       s.epilogue = "\r\nan epilogue, ignored\r\n--" + kBoundary + "\r\n";
                       return s;
                   }()),
         tavrin::kOk,
         {"0+100", "200+100"}},
        {"no part Content-Type, total unknown",
         two,
         "multipart/byteranges;boundary=" + kBoundary,
         Multipart(kBoundary, {PartOf(kSource, 0, 99, false), PartOf(kSource, 200, 299, false)},
                   [] {
                       // The position of a part comes from its Content-Range alone, so leaving out
                       // Content-Type changes nothing. An unknown total is no obstacle either, as
                       // the asked ranges are closed.
                       Style s;
                       s.contentType = 0;
                       return s;
                   }()),
         tavrin::kOk,
         {"0+100", "200+100"}},
        // Header lines are counted against their bound by their bytes, in
        // whatever chunks they come: 9 KiB is within it in one chunk or many.
        {"a long part header line",
         two,
         kByteranges,
         Multipart(kBoundary, Parts({{0, 99}, {200, 299}}),
                   [] {
                       // 9 KiB of header is accepted while MalformedAnswersFail has 17 KiB
                       // refused, so the bound lies between them. If the bytes were counted again
                       // with each chunk that continues the line, small chunks would go over it
                       // and the chunked splits would fail.
                       Style s;
                       s.extraHeader = "X-Long: " + std::string(std::size_t{9} * 1024, 'h');
                       return s;
                   }()),
         tavrin::kOk,
         {"0+100", "200+100"},
         true},
        {"a quoted boundary with a space and a quote",
         two,
         R"(multipart/byteranges; boundary="a \"b")",
         Multipart("a \"b", Parts({{0, 99}, {200, 299}}), H2o()),
         tavrin::kOk,
         {"0+100", "200+100"}},
    };
    // The fixed seed gives the same cuts on every run, so a failure can be repeated. Only cases
    // with sampledCuts draw from it.
    std::mt19937 rng(31);
    for (const Case& c : cases) {
        const auto g = GroupOf<T>(c.asked);
        const Outcome o = CheckSplit<T>(g, Answer<T>(206, c.type), c.body, kSource, c.sampledCuts ? &rng : nullptr);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.picture, c.picture) << c.what;
    }
}

// With two copies of the same range in the body, the slice must point at the earlier one.
// CheckSplit backs this up, as the second copy's bytes are not those of the source.
TYPED_TEST(RangeAnswer, AnObjectIsTakenFromTheFirstPartThatHoldsIt) {
    using T = TypeParam;
    // The second copy of 0-99 carries other bytes: the slice points at the first.
    std::vector<Part> parts = Parts({{500, 599}, {0, 99}, {0, 99}});
    // Exactly 100 bytes, the length of the range 0-99. Any other length would make the part itself
    // malformed and hide what is tested here.
    parts[2].data = std::string(100, 'x');
    const std::string body = Multipart(kBoundary, parts, Nginx());
    const auto g = GroupOf<T>({"0-99", "520-529"});
    const Outcome o = CheckSplit<T>(g, Answer<T>(206, kByteranges), body, kSource);
    EXPECT_EQ(o.result, tavrin::kOk);
    // find returns the first match, which is the data of the first 0-99 part, since the later copy
    // holds x's.
    EXPECT_EQ(o.offsets[0], body.find(parts[1].data));
    // 520 lies 20 bytes into the part 500-599, so the slice starts 20 bytes after that part's
    // data.
    EXPECT_EQ(o.offsets[1], body.find(parts[0].data) + 20);
}

// Covers answers without multipart framing. For a 206 the top-level Content-Range places the body
// in the content, for a 200 the body starts at position 0, and other statuses hold no object.
TYPED_TEST(RangeAnswer, SinglePartWholeBodyAndOtherStatuses) {
    using T = TypeParam;
    using V = std::vector<std::string>;
    // type and range are the two header values of the answer; an empty string stands for a header
    // that was not sent.
    struct Case {
        const char* what;
        V asked;
        int status;
        std::string type, range, body;
        long result;
        V picture;
    };
    const std::string whole = kSource;
    // In a single part an object's offset is its first position less the part's: 150-199 in bytes
    // 0-199 starts at offset 150. A 200 cut to 50 bytes still gives 0-99 its first 50 as 0+50,
    // whereas 4000-4099 begins past the end and is not found. Statuses such as 416, 500 and 304
    // give kFalse, since having no object in the answer is not an error in its form.
    const Case cases[] = {
        {"single part of one object",
         {"100-199"},
         206,
         "text/plain",
         "bytes 100-199/4096",
         kSource.substr(100, 100),
         tavrin::kOk,
         {"100+100"}},
        {"single part of coalesced neighbours",
         {"0-99", "100-199", "50-60"},
         206,
         "",
         "bytes 0-199/4096",
         kSource.substr(0, 200),
         tavrin::kOk,
         {"0+100", "100+100", "50+11"}},
        {"single part, gap bytes inside, one object not in it",
         {"0-99", "150-199", "300-399"},
         206,
         "application/octet-stream",
         "bytes 0-199/*",
         kSource.substr(0, 200),
         tavrin::kFalse,
         {"0+100", "150+50", "-"}},
        {"single part clamped at the end",
         {"4000-4999"},
         206,
         "",
         "bytes 4000-4095/4096",
         kSource.substr(4000),
         tavrin::kOk,
         {"4000+96"}},
        {"multipart type other than byteranges: single part",
         {"10-19"},
         206,
         "multipart/mixed; boundary=x",
         "BYTES 10-19/4096",
         kSource.substr(10, 10),
         tavrin::kOk,
         {"10+10"}},
        {"200: sliced at absolute positions",
         {"0-99", "4000-4199", "5000-5099"},
         200,
         "text/plain",
         "",
         whole,
         tavrin::kFalse,
         {"0+100", "4000+96", "-"}},
        {"200 with a body shorter than the content",
         {"0-99", "4000-4099"},
         200,
         "",
         "",
         kSource.substr(0, 50),
         tavrin::kFalse,
         {"0+50", "-"}},
        // Range framing is never content: a 200 that says multipart/byteranges is refused.
        {"200 with a multipart type", {"0-99"}, 200, kByteranges, "", whole, tavrin::kFail, {}},
        {"416 with the size",
         {"5000-5099"},
         416,
         "text/html",
         "bytes */4096",
         "<html>416</html>",
         tavrin::kFalse,
         {"-"}},
        {"416 without it", {"5000-5099", "6000-6099"}, 416, "", "", "", tavrin::kFalse, {"-", "-"}},
        {"another status", {"0-99"}, 500, "text/plain", "", "oops", tavrin::kFalse, {"-"}},
        {"304", {"0-99"}, 304, "", "", "", tavrin::kFalse, {"-"}},
    };
    // The group is built anew for each case, and CheckSplit runs even for bodies that hold
    // nothing, so whole and chunked splits must also agree on empty results.
    for (const Case& c : cases) {
        const auto g = GroupOf<T>(c.asked);
        const Outcome o = CheckSplit<T>(g, Answer<T>(c.status, c.type, c.range), c.body, kSource);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.picture, c.picture) << c.what;
    }
}

// A pass-through entry is a copy of one record instead of a merge of several. What it asks for has
// to be read from its own headers.
TYPED_TEST(RangeAnswer, PassThroughEntriesStandForTheirOwnRecord) {
    using T = TypeParam;
    using V = std::vector<std::string>;
    // A record with a range and a second header: not merged, its range still read.
    Group<T> withRange;
    withRange.batch.push_back(RangeRecord<T>("300-399", 5));
    // The second header keeps the record from being a plain range record, though its range still
    // says which bytes are wanted.
    withRange.batch[0].headers.push_back({Make<T>("Authorization"), Make<T>("Bearer x")});
    // Assigns only the Record part of the entry. The members that the entry adds, such as objects,
    // stay as they were constructed, and that is what leaves it without a list of merged records.
    static_cast<Record<T>&>(withRange.entry) = withRange.batch[0];
    // A record without a range: the whole body is its bytes.
    Group<T> plain;
    plain.batch.push_back(RangeRecord<T>("0-1", 5));
    // Replaces the whole header list, so the 0-1 given to RangeRecord is dropped and the record
    // asks for the entire content.
    plain.batch[0].headers = {{Make<T>("Authorization"), Make<T>("Bearer x")}};
    static_cast<Record<T>&>(plain.entry) = plain.batch[0];
    // A group of one record that is no range group: as a pass-through entry.
    Group<T> notRange = GroupOf<T>({"9-5"});
    // 9-5 runs backwards and cannot be read as a range. The entry is then treated as asking for
    // the whole content, which the last case expects as 0+4096.
    notRange.entry.headers[0].value = Make<T>("bytes=9-5");
    struct Case {
        // Points at the groups above instead of copying them, so they have to outlive the table.
        const Group<T>* group;
        int status;
        std::string type, range, body;
        long result;
        V picture;
    };
    const Case cases[] = {
        {&withRange, 206, "", "bytes 300-399/4096", kSource.substr(300, 100), tavrin::kOk, {"300+100"}},
        {&withRange,
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{300, 399}}), Nginx()),
         tavrin::kOk,
         {"300+100"}},
        {&withRange, 200, "", "", kSource, tavrin::kOk, {"300+100"}},
        {&plain, 200, "", "", kSource, tavrin::kOk, {"0+4096"}},
        {&plain, 200, "", "", "", tavrin::kOk, {"0+0"}},
        // Asking for the whole content: only a part that is all of it holds it.
        {&plain, 206, "", "bytes 10-19/4096", kSource.substr(10, 10), tavrin::kFalse, {"-"}},
        {&plain, 206, "", "bytes 0-4095/4096", kSource, tavrin::kOk, {"0+4096"}},
        {&plain, 206, "", "bytes 0-9/*", kSource.substr(0, 10), tavrin::kOk, {"0+10"}},
        {&plain, 206, kByteranges, "", Multipart(kBoundary, Parts({{300, 399}}), Nginx()), tavrin::kFalse, {"-"}},
        {&plain, 404, "", "", "", tavrin::kFalse, {"-"}},
        {&notRange, 200, "", "", kSource, tavrin::kOk, {"0+4096"}},
    };
    for (const Case& c : cases) {
        const Outcome o = CheckSplit<T>(*c.group, Answer<T>(c.status, c.type, c.range), c.body, kSource);
        // These cases have no name, so the body's size is printed to tell them apart.
        EXPECT_EQ(o.result, c.result) << c.body.size();
        EXPECT_EQ(o.picture, c.picture) << c.body.size();
    }
}

// A pass-through entry whose own header asks for value.
template <class T>
Group<T> PassThroughAsking(const std::string& name, const std::string& value) {
    // Puts the asked header second, behind Authorization, so it must be found by its name and not
    // by its place. As above, only the Record part of the entry is filled.
    Group<T> g;
    g.batch.push_back(RangeRecord<T>("0-0", 5));
    g.batch[0].headers = {{Make<T>("Authorization"), Make<T>("Bearer x")}, {Make<T>(name), Make<T>(value)}};
    static_cast<Record<T>&>(g.entry) = g.batch[0];
    return g;
}

// Closed, open (4000-), suffix (-96) and multiple ranges in a pass-through entry. Open and suffix
// ranges depend on where the content ends, so the result turns on whether the answer makes that
// end known.
TYPED_TEST(RangeAnswer, PassThroughRangesInAnyCaseOpenSuffixAndSeveral) {
    using T = TypeParam;
    using V = std::vector<std::string>;
    // The last 96 bytes, positions 4000 to 4095: what both bytes=4000- and bytes=-96 select from
    // 4096 bytes.
    const std::string tail = kSource.substr(4000);
    struct Case {
        const char* what;
        std::string name, value;
        int status;
        std::string type, range, body;
        long result;
        V picture;
    };
    const Case cases[] = {
        {"lower-case name on a 200", "range", "bytes=300-399", 200, "", "", kSource, tavrin::kOk, {"300+100"}},
        {"upper-case name and unit",
         "RANGE",
         "BYTES=300-399",
         206,
         "",
         "bytes 300-399/4096",
         kSource.substr(300, 100),
         tavrin::kOk,
         {"300+100"}},
        {"open range on a 200", "Range", "bytes=4000-", 200, "", "", kSource, tavrin::kOk, {"4000+96"}},
        {"open range on a 200 cut short",
         "Range",
         "bytes=4000-",
         200,
         "",
         "",
         kSource.substr(0, 4050),
         tavrin::kOk,
         {"4000+50"}},
        {"open range past a 200's end", "Range", "bytes=5000-", 200, "", "", kSource, tavrin::kFalse, {"-"}},
        {"open range in a 206 to the end",
         "Range",
         "bytes=4000-",
         206,
         "",
         "bytes 4000-4095/4096",
         tail,
         tavrin::kOk,
         {"4000+96"}},
        {"open range in a 206 that stops short",
         "Range",
         "bytes=50-",
         206,
         "",
         "bytes 0-99/4096",
         kSource.substr(0, 100),
         tavrin::kFalse,
         {"-"}},
        {"open range in a 206 of unknown size",
         "Range",
         "bytes=4000-",
         206,
         "",
         "bytes 4000-4095/*",
         tail,
         tavrin::kFalse,
         {"-"}},
        {"suffix range in a 206",
         "Range",
         "bytes=-96",
         206,
         "",
         "bytes 4000-4095/4096",
         tail,
         tavrin::kOk,
         {"4000+96"}},
        {"suffix longer than the content",
         "Range",
         "bytes=-10000",
         206,
         "",
         "bytes 0-4095/4096",
         kSource,
         tavrin::kOk,
         {"0+4096"}},
        {"suffix range in a multipart answer",
         "Range",
         "bytes=-96",
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{4000, 4095}}), Nginx()),
         tavrin::kOk,
         {"4000+96"}},
        {"suffix range in a 206 holding other bytes",
         "Range",
         "bytes=-96",
         206,
         "",
         "bytes 0-99/4096",
         kSource.substr(0, 100),
         tavrin::kFail,
         {}},
        // Where a 200 body's size is not known before its end, a suffix is never placed.
        {"suffix range on a 200", "Range", "bytes=-96", 200, "", "", kSource, tavrin::kFalse, {"-"}},
        {"several ranges on a 200", "Range", "bytes=0-9,20-29", 200, "", "", kSource, tavrin::kFalse, {"-"}},
        {"several ranges in a multipart answer",
         "Range",
         "bytes=0-9,20-29",
         206,
         kByteranges,
         "",
         Multipart(kBoundary, Parts({{0, 9}, {20, 29}}), Nginx()),
         tavrin::kFalse,
         {"-"}},
        {"an unreadable value: the whole content", "Range", "bytes=x", 200, "", "", kSource, tavrin::kOk, {"0+4096"}},
    };
    // The group is made from the header name and value of each case. Note the two ways to miss: an
    // open range that the 206 does not cover gives kFalse with an unfound object, while a suffix
    // answered with other bytes gives kFail and no slices.
    for (const Case& c : cases) {
        const Outcome o =
            CheckSplit<T>(PassThroughAsking<T>(c.name, c.value), Answer<T>(c.status, c.type, c.range), c.body, kSource);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.picture, c.picture) << c.what;
    }
    // A 200 whose length is announced: suffix ranges placed, and a body of
    // another length refused.
    struct Announced {
        const char* what;
        std::string value, body;
        unsigned long long length;
        long result;
        V picture;
    };
    // With 4096 announced, -96 starts at 4096 - 96 = 4000. The length also binds the body: one of
    // 4050 bytes fails against 4096, and one of 4096 fails against 4000 even though the asked
    // bytes 10-19 are all there. Without an announced length a short 200 is accepted, as the cases
    // above show.
    const Announced announced[] = {
        {"suffix placed", "bytes=-96", kSource, 4096, tavrin::kOk, {"4000+96"}},
        {"suffix longer than the content", "bytes=-5000", kSource, 4096, tavrin::kOk, {"0+4096"}},
        {"closed range as before", "bytes=10-19", kSource, 4096, tavrin::kOk, {"10+10"}},
        {"a body cut short", "bytes=-96", kSource.substr(0, 4050), 4096, tavrin::kFail, {}},
        {"a body longer than announced", "bytes=10-19", kSource, 4000, tavrin::kFail, {}},
    };
    for (const Announced& c : announced) {
        auto answer = Answer<T>(200, "");
        // Set on the answer itself, since the Answer helper has no parameter for it.
        answer.contentLength = c.length;
        const Outcome o = CheckSplit<T>(PassThroughAsking<T>("Range", c.value), answer, c.body, kSource);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.picture, c.picture) << c.what;
    }
    // A group merged from records named in any case splits as one named exactly.
    auto g = GroupOf<T>({"0-99", "200-299"});
    // The entry has already been merged; only the record behind its second range is rewritten.
    // That record sits at index 2 of the batch, so the batch holds more records than the two asked
    // for and has to be reached through the entry's indexes.
    g.batch[2].headers[0].name = Make<T>("range");
    g.batch[2].headers[0].value = Make<T>("Bytes=200-299");
    const Outcome o = CheckSplit<T>(g, Answer<T>(206, kByteranges),
                                    Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx()), kSource);
    EXPECT_EQ(o.result, tavrin::kOk);
    // The extra parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments.
    EXPECT_EQ(o.picture, (V{"0+100", "200+100"}));
}

// ReadRangeValue turns the text of a Range header into a list of ranges. One bad item refuses the
// whole value, and the list is then empty.
TYPED_TEST(RangeAnswer, RangeValuesReadAsServersReadThem) {
    using T = TypeParam;
    using RangeItem = typename S<T>::ByteRangeSpec;
    using Kind = typename RangeItem::Kind;
    // 2^64 - 1, or 18446744073709551615, the largest position that fits. The cases use it and the
    // number after it to test both sides of the limit.
    constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
    struct Case {
        std::string value;
        long result;
        std::vector<std::string> ranges;  // "a-b", "a-", "-n"
    };
    // Blanks are allowed before the unit and around commas, but not before the equals sign or
    // inside a range. Empty list items are skipped, so ",0-9,," reads as 0-9, but at least one
    // range must remain. 9-5 is refused for running backwards and -0 for selecting nothing.
    const Case cases[] = {
        {"bytes=0-99", tavrin::kOk, {"0-99"}},
        {"bytes=100-", tavrin::kOk, {"100-"}},
        {"bytes=-500", tavrin::kOk, {"-500"}},
        {"bytes=0-9,20-29,-5,40-", tavrin::kOk, {"0-9", "20-29", "-5", "40-"}},
        {"  Bytes = 0-9", tavrin::kInvalidArg, {}},
        {"BYTES=0-9 ,\t20-29 ", tavrin::kOk, {"0-9", "20-29"}},
        {"bytes=,0-9,,", tavrin::kOk, {"0-9"}},
        {"bytes=0-18446744073709551615", tavrin::kOk, {"0-" + std::to_string(kMax)}},
        {"bytes=0-18446744073709551616", tavrin::kInvalidArg, {}},
        {"bytes=9-5", tavrin::kInvalidArg, {}},
        {"bytes=-0", tavrin::kInvalidArg, {}},
        {"bytes=-", tavrin::kInvalidArg, {}},
        {"bytes=", tavrin::kInvalidArg, {}},
        {"bytes=,", tavrin::kInvalidArg, {}},
        {"bytes=1-2-3", tavrin::kInvalidArg, {}},
        {"bytes=0-9,x", tavrin::kInvalidArg, {}},
        {"bytes=+1-2", tavrin::kInvalidArg, {}},
        {"items=0-9", tavrin::kInvalidArg, {}},
        {"0-9", tavrin::kInvalidArg, {}},
        {"bytes=0 -9", tavrin::kInvalidArg, {}},
        {"\t bytes=0-9", tavrin::kOk, {"0-9"}},
        {"bytes=5-5", tavrin::kOk, {"5-5"}},
        {"bytes=18446744073709551615-", tavrin::kOk, {std::to_string(kMax) + "-"}},
        {"bytes=-18446744073709551616", tavrin::kInvalidArg, {}},
        {"bytes=0-9,10", tavrin::kInvalidArg, {}},
        {"bytes=0-9;10-19", tavrin::kInvalidArg, {}},
    };
    for (const Case& c : cases) {
        // Three leftover ranges to begin with: they must be gone after a refused value as well as
        // after a good one.
        std::vector<RangeItem> ranges(3);
        EXPECT_EQ(S<T>::ReadRangeValue(Make<T>(c.value), ranges), c.result) << c.value;
        std::vector<std::string> shown;
        for (const RangeItem& r : ranges) {
            // Reads just the fields that belong to the kind: first and last for a closed range,
            // first for an open one, length for a suffix. The remaining fields are not checked.
            shown.push_back(r.kind == Kind::closed ? std::to_string(r.first) + "-" + std::to_string(r.last)
                            : r.kind == Kind::open ? std::to_string(r.first) + "-"
                                                   : "-" + std::to_string(r.length));
        }
        EXPECT_EQ(shown, c.ranges) << c.value;
    }
}

// Response heads as nginx, Apache, lighttpd, Caddy and h2o sent them (curl
// -D) to "Range: bytes=0-99,200-299", "bytes=300-399" and "bytes=5000-5099"
// on a file of 4096 bytes, and what a RangeAnswer holds after them.
struct CapturedHead {
    // Names the server and the kind of answer, and serves as the message when a check fails.
    const char* server;
    // Full text with CR LF line ends, closed by a blank line. The tests cut it at each LF, so it
    // has to end in one.
    const char* head;
    int status;
    // Empty when the server sent no such header, as is also the case for contentRange below.
    const char* contentType;
    const char* contentRange;
    long long contentLength;  // -1: none
};
// The multipart heads have no Content-Range, because each part carries its own. The 416 heads of
// Apache and lighttpd do not give the size either. Apache's 416 is sent chunked and so has no
// Content-Length, and Caddy's single part comes without a Content-Type.
const CapturedHead kCapturedHeads[] = {
    {"apache_416",
     "HTTP/1.1 416 Requested Range Not Satisfiable\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nServer: Apache/2.4.72 "
     "(Debian)\r\nTransfer-Encoding: chunked\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n",
     416, "text/html; charset=iso-8859-1", "", -1},
    {"apache_multi",
     "HTTP/1.1 206 Partial Content\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nServer: Apache/2.4.72 "
     "(Debian)\r\nLast-Modified: Fri, 25 Dec 2026 18:06:24 GMT\r\nETag: W/\"1000-663792e9a25f7\"\r\nAccept-Ranges: "
     "bytes\r\nContent-Length: 419\r\nContent-Type: multipart/byteranges; boundary=382d8bc32fb33384\r\n\r\n",
     206, "multipart/byteranges; boundary=382d8bc32fb33384", "", 419},
    {"apache_single",
     "HTTP/1.1 206 Partial Content\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nServer: Apache/2.4.72 "
     "(Debian)\r\nLast-Modified: Fri, 25 Dec 2026 18:06:24 GMT\r\nETag: W/\"1000-663792e9a25f7\"\r\nAccept-Ranges: "
     "bytes\r\nContent-Length: 100\r\nContent-Range: bytes 300-399/4096\r\nContent-Type: "
     "application/octet-stream\r\n\r\n",
     206, "application/octet-stream", "bytes 300-399/4096", 100},
    {"caddy_416",
     "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */4096\r\nContent-Type: text/plain; "
     "charset=utf-8\r\nEtag: \"tqm4yo35s\"\r\nLast-Modified: Fri, 25 Dec 2026 18:06:24 GMT\r\nServer: "
     "Caddy\r\nX-Content-Type-Options: nosniff\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nContent-Length: 33\r\n\r\n",
     416, "text/plain; charset=utf-8", "bytes */4096", 33},
    {"caddy_multi",
     "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: 501\r\nContent-Type: "
     "multipart/byteranges; boundary=3ecf5a6959f17ce5c77f633b545da458f4c7dbbf4cc4dcc1a34751593d3b\r\nEtag: "
     "\"tqm4yo35s\"\r\nLast-Modified: Fri, 25 Dec 2026 18:06:24 GMT\r\nServer: Caddy\r\nDate: Fri, 25 Dec 2026 "
     "18:06:24 GMT\r\n\r\n",
     206, "multipart/byteranges; boundary=3ecf5a6959f17ce5c77f633b545da458f4c7dbbf4cc4dcc1a34751593d3b", "", 501},
    {"caddy_single",
     "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: 100\r\nContent-Range: bytes "
     "300-399/4096\r\nEtag: \"tqm4yo35s\"\r\nLast-Modified: Fri, 25 Dec 2026 18:06:24 GMT\r\nServer: Caddy\r\nDate: "
     "Fri, 25 Dec 2026 18:06:24 GMT\r\n\r\n",
     206, "", "bytes 300-399/4096", 100},
    {"h2o_416",
     "HTTP/1.1 416 Request Range Not Satisfiable\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nConnection: "
     "keep-alive\r\nContent-Length: 31\r\nServer: h2o/2.2.5\r\ncontent-range: bytes */4096\r\ncontent-type: "
     "text/plain; charset=utf-8\r\n\r\n",
     416, "text/plain; charset=utf-8", "bytes */4096", 31},
    {"h2o_multi",
     "HTTP/1.1 206 Partial Content\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nConnection: keep-alive\r\nContent-Length: "
     "429\r\nServer: h2o/2.2.5\r\ncontent-type: multipart/byteranges; boundary=87BDIJDEfHZ1LeFUoTxh\r\nlast-modified: "
     "Fri, 25 Dec 2026 18:06:24 GMT\r\netag: \"6b2eb0a0-1000\"\r\n\r\n",
     206, "multipart/byteranges; boundary=87BDIJDEfHZ1LeFUoTxh", "", 429},
    {"h2o_single",
     "HTTP/1.1 206 Partial Content\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nConnection: keep-alive\r\nContent-Length: "
     "100\r\nServer: h2o/2.2.5\r\ncontent-type: application/octet-stream\r\nlast-modified: Fri, 25 Dec 2026 18:06:24 "
     "GMT\r\netag: \"6b2eb0a0-1000\"\r\ncontent-range: bytes 300-399/4096\r\n\r\n",
     206, "application/octet-stream", "bytes 300-399/4096", 100},
    {"lighttpd_416",
     "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: text/html\r\nContent-Length: 365\r\nDate: Fri, 25 Dec 2026 "
     "18:06:24 GMT\r\nServer: lighttpd/1.4.69\r\n\r\n",
     416, "text/html", "", 365},
    {"lighttpd_multi",
     "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=fkj49sn38dcn3\r\nContent-Length: "
     "408\r\nAccept-Ranges: bytes\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nServer: lighttpd/1.4.69\r\n\r\n",
     206, "multipart/byteranges; boundary=fkj49sn38dcn3", "", 408},
    {"lighttpd_single",
     "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\nAccept-Ranges: "
     "bytes\r\nContent-Range: bytes 300-399/4096\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nServer: "
     "lighttpd/1.4.69\r\n\r\n",
     206, "application/octet-stream", "bytes 300-399/4096", 100},
    {"nginx_416",
     "HTTP/1.1 416 Requested Range Not Satisfiable\r\nServer: nginx/1.22.1\r\nDate: Fri, 25 Dec 2026 18:06:24 "
     "GMT\r\nContent-Type: text/html\r\nContent-Length: 197\r\nConnection: keep-alive\r\nContent-Range: bytes "
     "*/4096\r\n\r\n",
     416, "text/html", "bytes */4096", 197},
    {"nginx_multi",
     "HTTP/1.1 206 Partial Content\r\nServer: nginx/1.22.1\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nContent-Type: "
     "multipart/byteranges; boundary=00000000000000000001\r\nContent-Length: 403\r\nLast-Modified: Fri, 25 Dec 2026 "
     "18:06:24 GMT\r\nConnection: keep-alive\r\nETag: \"6b2eb0a0-1000\"\r\n\r\n",
     206, "multipart/byteranges; boundary=00000000000000000001", "", 403},
    {"nginx_single",
     "HTTP/1.1 206 Partial Content\r\nServer: nginx/1.22.1\r\nDate: Fri, 25 Dec 2026 18:06:24 GMT\r\nContent-Type: "
     "text/plain\r\nContent-Length: 100\r\nLast-Modified: Fri, 25 Dec 2026 18:06:24 GMT\r\nConnection: "
     "keep-alive\r\nETag: \"6b2eb0a0-1000\"\r\nContent-Range: bytes 300-399/4096\r\n\r\n",
     206, "text/plain", "bytes 300-399/4096", 100},
};

// Feeds each captured head line by line and checks the four fields that the reader fills.
TYPED_TEST(RangeAnswer, HeadsOfTheFiveServersReadLineByLine) {
    using T = TypeParam;
    for (const CapturedHead& c : kCapturedHeads) {
        typename S<T>::RangeAnswer answer;
        // A leftover that the status line must clear. It would show in Caddy's single-part head,
        // where no Content-Type follows to overwrite it.
        answer.contentType = Make<T>("left from before");
        const std::string head = c.head;
        long last = tavrin::kOk;
        std::size_t lines = 0;
        // at moves from line to line. Since each head ends in LF, find succeeds on every pass;
        // without a closing LF, npos + 1 would be 0 and the walk would go back to the start.
        for (std::size_t at = 0; at < head.size();) {
            const std::size_t end = head.find('\n', at) + 1;  // each line with its CR LF, as libcurl hands it
            last = S<T>::ReadRangeAnswerHeader(Make<T>(head.substr(at, end - at)), answer);
            // kFalse marks the blank line that ends the head, so it is accepted only for the line
            // that reaches the end of the text.
            ASSERT_TRUE(last == tavrin::kOk || (last == tavrin::kFalse && end == head.size())) << c.server << " " << at;
            at = end;
            ++lines;
        }
        EXPECT_EQ(last, tavrin::kFalse) << c.server;
        // Guards against passing with hardly a line read: a status line, headers and the blank
        // line come to more than three.
        EXPECT_GT(lines, 3U);
        EXPECT_EQ(answer.status, c.status) << c.server;
        EXPECT_EQ(Utf8(answer.contentType), c.contentType) << c.server;
        EXPECT_EQ(Utf8(answer.contentRange), c.contentRange) << c.server;
        // Maps an unset length to -1, the table's mark for none, so that a length left unset is
        // not confused with a length of 0.
        EXPECT_EQ(answer.contentLength ? static_cast<long long>(*answer.contentLength) : -1, c.contentLength)
            << c.server;
    }
}

// Each line has its own result, and a refused line changes nothing: what was read before stays,
// and later lines are still read into the same answer.
TYPED_TEST(RangeAnswer, HeadLinesInAnyCaseRepeatedFoldedOrBroken) {
    using T = TypeParam;
    struct Case {
        const char* what;
        // lines and results run in parallel. The remaining fields describe the answer after the
        // last line, not after each one.
        std::vector<std::string> lines;
        std::vector<long> results;
        int status;
        std::string type, range;
        // Has a default because most cases send no Content-Length and can leave it out.
        std::string length = "-";  // contentLength; "-" when empty
    };
    // A repeated header is accepted with the same value and refused with another, the first value
    // being kept: after 0-9/10 and then 0-9/20 the answer still holds 0-9/10. A line that starts
    // with a blank continues the header before it, joined by one space, and needs such a header. A
    // new status line clears all fields, so the type of a 301 does not leak into the 200 that
    // follows.
    const Case cases[] = {
        {"names in any case, blanks around values, lines without CR LF",
         {"HTTP/2 206", "CONTENT-TYPE:\t text/plain  ", "content-RANGE: bytes 0-9/10", ""},
         {tavrin::kOk, tavrin::kOk, tavrin::kOk, tavrin::kFalse},
         206,
         "text/plain",
         "bytes 0-9/10"},
        {"a folded value joined by one space",
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Type: multipart/byteranges;\r\n", " \t boundary=B\r\n",
          "X-Other: a\r\n", "  b\r\n", "\r\n"},
         {tavrin::kOk, tavrin::kOk, tavrin::kOk, tavrin::kOk, tavrin::kOk, tavrin::kFalse},
         206,
         "multipart/byteranges; boundary=B",
         ""},
        {"the same header again with the same value",
         {"HTTP/1.1 206 x\r\n", "Content-Range: bytes 0-9/10\r\n", "content-range: bytes 0-9/10\r\n"},
         {tavrin::kOk, tavrin::kOk, tavrin::kOk},
         206,
         "",
         "bytes 0-9/10"},
        {"the same header again with another value",
         {"HTTP/1.1 206 x\r\n", "Content-Range: bytes 0-9/10\r\n", "Content-Range: bytes 0-9/20\r\n",
          "Content-Type: a\r\n", "Content-Type: b\r\n"},
         {tavrin::kOk, tavrin::kOk, tavrin::kFail, tavrin::kOk, tavrin::kFail},
         206,
         "a",
         "bytes 0-9/10"},
        {"a new status line starts a new answer (100 Continue, redirects)",
         {"HTTP/1.1 301 Moved\r\n", "Content-Type: text/html\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
         {tavrin::kOk, tavrin::kOk, tavrin::kFalse, tavrin::kOk, tavrin::kFalse},
         200,
         "",
         ""},
        {"lines that are neither",
         {"HTTP/1.1 206 x", "no colon", ": empty name", "Bad Name: x", "HTTP/1.1 20x", "HTTP/1.1 2066", "HTTP/ 206",
          "Content-Type: kept"},
         {tavrin::kOk, tavrin::kInvalidArg, tavrin::kInvalidArg, tavrin::kInvalidArg, tavrin::kInvalidArg,
          tavrin::kInvalidArg, tavrin::kInvalidArg, tavrin::kOk},
         206,
         "kept",
         ""},
        {"a folded line with no header before it",
         {"HTTP/1.1 206 x", " more"},
         {tavrin::kOk, tavrin::kInvalidArg},
         206,
         "",
         ""},
        {"Content-Length: digits only, again only with the same value",
         {"HTTP/1.1 200 OK", "Content-Length: 12", "content-length:  12 ", "Content-Length: 13", "Content-Length: 1x",
          "Content-Length: -1", "Content-Length:"},
         {tavrin::kOk, tavrin::kOk, tavrin::kOk, tavrin::kFail, tavrin::kFail, tavrin::kFail, tavrin::kFail},
         200,
         "",
         "",
         "12"},
        {"Content-Length within 64 bits; a longer one refused, the length kept",
         {"HTTP/1.1 200 OK", "Content-Length: 18446744073709551615", "Content-Length: 18446744073709551616",
          "Content-Length: 1 2"},
         {tavrin::kOk, tavrin::kOk, tavrin::kFail, tavrin::kFail},
         200,
         "",
         "",
         "18446744073709551615"},
        {"a new status line forgets the length of the head before",
         {"HTTP/1.1 100 Continue", "Content-Length: 5", "", "HTTP/1.1 206 Partial Content", ""},
         {tavrin::kOk, tavrin::kOk, tavrin::kFalse, tavrin::kOk, tavrin::kFalse},
         206,
         "",
         ""},
        {"names holding a control or non-ASCII unit, a status line without a code",
         {"HTTP/1.1 206 x", "X\x01Y: z", "Na\xC3\xAFve: z", "HTTP/1.1", "HTTP/1.1 206x", "Content-Type: kept"},
         {tavrin::kOk, tavrin::kInvalidArg, tavrin::kInvalidArg, tavrin::kInvalidArg, tavrin::kInvalidArg, tavrin::kOk},
         206,
         "kept",
         ""},
        {"the end of the head, with or without CR LF, and blank folded lines, change nothing",
         {"HTTP/1.1 206 x", "Content-Range: bytes 0-9/10", " \t ", "\r\n", "\n", ""},
         {tavrin::kOk, tavrin::kOk, tavrin::kOk, tavrin::kFalse, tavrin::kFalse, tavrin::kFalse},
         206,
         "",
         "bytes 0-9/10"},
    };
    for (const Case& c : cases) {
        typename S<T>::RangeAnswer answer;
        // Collected first and compared as one list, so that a mismatch shows the results of all
        // the lines together.
        std::vector<long> results;
        for (const std::string& line : c.lines) {
            results.push_back(S<T>::ReadRangeAnswerHeader(Make<T>(line), answer));
        }
        EXPECT_EQ(results, c.results) << c.what;
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(Utf8(answer.contentType), c.type) << c.what;
        EXPECT_EQ(Utf8(answer.contentRange), c.range) << c.what;
        EXPECT_EQ(answer.contentLength ? std::to_string(*answer.contentLength) : "-", c.length) << c.what;
    }
}

// The value of a header in a captured head ("" when absent), found by its
// name as the server wrote it.
std::string HeaderIn(const std::string& head, const std::string& name) {
    // Lowering changes no lengths, so a position found in this copy is valid in the original, from
    // which the value is taken with its case intact. The name has to be passed in lower case.
    std::string lower = head;
    // Lowers only A to Z by hand, which does not depend on the locale and leaves all other bytes
    // as they are.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // The line break in front makes the name match at the start of a line only, not inside another
    // header's name or value. The status line cannot match, as no line break comes before it.
    const auto at = lower.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    // The 4 is the CR LF before the name plus the colon and space after it.
    const std::size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

// Reads each head into both kinds of answer. The larger record must agree with the plain one on
// the shared fields and also keep the validators.
TYPED_TEST(RangeAnswer, HeadRecordsOfTheFiveServersKeepTheirValidators) {
    using T = TypeParam;
    for (const CapturedHead& c : kCapturedHeads) {
        typename S<T>::RangeAnswerHead head;
        typename S<T>::RangeAnswer plain;
        const std::string text = c.head;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at) + 1;
            const T line = Make<T>(text.substr(at, end - at));
            // Both calls get the same line and must return the same code, so the two answers stay
            // in step throughout the head.
            ASSERT_EQ(S<T>::ReadRangeAnswerHeader(line, head), S<T>::ReadRangeAnswerHeader(line, plain)) << c.server;
            at = end;
        }
        EXPECT_EQ(head.status, plain.status) << c.server;
        EXPECT_EQ(Utf8(head.contentType), Utf8(plain.contentType)) << c.server;
        EXPECT_EQ(Utf8(head.contentRange), Utf8(plain.contentRange)) << c.server;
        EXPECT_EQ(head.contentLength, plain.contentLength) << c.server;
        // Compared with the text itself instead of a table. Where a server sends no validators, as
        // in the lighttpd heads, both sides are empty.
        EXPECT_EQ(Utf8(head.etag), HeaderIn(text, "etag")) << c.server;
        EXPECT_EQ(Utf8(head.lastModified), HeaderIn(text, "last-modified")) << c.server;
        // None of the captured heads has a Content-Encoding. Apache's Transfer-Encoding is another
        // header and must not end up here.
        EXPECT_TRUE(Utf8(head.contentEncoding).empty()) << c.server;
    }
}

// The overload with a Diagnostic says why a line was refused and where. These cases check that
// report together with the codings and validators that are kept.
TYPED_TEST(RangeAnswer, HeadRecordReadsCodingsValidatorsAndReasons) {
    using T = TypeParam;
    using tavrin::Reason;
    // One header line with what reading it must report. The code and the reason are checked for
    // accepted lines as well.
    struct Line {
        std::string text;
        long result;
        Reason reason;
        // kNo for an accepted line and 0 for a line that is no head line at all.
        std::size_t position;  // of the value, for E_FAIL
    };
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::string coding, etag, lastModified;
    };
    constexpr std::size_t kNo = tavrin::kNoIndex;
    // A second Content-Encoding line is joined by a comma and a space, a folded one by a space:
    // gzip, then "br ,", then deflate give "gzip, br , deflate", and an empty value adds nothing.
    // Positions count from the start of the line to the value, blanks included: in ETag:  "b" the
    // name and colon take 5 and the two blanks 2, hence 7.
    const Case cases[] = {
        {"every Content-Encoding line, one list; a folded one continues it",
         {{"HTTP/1.1 206 x", tavrin::kOk, Reason::kNone, kNo},
          {"Content-Encoding: gzip", tavrin::kOk, Reason::kNone, kNo},
          {"content-encoding:  br ,", tavrin::kOk, Reason::kNone, kNo},
          {"  deflate", tavrin::kOk, Reason::kNone, kNo},
          {"Content-Encoding:", tavrin::kOk, Reason::kNone, kNo}},
         "gzip, br , deflate",
         "",
         ""},
        {"validators once; again with the same value",
         {{"HTTP/2 200", tavrin::kOk, Reason::kNone, kNo},
          {"ETag: \"abc\"", tavrin::kOk, Reason::kNone, kNo},
          {"etag: \"abc\"", tavrin::kOk, Reason::kNone, kNo},
          {"Last-Modified: Fri, 25 Dec 2026", tavrin::kOk, Reason::kNone, kNo},
          {"  18:06:24 GMT", tavrin::kOk, Reason::kNone, kNo}},
         "",
         "\"abc\"",
         "Fri, 25 Dec 2026 18:06:24 GMT"},
        {"validators again with other values",
         {{"HTTP/1.1 200 OK", tavrin::kOk, Reason::kNone, kNo},
          {"ETag: \"a\"", tavrin::kOk, Reason::kNone, kNo},
          {"ETag:  \"b\"", tavrin::kFail, Reason::kHeadConflict, 7},
          {"Last-Modified: x", tavrin::kOk, Reason::kNone, kNo},
          {"last-modified: y", tavrin::kFail, Reason::kHeadConflict, 15}},
         "",
         "\"a\"",
         "x"},
        {"the other refusals and their reasons",
         {{"HTTP/1.1 206 x", tavrin::kOk, Reason::kNone, kNo},
          {"no colon", tavrin::kInvalidArg, Reason::kNotAHeadLine, 0},
          {"HTTP/1.1 20x", tavrin::kInvalidArg, Reason::kNotAHeadLine, 0},
          {"Content-Length: 1x", tavrin::kFail, Reason::kBadContentLength, 16},
          {"Content-Length: 12", tavrin::kOk, Reason::kNone, kNo},
          {"Content-Length: 13", tavrin::kFail, Reason::kHeadConflict, 16},
          {"Content-Type: a", tavrin::kOk, Reason::kNone, kNo},
          {"Content-Type: b", tavrin::kFail, Reason::kHeadConflict, 14},
          {"\r\n", tavrin::kFalse, Reason::kNone, kNo}},
         "",
         "",
         ""},
        {"a new status line forgets them",
         {{"HTTP/1.1 100 Continue", tavrin::kOk, Reason::kNone, kNo},
          {"Content-Encoding: gzip", tavrin::kOk, Reason::kNone, kNo},
          {"ETag: \"x\"", tavrin::kOk, Reason::kNone, kNo},
          {"", tavrin::kFalse, Reason::kNone, kNo},
          {"HTTP/1.1 206 Partial Content", tavrin::kOk, Reason::kNone, kNo}},
         "",
         "",
         ""},
    };
    for (const Case& c : cases) {
        // Both answers live through all the lines of a case, since conflicts and folded lines
        // depend on what came before.
        typename S<T>::RangeAnswerHead head;
        typename S<T>::RangeAnswer plain;
        for (const Line& line : c.lines) {
            // Made anew for each line, so the report of an earlier refusal cannot be mistaken for
            // this line's.
            tavrin::Diagnostic why;
            EXPECT_EQ(S<T>::ReadRangeAnswerHeader(Make<T>(line.text), head, why), line.result) << line.text;
            EXPECT_EQ(why.result, line.result) << line.text;
            EXPECT_EQ(why.reason, line.reason) << line.text;
            EXPECT_EQ(why.position, line.position) << line.text;
            // The RangeAnswer overload reads the lines it knows alike and
            // skips the validators, so that their conflicts pass it.
            const bool validator = line.reason == Reason::kHeadConflict && line.text.find("Content-") != 0;
            // A second ETag with another value is kFail for the full record but kOk here. A second
            // Content-Type with another value is kFail in both, as its line starts with Content-.
            EXPECT_EQ(S<T>::ReadRangeAnswerHeader(Make<T>(line.text), plain), validator ? tavrin::kOk : line.result)
                << line.text;
        }
        EXPECT_EQ(Utf8(head.contentEncoding), c.coding) << c.what;
        EXPECT_EQ(Utf8(head.etag), c.etag) << c.what;
        EXPECT_EQ(Utf8(head.lastModified), c.lastModified) << c.what;
    }
}

// ReadContentRange tells four outcomes apart: a range (kOk), a size without a range (kFalse),
// another unit (kInvalidArg) and a malformed value (kFail).
TYPED_TEST(RangeAnswer, ContentRangeValues) {
    using T = TypeParam;
    constexpr long long kStar = -1;  // total "*"
    struct Case {
        std::string value;
        long result;
        bool satisfied;
        unsigned long long first, last;
        long long total;
    };
    const Case cases[] = {
        {"bytes 0-9/10", tavrin::kOk, true, 0, 9, 10},
        {"BYTES 100-199/*", tavrin::kOk, true, 100, 199, kStar},
        {" \tbytes \t5-5/6 ", tavrin::kOk, true, 5, 5, 6},
        {"bytes */4096", tavrin::kFalse, false, 0, 0, 4096},
        {"bytes */0", tavrin::kFalse, false, 0, 0, 0},
        {"items 0-9/10", tavrin::kInvalidArg, true, 0, 0, kStar},
        {"bytes 9-0/10", tavrin::kFail, true, 0, 0, kStar},
        {"bytes 0-10/10", tavrin::kFail, true, 0, 0, kStar},
        {"bytes 0-9", tavrin::kFail, true, 0, 0, kStar},
        {"bytes=0-9/10", tavrin::kFail, true, 0, 0, kStar},
        {"bytes -9/10", tavrin::kFail, true, 0, 0, kStar},
        {"bytes 0-9/+10", tavrin::kFail, true, 0, 0, kStar},
        {"bytes 0 - 9/10", tavrin::kFail, true, 0, 0, kStar},
        {"bytes */*", tavrin::kFail, true, 0, 0, kStar},
        {"bytes */", tavrin::kFail, true, 0, 0, kStar},
        {"bytes", tavrin::kFail, true, 0, 0, kStar},
        {"", tavrin::kFail, true, 0, 0, kStar},
        {"b\xC3\xA9tes 0-9/10", tavrin::kFail, true, 0, 0, kStar},
    };
    for (const Case& c : cases) {
        typename S<T>::ContentRange range;
        // These two values occur in none of the expectations, so a field that the reader left
        // alone would be noticed.
        range.first = 77;
        range.total = 78;
        EXPECT_EQ(S<T>::ReadContentRange(Make<T>(c.value), range), c.result) << c.value;
        EXPECT_EQ(range.satisfied, c.satisfied) << c.value;
        EXPECT_EQ(range.first, c.first) << c.value;
        EXPECT_EQ(range.last, c.last) << c.value;
        EXPECT_EQ(range.total ? static_cast<long long>(*range.total) : kStar, c.total) << c.value;
    }
}

// One reading of a size up to 2^64 - 1 in decimal digits, in every reader of
// range answers: Range values, Content-Range, Content-Length and the split.
TYPED_TEST(RangeAnswer, TwentyDigitSizesReadAlikeEverywhere) {
    using T = TypeParam;
    // value is empty where the digits do not fit 64 bits; each reader must then refuse them
    // instead of wrapping around.
    struct Case {
        std::string digits;
        std::optional<unsigned long long> value;
    };
    // Twenty digits may or may not fit: 12345678901234567890 does, 99999999999999999999 does not,
    // so counting digits is not enough. 18446744073709551616 is 2^64 exactly and would wrap to 0.
    // The shorter numbers make sure that the check does not refuse too early.
    const Case cases[] = {
        {"123456789012345678", 123456789012345678ULL},
        {"1234567890123456789", 1234567890123456789ULL},
        {"12345678901234567890", 12345678901234567890ULL},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"123456789012345678901", std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<typename S<T>::ByteRangeSpec> ranges;
        const long range = S<T>::ReadRangeValue(Make<T>("bytes=0-" + c.digits), ranges);
        // Folds the result and the number into one optional: a refused value becomes nullopt and
        // must match a case without a value.
        EXPECT_EQ(range == tavrin::kOk && ranges.size() == 1 ? std::optional(ranges[0].last) : std::nullopt, c.value)
            << "Range " << c.digits;

        typename S<T>::ContentRange content;
        // The range 0-0 lies within any total of at least 1, so only the digits decide the result.
        const long total = S<T>::ReadContentRange(Make<T>("bytes 0-0/" + c.digits), content);
        EXPECT_EQ(total == tavrin::kOk ? content.total : std::nullopt, c.value) << "Content-Range " << c.digits;

        typename S<T>::RangeAnswerHead head;
        // The status line comes first because it clears the record. It also sets the 206 that the
        // split below depends on.
        ASSERT_EQ(S<T>::ReadRangeAnswerHeader(Make<T>("HTTP/1.1 206 x"), head), tavrin::kOk);
        tavrin::Diagnostic why;
        const long length = S<T>::ReadRangeAnswerHeader(Make<T>("Content-Length: " + c.digits), head, why);
        EXPECT_EQ(length == tavrin::kOk ? head.contentLength : std::nullopt, c.value) << "Content-Length " << c.digits;
        EXPECT_EQ(why.reason, c.value ? tavrin::Reason::kNone : tavrin::Reason::kBadContentLength);

        // The split reads the size a part's Content-Range gives.
        const auto g = GroupOf<T>({"0-0"});
        // Writes the field directly, without going through the header reader, so that the split
        // itself has to read the digits.
        head.contentRange = Make<T>("bytes 0-0/" + c.digits);
        // Drops the length read just above, which would not match a body of one byte.
        head.contentLength.reset();
        std::vector<Slice<T>> slices;
        // The single byte x is exactly the range 0-0 that was asked for. why still holds the
        // report on Content-Length, so the split has to overwrite it, with kNone on success too.
        const long split = S<T>::SplitRangeAnswer(g.entry, g.batch, head, "x", 1, slices, why);
        EXPECT_EQ(split, c.value ? tavrin::kOk : tavrin::kFail) << "split " << c.digits;
        EXPECT_EQ(why.reason, c.value ? tavrin::Reason::kNone : tavrin::Reason::kBadContentRange);
    }
}

// Malformed answers and answers that do not fit the request. All of them must give kFail without
// slices, even where some objects could have been read before the fault.
TYPED_TEST(RangeAnswer, MalformedAnswersFail) {
    using T = TypeParam;
    const auto good = Parts({{0, 99}, {200, 299}});
    const std::string ok = Multipart(kBoundary, good, Nginx());
    // Returns a copy of the good body with the first match of from replaced. The check on find
    // reports a case whose text no longer occurs in the body, for instance after a change of
    // server style.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string b = ok;
        const auto at = b.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return b.replace(at, from.size(), to);
    };
    // One byte too few here and one too many below, with the ranges left as they were, so the data
    // no longer has the 100 bytes that Content-Range promises.
    std::vector<Part> shortData = good;
    shortData[0].data.pop_back();
    std::vector<Part> longData = good;
    longData[1].data += "z";
    Style noRange = Nginx();
    // Renames the header, leaving the parts without any Content-Range to place them by.
    noRange.contentRangeName = "X-Range";
    Style bigHeader = Nginx();
    // 17 KiB is over the bound for part headers. The same amount is used for the preamble below,
    // which has to be bounded as well.
    bigHeader.extraHeader = "X-Big: " + std::string(std::size_t{17} * 1024, 'a');
    Style bigPreamble = Nginx();
    bigPreamble.preamble = std::string(std::size_t{17} * 1024, 'p') + "\r\n";
    Style twoRanges = Nginx();
    // A part may state its range once; this adds another Content-Range to the one that the style
    // already writes.
    twoRanges.extraHeader = "Content-Range: bytes 0-99/4096";
    Style noColon = Nginx();
    // The name is that of a known header but no colon follows, so the line is no header and fails
    // the part.
    noColon.extraHeader = "Content-Range bytes";
    struct Case {
        const char* what;
        int status;
        std::string type, range, body;
    };
    // Totals are tested on both sides: with 200-299 a total of 299 is one too small, since the
    // last position would be 298. The range 0-18446744073709551615 has 2^64 bytes, a length that
    // 64 bits cannot hold. Parts must agree on the total, and each must hold at least one asked
    // range: 500-599 fails the answer although the other part is good.
    const Case cases[] = {
        {"multipart without boundary", 206, "multipart/byteranges", "", ok},
        {"empty boundary", 206, "multipart/byteranges; boundary=", "", ok},
        {"unclosed quoted boundary", 206, "multipart/byteranges; boundary=\"0000", "", ok},
        {"no delimiter at all", 206, kByteranges, "", kSource.substr(0, 300)},
        {"a different boundary", 206, "multipart/byteranges; boundary=00000000002", "", ok},
        {"a part without Content-Range", 206, kByteranges, "", Multipart(kBoundary, good, noRange)},
        {"a part's data shorter than its range", 206, kByteranges, "", Multipart(kBoundary, shortData, Nginx())},
        {"a part's data longer than its range", 206, kByteranges, "", Multipart(kBoundary, longData, Nginx())},
        {"a range past the total", 206, kByteranges, "", with("bytes 200-299/4096", "bytes 200-299/250")},
        {"a range ending at the total", 206, kByteranges, "", with("bytes 200-299/4096", "bytes 200-299/299")},
        {"a reversed range", 206, kByteranges, "", with("bytes 200-299/4096", "bytes 299-200/4096")},
        {"an unsatisfied range in a part", 206, kByteranges, "", with("bytes 200-299/4096", "bytes */4096")},
        {"another unit", 206, kByteranges, "", with("bytes 200-299/4096", "items 200-299/4096")},
        {"no total", 206, kByteranges, "", with("bytes 200-299/4096", "bytes 200-299")},
        {"a sign", 206, kByteranges, "", with("bytes 200-299/4096", "bytes +200-299/4096")},
        {"positions past 64 bits", 206, kByteranges, "",
         with("bytes 200-299/4096", "bytes 200-18446744073709551616/*")},
        {"two Content-Range headers", 206, kByteranges, "", Multipart(kBoundary, good, twoRanges)},
        {"a header line without colon", 206, kByteranges, "", Multipart(kBoundary, good, noColon)},
        {"oversized part headers", 206, kByteranges, "", Multipart(kBoundary, good, bigHeader)},
        {"oversized preamble", 206, kByteranges, "", Multipart(kBoundary, good, bigPreamble)},
        {"cut after the last part's data", 206, kByteranges, "", ok.substr(0, ok.rfind("\r\n--"))},
        {"cut inside the close delimiter", 206, kByteranges, "", ok.substr(0, ok.size() - 4)},
        {"cut inside a part's data", 206, kByteranges, "", ok.substr(0, ok.find(good[1].data) + 10)},
        {"cut inside part headers", 206, kByteranges, "", ok.substr(0, ok.find("Content-Range"))},
        {"cut in the preamble", 206, kByteranges, "", "\r\n"},
        {"empty body", 206, kByteranges, "", ""},
        {"junk after a boundary", 206, kByteranges, "",
         with("\r\n--" + kBoundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 200",
              "\r\n--" + kBoundary + "x\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 200")},
        {"padding then a dash", 206, kByteranges, "", with("\r\n--" + kBoundary + "--", "\r\n--" + kBoundary + " --")},
        {"single part without Content-Range", 206, "text/plain", "", kSource.substr(0, 100)},
        {"single part with a malformed one", 206, "", "bytes 0-99", kSource.substr(0, 100)},
        {"single part with an unsatisfied one", 206, "", "bytes */4096", ""},
        {"single part shorter than its range", 206, "", "bytes 0-99/4096", kSource.substr(0, 99)},
        {"single part longer than its range", 206, "", "bytes 0-99/4096", kSource.substr(0, 101)},
        {"single part of every position", 206, "", "bytes 0-18446744073709551615/*", kSource.substr(0, 1)},
        {"a boundary outside ASCII", 206, "multipart/byteranges; boundary=\xC3\xA9", "", ok},
        // Answers other than asked.
        {"a part holding none of the asked ranges", 206, kByteranges, "",
         Multipart(kBoundary, Parts({{0, 99}, {500, 599}}), Nginx())},
        {"parts that disagree on the total", 206, kByteranges, "", with("bytes 200-299/4096", "bytes 200-299/1048577")},
        {"single part holding none of the asked ranges", 206, "", "bytes 1000-1099/4096", kSource.substr(1000, 100)},
        {"200 carrying multipart framing", 200, kByteranges, "", ok},
    };
    for (const Case& c : cases) {
        // The cases share one request for 0-99 and 200-299. CheckSplit also requires that each
        // chunking fails like the whole split, wherever the cut falls.
        const auto g = GroupOf<T>({"0-99", "200-299"});
        const Outcome o = CheckSplit<T>(g, Answer<T>(c.status, c.type, c.range), c.body, kSource);
        EXPECT_EQ(o.result, tavrin::kFail) << c.what;
        EXPECT_TRUE(o.picture.empty()) << c.what;
    }
}

// These are faults of the caller, not of the server: an entry that does not match the records, or
// a null body with a size. They give kInvalidArg, where a bad body gives kFail.
TYPED_TEST(RangeAnswer, EntriesNotMadeFromTheRecordsAreRefused) {
    using T = TypeParam;
    auto g = GroupOf<T>({"0-99", "200-299"});
    const std::string body = Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx());
    std::vector<Slice<T>> slices(3);
    auto outside = g;
    // One past the last record, the smallest index that is out of range.
    outside.entry.objects[1].index = outside.batch.size();
    EXPECT_EQ(S<T>::SplitRangeAnswer(outside.entry, outside.batch, Answer<T>(206, kByteranges), body.data(),
                                     body.size(), slices),
              tavrin::kInvalidArg);
    // The three leftover slices must be cleared even when the arguments are refused.
    EXPECT_TRUE(slices.empty());
    auto unreadable = g;
    // A second header means that this record can no longer be one that was merged for its range
    // alone, so the entry does not fit it any more.
    unreadable.batch[2].headers.push_back({Make<T>("X"), Make<T>("y")});
    EXPECT_EQ(S<T>::SplitRangeAnswer(unreadable.entry, unreadable.batch, Answer<T>(206, kByteranges), body.data(),
                                     body.size(), slices),
              tavrin::kInvalidArg);
    // Null is refused because of the size 5. SplitterLifecycle feeds null with size 0, and that is
    // accepted.
    EXPECT_EQ(S<T>::SplitRangeAnswer(g.entry, g.batch, Answer<T>(206, kByteranges), nullptr, 5, slices),
              tavrin::kInvalidArg);

    typename S<T>::RangeAnswerSplitter splitter;
    std::vector<typename S<T>::ObjectBytes> pieces;
    // Begin reports the bad argument itself. The later calls see a splitter that was not begun and
    // return kFail, handing out no pieces.
    EXPECT_EQ(splitter.Begin(outside.entry, outside.batch, Answer<T>(206, kByteranges)), tavrin::kInvalidArg);
    EXPECT_EQ(splitter.Feed(body.data(), body.size(), pieces), tavrin::kFail);
    EXPECT_EQ(splitter.Finish(slices), tavrin::kFail);
    EXPECT_TRUE(pieces.empty());
}

// Follows a splitter through its states: not begun, begun, moved from, finished, begun again and
// failed. Feed and Finish work only between a successful Begin and the first Finish or malformed
// chunk.
TYPED_TEST(RangeAnswer, SplitterLifecycle) {
    using T = TypeParam;
    using Splitter = typename S<T>::RangeAnswerSplitter;
    const auto g = GroupOf<T>({"0-99", "200-299"});
    const std::string body = Multipart(kBoundary, Parts({{0, 99}, {200, 299}}), Nginx());
    std::vector<typename S<T>::ObjectBytes> pieces;
    std::vector<Slice<T>> slices;

    Splitter fresh;
    EXPECT_EQ(fresh.Feed(body.data(), body.size(), pieces), tavrin::kFail);  // not begun
    EXPECT_EQ(fresh.Finish(slices), tavrin::kFail);

    Splitter a;
    ASSERT_EQ(a.Begin(g.entry, g.batch, Answer<T>(206, kByteranges)), tavrin::kOk);
    // Ten bytes cannot hold the first delimiter, which takes 13 with its two dashes, so the
    // splitter is moved while it is in the middle of one.
    ASSERT_EQ(a.Feed(body.data(), 10, pieces), tavrin::kOk);
    EXPECT_EQ(a.Feed(nullptr, 0, pieces), tavrin::kOk);
    // A refused argument does not spoil the state: the rest of the body is accepted further down.
    EXPECT_EQ(a.Feed(nullptr, 3, pieces), tavrin::kInvalidArg);
    Splitter b(std::move(a));  // the state moves with it
    // A moved-from splitter fails every call.
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_EQ(a.Begin(g.entry, g.batch, Answer<T>(206, kByteranges)), tavrin::kFail);
    EXPECT_EQ(a.Feed(body.data(), body.size(), pieces), tavrin::kFail);
    EXPECT_EQ(a.Finish(slices), tavrin::kFail);
    // Goes on at byte 10, where a stopped. This works only if b took over the partly read
    // delimiter.
    ASSERT_EQ(b.Feed(body.data() + 10, body.size() - 10, pieces), tavrin::kOk);
    Splitter c;
    // Move assignment after all the bytes were fed; Finish on the new owner must still know the
    // slices.
    c = std::move(b);
    EXPECT_EQ(c.Finish(slices), tavrin::kOk);
    EXPECT_EQ(Picture<T>(slices), (std::vector<std::string>{"0+100", "200+100"}));
    // One piece for each object, as both lie entirely in the second chunk. The refused calls in
    // between added nothing.
    EXPECT_EQ(pieces.size(), 2U);
    // Finished: nothing more until the next Begin, which starts afresh.
    EXPECT_EQ(c.Feed(body.data(), 1, pieces), tavrin::kFail);
    EXPECT_EQ(c.Finish(slices), tavrin::kFail);
    // Begins a 200 on the same splitter. Nothing of the finished multipart answer may carry over,
    // neither its boundary nor its slices.
    ASSERT_EQ(c.Begin(g.entry, g.batch, Answer<T>(200, "")), tavrin::kOk);
    // 150 bytes of content hold 0-99 in full and end before 200, so the second object is not found
    // and Finish gives kFalse.
    ASSERT_EQ(c.Feed(kSource.data(), 150, pieces), tavrin::kOk);
    EXPECT_EQ(c.Finish(slices), tavrin::kFalse);
    EXPECT_EQ(Picture<T>(slices), (std::vector<std::string>{"0+100", "-"}));
    // A malformed body fails every later call.
    ASSERT_EQ(c.Begin(g.entry, g.batch, Answer<T>(206, kByteranges)), tavrin::kOk);
    // The 20 bytes are a delimiter line (2 + 11 + 2) and "bad" with its line end (3 + 2). A header
    // line without a colon fails at once, not just at Finish.
    EXPECT_EQ(c.Feed("--00000000001\r\nbad\r\n", 20, pieces), tavrin::kFail);
    // A good body does not bring the splitter back; after a malformed chunk only Begin does.
    EXPECT_EQ(c.Feed(body.data(), body.size(), pieces), tavrin::kFail);
    EXPECT_EQ(c.Finish(slices), tavrin::kFail);
    EXPECT_TRUE(slices.empty());
    // Begin works again after the failure. A 416 is no error at this point, since it only means
    // that no object will be found.
    EXPECT_EQ(c.Begin(g.entry, g.batch, Answer<T>(416, "")), tavrin::kOk);
}

// Runs the whole path: decode the batch answer, merge its records into one entry, then split what
// servers may send back for that entry.
TYPED_TEST(RangeAnswer, FromABatchAnswerToEachObjectsBytes) {
    using T = TypeParam;
    const std::string answer =
        R"({"files":[{"source":"s","boid":"b","element":1,"url":"https://cdn/x","headers":[{"name":"Range","value":"bytes=0-99"}]},)"
        R"({"source":"s","boid":"b","element":2,"url":"https://cdn/x","headers":[{"name":"Range","value":"bytes=100-199"}]},)"
        R"({"source":"s","boid":"b","element":3,"url":"https://cdn/x","headers":[{"name":"Range","value":"bytes=250-299"}]},)"
        R"({"source":"s","boid":"b","element":4,"url":"https://cdn/x","headers":[{"name":"Range","value":"bytes=1000-1099"}]}]})";
    std::vector<Record<T>> records;
    ASSERT_EQ(S<T>::DecodeBatchAnswer(Make<T>(answer), records), tavrin::kOk);
    typename S<T>::MergeOptions options;
    // Two ranges are just enough here. The gap 200-249 between the second and third record is 50
    // bytes and is closed, being no more than 79; the 700 bytes from 300 to 999 stay open. That
    // leaves 0-299 and 1000-1099.
    options.maxRanges = 2;
    options.coalesceRanges = true;
    options.coalesceGap = 79;
    std::vector<Entry<T>> merged;
    ASSERT_EQ(S<T>::MergeBatchAnswer(records, merged, options), tavrin::kOk);
    ASSERT_EQ(merged.size(), 1U);
    EXPECT_EQ(Utf8(merged[0].headers[0].value), "bytes=0-299,1000-1099");
    // One server answers with the parts asked, another with one part of all.
    const std::string multipart = Multipart(kBoundary, Parts({{0, 299}, {1000, 1099}}), Apache());
    // Positions 0 to 1099 in one piece, the gaps included, as from a server that joins all the
    // ranges.
    const std::string single = kSource.substr(0, 1100);
    Group<T> g{records, merged[0]};
    // The picture is per record and not per merged range: four slices out of two requested ranges,
    // the third starting at 250 inside the first of them.
    const std::vector<std::string> want = {"0+100", "100+100", "250+50", "1000+100"};
    EXPECT_EQ(CheckSplit<T>(g, Answer<T>(206, kByteranges), multipart, kSource).picture, want);
    EXPECT_EQ(CheckSplit<T>(g, Answer<T>(206, "", "bytes 0-1099/4096"), single, kSource).picture, want);
    EXPECT_EQ(CheckSplit<T>(g, Answer<T>(200, ""), kSource, kSource).picture, want);
}

// Small answers cut in every way into up to three chunks, and tiny ones in
// every way at all.
TYPED_TEST(RangeAnswer, EveryChunkingOfSmallAnswers) {
    using T = TypeParam;
    // Short enough to try far more chunkings than CheckSplit does, and with distinct letters, so
    // that a shift by one byte shows.
    const std::string source = "abcdefghijklmnopqrstuvwxyz";
    std::vector<Part> parts = {PartOf(source, 20, 25), PartOf(source, 1, 2)};  // 21-30 clamped to 21-25
    const std::string multipart = Multipart("B", parts, Nginx());
    const auto g = GroupOf<T>({"1-2", "21-30"});
    // The second and third answers carry 14 bytes: 1-2 is in them and 21-30 is not, which gives
    // kFalse. Only the multipart answer holds both objects.
    const std::vector<std::pair<typename S<T>::RangeAnswer, std::string>> answers = {
        {Answer<T>(206, "multipart/byteranges; boundary=B"), multipart},
        {Answer<T>(206, "", "bytes 0-13/26"), source.substr(0, 14)},
        {Answer<T>(200, ""), source.substr(0, 14)},
    };
    for (const auto& [answer, body] : answers) {
        const Outcome whole = SplitWhole<T>(g, answer, body);
        // An answer that failed would have no slices, and the comparisons below would show little.
        ASSERT_GE(whole.result, 0) << body;
        std::size_t chunkings = 0;
        if (body.size() <= 14) {
            // Each mask stands for one way to cut: 14 bytes have 13 places between them, hence
            // 2^13 = 8192 masks. The shift needs a body that is not empty and has to stay small,
            // which the limit of 14 takes care of.
            for (unsigned mask = 0; mask < (1U << (body.size() - 1)); ++mask) {
                std::vector<std::size_t> cuts;
                for (std::size_t at = 1; at < body.size(); ++at) {
                    // Bit at - 1 stands for a cut in front of byte at. Mask 5, binary 101, cuts at
                    // 1 and 3.
                    if ((mask >> (at - 1) & 1U) != 0) {
                        cuts.push_back(at);
                    }
                }
                ASSERT_EQ(SplitChunked<T>(g, answer, body, cuts), whole) << mask;
                ++chunkings;
            }
        }
        for (std::size_t a = 0; a <= body.size(); ++a) {
            // b starts at a, so the middle chunk can be empty, as can the first and the last.
            for (std::size_t b = a; b <= body.size(); ++b) {
                ASSERT_EQ(SplitChunked<T>(g, answer, body, {a, b}), whole) << a << " " << b;
                ++chunkings;
            }
        }
        // There are (n + 1)(n + 2) / 2 pairs for n bytes, which is more than n * n / 2. The check
        // shows that the loops did run.
        EXPECT_GT(chunkings, body.size() * body.size() / 2);
    }
    // 21-30 is clamped to the 26 letters and gives 21+5, taken from the part 20-25, which begins
    // one byte earlier.
    EXPECT_EQ(SplitWhole<T>(g, answers[0].first, multipart).picture, (std::vector<std::string>{"1+2", "21+5"}));
}

// ------------------------------------------------------------ property test

struct Generated {
    // The ranges as first-last without a unit, in the order in which want lists its objects.
    std::vector<std::string> asked;
    int status = 206;
    std::string type, range, body;
    std::vector<std::string> want;  // the picture a correct splitter gives
    long result = 0;
};

// Serves both sides, the ranges asked for and the Content-Range of a single part, as both name
// their last byte.
std::string RangeText(unsigned long long first, unsigned long long last) {
    return std::to_string(first) + "-" + std::to_string(last);
}

// A random group over a random content and an answer of a random shape, with
// the picture expected from it.
Generated Generate(std::mt19937& rng, std::string& source) {
    // Gives 0 to n - 1; n must not be 0. All choices come from one generator in sequence, so
    // adding, removing or moving a draw changes each later round.
    const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    const std::string boundary = pick(2) ? "B" + std::to_string(pick(100000)) : "fkj49sn38dcn3";
    // 50 to 3049 bytes. The lower limit also keeps size - 1 and the draws by size below from
    // wrapping or dividing by zero.
    const std::size_t size = 50 + pick(3000);
    source = range_answers::Source(size, boundary);
    Generated out;
    struct Asked {
        unsigned long long first, last;
    };
    std::vector<Asked> asked;
    const unsigned n = 1 + pick(10);
    unsigned long long cursor = pick(100);
    for (unsigned i = 0; i < n; ++i) {
        // One range in five starts anywhere up to 199 bytes past the end, so ranges may overlap,
        // run out of order or miss the content. The others follow the one before.
        const unsigned long long first = pick(5) == 0 ? pick(static_cast<unsigned>(size + 200)) : cursor;
        const unsigned long long last = first + pick(120);
        asked.push_back({first, last});
        out.asked.push_back(RangeText(first, last));
        // The next range starts 0 to 99 bytes after this one, so direct neighbours occur too.
        cursor = last + 1 + pick(100);
    }
    // 0 is a whole body, 1 a status without content, 2 a single part, and the other seven are
    // multipart. Shape 2 becomes multipart as well if no part is left to send.
    const unsigned shape = pick(10);
    // Meaningful only for a range that starts inside the content; for others the result may lie
    // before first, so callers check first against size.
    const auto clampedLast = [&](const Asked& a) { return std::min<unsigned long long>(a.last, size - 1); };
    if (shape == 0) {  // a 200 whole body, maybe shorter than the content
        out.status = 200;
        // One body in three is cut to a random length, which may be 0.
        out.body = pick(3) == 0 ? source.substr(0, pick(static_cast<unsigned>(size))) : source;
        for (const Asked& a : asked) {
            // The test on first also keeps body.size() - 1 from wrapping when the body is empty.
            // With 50 bytes, 40-99 becomes 40+10 and 50-99 is not found.
            out.want.push_back(
                a.first < out.body.size()
                    ? std::to_string(a.first) + "+" +
                          std::to_string(std::min<unsigned long long>(a.last, out.body.size() - 1) - a.first + 1)
                    : "-");
        }
    } else if (shape == 1) {  // 416 or another status
        out.status = pick(2) ? 416 : 503;
        out.range = "bytes */" + std::to_string(size);
        out.body = "nothing here";
        // Neither status carries an object, so each is expected missing and the result is kFalse.
        out.want.assign(asked.size(), "-");
    } else {
        // The parts a server would send: each asked range clamped, dropped
        // past the end, sometimes missing, coalesced with its neighbour, or
        // duplicated; then reordered.
        std::vector<Part> parts;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            // Besides ranges past the end, one in eight is left out, as if the server had not
            // served it. Another part may still happen to hold it.
            if (asked[i].first >= size || pick(8) == 0) {
                continue;
            }
            unsigned long long first = asked[i].first;
            unsigned long long last = clampedLast(asked[i]);
            // Joins following ranges into this part, each with a chance of one in three. i moves
            // along, so a joined range gets no part of its own.
            while (i + 1 < asked.size() && asked[i + 1].first < size && pick(3) == 0) {
                ++i;
                // Takes the smaller start and the larger end, since the next range need not come
                // after this one: 10-20 with 40-50 gives the part 10-50, the gap included.
                first = std::min(first, asked[i].first);
                last = std::max(last, clampedLast(asked[i]));
            }
            if (pick(6) == 0) {
                // Widens by up to 5 bytes in front and 7 behind within the content. Together with
                // the joining this keeps a rule: each part holds at least one asked range in full,
                // as a part holding none would make the answer fail.
                first = first >= 5 ? first - 5 : 0;  // a wider part
                last = std::min<unsigned long long>(last + 7, size - 1);
            }
            parts.push_back(PartOf(source, first, last));
            if (pick(8) == 0) {
                // A repeated part must change nothing, as the first one that holds an object is
                // used.
                parts.push_back(parts.back());
            }
        }
        if (pick(3) == 0) {
            // The expected picture follows the asked order, so shuffling the parts affects only
            // which of several fitting parts is used.
            std::shuffle(parts.begin(), parts.end(), rng);
        }
        if (shape == 2 && !parts.empty()) {  // a single part
            // Keeps one part and drops the rest. want is worked out after this, so ranges that
            // only the dropped parts held are expected missing.
            parts.resize(1);
            out.range = "bytes " + RangeText(parts[0].first, parts[0].last) + "/" + std::to_string(size);
            out.type = pick(2) ? "application/octet-stream" : "";
            out.body = parts[0].data;
        } else {
            Style style;
            const unsigned server = pick(5);
            style = server == 0   ? Nginx()
                    : server == 1 ? Apache()
                    : server == 2 ? Lighttpd()
                    : server == 3 ? Caddy()
                                  : H2o();
            if (pick(4) == 0) {
                style.padding = " ";
            }
            if (pick(4) == 0) {
                // Replaces the preamble of the server's style. The boundary comes mid-line and
                // with one dash behind it, so it is neither a delimiter nor a close delimiter.
                style.preamble = "preamble --" + boundary + "-\r\n";
            }
            out.type = pick(2) ? "multipart/byteranges; boundary=" + boundary
                               : "multipart/byteranges; boundary=\"" + boundary + "\"";
            out.body = Multipart(boundary, parts, style);
        }
        // Works out the picture by plain search: an object is found if one part holds its clamped
        // range in full. Ranges covered by two parts together stay missing, the rule that the
        // splitter follows.
        for (const Asked& a : asked) {
            std::string w = "-";
            for (const Part& p : parts) {
                if (a.first < size && p.first <= a.first && clampedLast(a) <= p.last) {
                    w = std::to_string(a.first) + "+" + std::to_string(clampedLast(a) - a.first + 1);
                    break;
                }
            }
            out.want.push_back(w);
        }
    }
    // kOk only if no object is missing. There is at least one asked range, so the list is not
    // empty.
    out.result = std::all_of(out.want.begin(), out.want.end(), [](const std::string& w) { return w != "-"; })
                     ? tavrin::kOk
                     : tavrin::kFalse;
    return out;
}

TYPED_TEST(RangeAnswer, RandomGroupsAndAnswersSplitAlikeWholeAndChunked) {
    using T = TypeParam;
    // The fixed seed and the round number in the messages let a failing round be produced again.
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        std::string source;
        // Fills source as well, which differs in size and bytes from round to round, so CheckSplit
        // is given this one instead of kSource.
        const Generated gen = Generate(rng, source);
        const auto g = GroupOf<T>(gen.asked);
        // Every chunking into two for small bodies, random ones for larger.
        const Outcome o = CheckSplit<T>(g, Answer<T>(gen.status, gen.type, gen.range), gen.body, source,
                                        gen.body.size() > 600 ? &rng : nullptr);
        ASSERT_EQ(o.result, gen.result) << "round " << round;
        ASSERT_EQ(o.picture, gen.want) << "round " << round;
        // CheckSplit records its failures with EXPECT and returns normally. This stops the run at
        // the round where such a failure occurred.
        ASSERT_FALSE(::testing::Test::HasFailure()) << "round " << round;
    }
}

}  // namespace
