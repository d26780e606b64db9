/*
 * Parses a line-based script into a Quirk: contents and their versions, scripted answers, records
 * to fetch and the checks on a run. ReadQuirk hands each line to a Reader, which treats unindented
 * lines as statements and applies indented ones to the answer or records opened last, so line
 * order matters. Once the lines are read, Finish checks the records expected to be written and
 * fills in ranges they left out. Parse errors travel as exceptions up to ReadQuirk or
 * ReadPlayWays, which return false. Want and Acceptable rebuild expected bytes from the finished
 * Quirk.
 */
#include "quirk_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrin_test::quirks {

namespace {

// The largest value stands for an open end, so Want can clamp it to the content's last byte like
// any other end that lies too far out.
constexpr unsigned long long kToTheEnd = ~0ULL;

// A line cut into its first word and the rest.
struct Words {
    std::string first;
    std::string rest;
};

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    // Blank text has no first character to keep; returning here keeps npos out of substr, which
    // would throw.
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Trimming first means that only blank text gives an empty first word. Spacing inside the rest
// survives, which header values and escaped text need: "  text  a  b " gives "text" and "a  b".
Words Split(const std::string& text) {
    const std::string t = Trim(text);
    const auto space = t.find_first_of(" \t");
    if (space == std::string::npos) {
        return {t, {}};
    }
    return {t.substr(0, space), Trim(t.substr(space))};
}

// Unlike Split, this drops all spacing, so it suits statements whose arguments are single words.
std::vector<std::string> Tokens(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// A number, with KiB, MiB or GiB after it.
double Number(const std::string& text) {
    // stod stops at the first character it cannot use and throws if there is no number at all.
    // What remains must be exactly a unit, written without a space: "1.5KiB" gives 1536.
    std::size_t used = 0;
    const double n = std::stod(text, &used);
    const std::string unit = text.substr(used);
    if (unit.empty()) {
        return n;
    }
    if (unit == "KiB") {
        return n * 1024;
    }
    if (unit == "MiB") {
        return n * 1024 * 1024;
    }
    if (unit == "GiB") {
        return n * 1024 * 1024 * 1024;
    }
    throw std::invalid_argument("unknown unit " + unit);
}

// Goes through double, so a fraction is cut off after the unit is applied and whole numbers are
// exact up to 2^53.
unsigned long long Count(const std::string& text) {
    return static_cast<unsigned long long>(Number(text));
}

// "= 3", "<= 10", "3" or "2-3".
std::vector<Check> Checks(const std::string& text) {
    const auto t = Tokens(text);
    // The operator must be a word of its own. "<=10" is one word, falls through to Number and is
    // refused there.
    if (t.size() == 2) {
        if (t[0] != "=" && t[0] != "<" && t[0] != "<=" && t[0] != ">" && t[0] != ">=") {
            throw std::invalid_argument("not a comparison: " + t[0]);
        }
        return {{t[0], Number(t[1])}};
    }
    if (t.size() != 1) {
        throw std::invalid_argument("not a check: " + text);
    }
    // Searching from the second character leaves a leading minus to the number. "2-3" becomes the
    // two checks >= 2 and <= 3.
    const auto dash = t[0].find('-', 1);
    if (dash != std::string::npos) {
        return {{">=", Number(t[0].substr(0, dash))}, {"<=", Number(t[0].substr(dash + 1))}};
    }
    return {{"=", Number(t[0])}};
}

// "0-99,200-,whole" as (first, last) pairs, ~0 for an open end.
std::vector<std::pair<unsigned long long, unsigned long long>> Ranges(const std::string& text) {
    std::vector<std::pair<unsigned long long, unsigned long long>> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        item = Trim(item);
        if (item == "whole") {
            out.emplace_back(0, kToTheEnd);
            continue;
        }
        const auto dash = item.find('-');
        // A suffix such as "-5" is refused because its start depends on the content's size,
        // unknown here; AskedRanges resolves that form before it calls this.
        if (dash == std::string::npos || dash == 0) {
            throw std::invalid_argument("not a range: " + item);
        }
        const unsigned long long first = Count(item.substr(0, dash));
        const std::string last = item.substr(dash + 1);
        // Ends are inclusive, and an empty one means open: "0-99,200-" gives (0, 99) and (200,
        // ~0).
        out.emplace_back(first, last.empty() ? kToTheEnd : Count(last));
    }
    return out;
}

// A record's Range value read as the bytes it asks of a content of `size`.
std::vector<std::pair<unsigned long long, unsigned long long>> AskedRanges(const std::string& value,
                                                                           unsigned long long size) {
    std::string v = value;
    // Lowercased so that "Bytes=" is read as well. A value in any other unit cannot be turned into
    // bytes, so such a record has to list its ranges on its expect line.
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v.rfind("bytes=", 0) != 0) {
        throw std::invalid_argument("the record's Range is not bytes=: give the expected ranges");
    }
    std::vector<std::pair<unsigned long long, unsigned long long>> out;
    std::istringstream in(v.substr(6));
    for (std::string item; std::getline(in, item, ',');) {
        item = Trim(item);
        if (!item.empty() && item[0] == '-') {
            // A suffix longer than the content means all of it: "-500" of 100 bytes gives (0, 99),
            // "-10" gives (90, 99). "-0" gives a first position equal to the size, which Want
            // skips.
            const unsigned long long n = std::min<unsigned long long>(Count(item.substr(1)), size);
            out.emplace_back(size - n, size - 1);
        } else {
            for (const auto& r : Ranges(item)) {
                out.push_back(r);
            }
        }
    }
    return out;
}

// The word at position `at` is the seed; at() throws when it is missing, and that is reported like
// any other parse error. Optional words follow it.
ContentVersion Version(const std::vector<std::string>& t, std::size_t at, unsigned long long size) {
    ContentVersion v;
    v.bytes = GeneratedBytes(size, Count(t.at(at)));
    for (std::size_t k = at + 1; k < t.size(); ++k) {
        // An etag with no word after it fails this condition and ends up refused as an unknown
        // word.
        if (t[k] == "etag" && k + 1 < t.size()) {
            v.etag = t[++k];
        } else if (t[k] == "last-modified") {
            // A date contains spaces, so it takes all the words that are left; last-modified
            // therefore has to come last, after any etag.
            for (++k; k < t.size(); ++k) {
                v.lastModified += (v.lastModified.empty() ? "" : " ") + t[k];
            }
        } else {
            throw std::invalid_argument("unknown word " + t[k]);
        }
    }
    return v;
}

// play WAY ...: the ways it plays.
void Play(const std::vector<std::string>& ways, Quirk& q) {
    const auto said = [&ways](const char* way) { return std::find(ways.begin(), ways.end(), way) != ways.end(); };
    for (const auto& way : ways) {
        if (way != "api" && way != "folder" && way != "sink" && way != "tool") {
            throw std::invalid_argument("play api|folder|sink|tool ...");
        }
    }
    // "api" stands for both folder and sink. All three flags are assigned, so a later play line
    // replaces an earlier one, and a play line without words turns everything off.
    q.playFolder = said("api") || said("folder");
    q.playSink = said("api") || said("sink");
    q.playTool = said("tool");
}

// Writes straight into the caller's Quirk, which must outlive it. A read that fails midway leaves
// that Quirk partly filled.
class Reader {
public:
    explicit Reader(Quirk& q) : q_(q) {}

    void Line(const std::string& raw) {
        // Taken from the raw line, because Split trims the indentation away.
        const bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
        const Words w = Split(raw);
        if (w.first.empty()) {
            return;
        }
        if (w.first[0] == '#') {
            // Comment lines ahead of the first statement are joined with spaces into the
            // description; later ones are dropped. Only the text after the first word is used, so
            // the # needs a space behind it.
            if (!seenStatement_) {
                q_.description += (q_.description.empty() ? "" : " ") + Trim(w.rest);
            }
            return;
        }
        seenStatement_ = true;
        if (indented) {
            Indented(w);
        } else {
            TopLevel(w);
        }
    }

    // Has to wait for the last line: a record may name a content declared below it, and a suffix
    // range can be resolved only once the content's size is known.
    void Finish() {
        for (auto& r : q_.records) {
            Expected& e = r.expect;
            if (e.outcome != "written") {
                continue;
            }
            // Testing the name first keeps the operator[] calls here and below from inserting an
            // empty content.
            if (q_.contents.count(e.content) == 0 || e.version >= q_.contents[e.content].size()) {
                throw std::invalid_argument("a record expects bytes of an unknown content: " + e.content);
            }
            if (e.ranges.empty()) {
                const std::string& bytes = q_.contents[e.content][e.version].bytes;
                std::string range;
                for (const auto& [name, value] : r.headers) {
                    // Three spellings of the name are recognised, and the last such header wins.
                    // Without one, the record is expected to hold the whole content.
                    range = name == "Range" || name == "range" || name == "RANGE" ? value : range;
                }
                e.ranges = range.empty() ? Ranges("whole") : AskedRanges(range, bytes.size());
            }
        }
    }

private:
    void TopLevel(const Words& w);
    void Indented(const Words& w);
    void AnswerStep(const Words& w);
    static void RecordLine(const Words& w, RecordCase& r);
    void RunExpectation(const std::string& text);
    void GeneratedRecords(const std::string& text);

    Quirk& q_;
    bool seenStatement_ = false;
    std::size_t generatedFrom_ = 0;  // the first record the indented lines apply to
    enum class Block : std::uint8_t { kNone, kAnswer, kRecord } block_ = Block::kNone;
};

void Reader::TopLevel(const Words& w) {
    const auto t = Tokens(w.rest);
    // Only answer, record and records open a block again, so an indented line after any other
    // statement is refused instead of joining an older block.
    block_ = Block::kNone;
    if (w.first == "content") {
        // content NAME SIZE SEED, with optional validators. This becomes version 0, and declaring
        // a name again throws away the versions it had.
        q_.contents[t.at(0)] = {Version(t, 2, Count(t.at(1)))};
    } else if (w.first == "change") {
        // change NAME after K SEED [etag TAG] [last-modified DATE]
        auto& versions = q_.contents.at(t.at(0));
        if (t.at(1) != "after") {
            throw std::invalid_argument("change NAME after K SEED ...");
        }
        // A change takes over the first version's size, so it names only a seed and validators.
        // The content line must come before it, since at() throws on an unknown name.
        ContentVersion v = Version(t, 3, versions.front().bytes.size());
        v.after = static_cast<std::size_t>(Count(t.at(2)));
        versions.push_back(v);
    } else if (w.first == "setting") {
        const Words s = Split(w.rest);
        q_.settings.emplace_back(s.first, s.rest);
    } else if (w.first == "play") {
        Play(t, q_);
    } else if (w.first == "answer") {
        Answer a;
        a.path = t.at(0);
        if (t.size() > 1) {
            const auto dash = t[1].find('-');
            a.from = static_cast<std::size_t>(Count(t[1].substr(0, dash)));
            // "3" gives from and to 3, "3-" runs on to SIZE_MAX, and "2-4" gives both ends. With
            // no such word the defaults of Answer stay in force.
            a.to = dash == std::string::npos ? a.from
                   : dash + 1 == t[1].size() ? SIZE_MAX
                                             : static_cast<std::size_t>(Count(t[1].substr(dash + 1)));
        }
        q_.answers.push_back(a);
        block_ = Block::kAnswer;
    } else if (w.first == "record") {
        RecordCase r;
        const Words u = Split(w.rest);
        r.url = u.first;
        // Taken before the push, so it is the index of the new record and indented lines reach
        // that record alone.
        generatedFrom_ = q_.records.size();
        if (!u.rest.empty()) {
            // Everything after the URL is kept as the Range value, unchecked, so a script can also
            // send a malformed one.
            r.headers.emplace_back("Range", u.rest);
        }
        q_.records.push_back(r);
        block_ = Block::kRecord;
    } else if (w.first == "records") {
        GeneratedRecords(w.rest);
    } else if (w.first == "expect") {
        RunExpectation(w.rest);
    } else {
        throw std::invalid_argument("unknown statement " + w.first);
    }
}

// records COUNT URL every STEP length LENGTH [from FIRST] of CONTENT: records
// asking bytes=FIRST+k*STEP-(that+LENGTH-1), each to be written; "{i}" in the
// URL becomes the record's index.
void Reader::GeneratedRecords(const std::string& text) {
    const auto t = Tokens(text);
    // Eight words is the shortest form, with "of" at index 6. A "from FIRST" moves it to index 8,
    // and the later test against t.size() refuses words after the content's name.
    if (t.size() < 8 || t[2] != "every" || t[4] != "length") {
        throw std::invalid_argument("records COUNT URL every STEP length LENGTH [from FIRST] of CONTENT");
    }
    const unsigned long long count = Count(t[0]);
    const unsigned long long step = Count(t[3]);
    const unsigned long long length = Count(t[5]);
    unsigned long long first = 0;
    std::size_t k = 6;
    if (t[k] == "from") {
        first = Count(t.at(k + 1));
        k += 2;
    }
    if (t.at(k) != "of" || k + 2 != t.size()) {
        throw std::invalid_argument("records ... of CONTENT");
    }
    for (unsigned long long i = 0; i < count; ++i) {
        RecordCase r;
        r.url = t[1];
        const auto at = r.url.find("{i}");
        if (at != std::string::npos) {
            // The index counts all the records of the script, not just this statement's, so two
            // records statements do not produce the same names. Only the first "{i}" is replaced.
            r.url.replace(at, 3, std::to_string(q_.records.size()));
        }
        // With FIRST 5, STEP 100 and LENGTH 10 the records ask bytes=5-14, 105-114, 205-214 and so
        // on. A STEP smaller than LENGTH makes them overlap.
        const unsigned long long a = first + i * step;
        r.headers.emplace_back("Range", "bytes=" + std::to_string(a) + "-" + std::to_string(a + length - 1));
        const std::string& content = t[k + 1];
        const auto version = content.find('@');
        // "C@1" names version 1 of C; without an @, substr takes the whole word and version 0 is
        // meant.
        r.expect.content = content.substr(0, version);
        r.expect.version =
            version == std::string::npos ? 0 : static_cast<std::size_t>(Count(content.substr(version + 1)));
        q_.records.push_back(r);
    }
    // Indented lines that follow apply to every record made here.
    generatedFrom_ = q_.records.size() - count;
    // After a count of 0 the block is open but holds no record, so indented lines apply to
    // nothing.
    block_ = Block::kRecord;
}

void Reader::RunExpectation(const std::string& text) {
    const Words w = Split(text);
    if (w.first == "exit") {
        q_.exitStatus = static_cast<int>(Count(w.rest));
    } else if (w.first == "requests") {
        // For requests and seconds the last line given counts, while the request, header, files
        // and path expectations below add up.
        q_.requests = Checks(w.rest);
    } else if (w.first == "seconds") {
        q_.seconds = Checks(w.rest);
    } else if (w.first == "request") {
        // request N HEADER: VALUE | request N no HEADER
        const Words n = Split(w.rest);
        RequestCheck c;
        c.number = static_cast<std::size_t>(Count(n.first));
        const Words h = Split(n.rest);
        // "request 2 no Range" fills in only the header's name and leaves c.value as constructed.
        if (h.first == "no") {
            c.header = h.rest;
        } else {
            const auto colon = n.rest.find(':');
            c.header = n.rest.substr(0, colon);
            // Cut from n.rest rather than from h, so that the text after the colon is kept with
            // its spaces. "2 Range: bytes=0-9" gives "range" and "bytes=0-9".
            c.value = Trim(n.rest.substr(colon + 1));
        }
        // HTTP header names ignore case, so they are stored in lower case; the value stays as
        // written.
        std::transform(c.header.begin(), c.header.end(), c.header.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        q_.requestHeaders.push_back(c);
    } else if (w.first == "header") {
        // header NAME: VALUE seen CHECK
        const auto seen = w.rest.rfind(" seen ");
        // Searching from the end lets the header's value contain " seen " itself. The 6 further
        // down is the length of that separator.
        std::string header = w.rest.substr(0, seen);
        const auto colon = header.find(':');
        std::transform(header.begin(), header.begin() + static_cast<long>(colon), header.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        // A span such as "2-3" yields two checks, and the header is stored once with each.
        for (const auto& c : Checks(w.rest.substr(seen + 6))) {
            q_.headersSeen.emplace_back(header, c);
        }
    } else if (w.first == "files") {
        // files N while PATH
        const auto t = Tokens(w.rest);
        if (t.size() != 3 || t[1] != "while") {
            throw std::invalid_argument("expect files N while PATH");
        }
        q_.early.push_back({static_cast<std::size_t>(Count(t[0])), t[2]});
    } else if (!w.first.empty() && w.first[0] == '/') {
        const Words what = Split(w.rest);
        if (what.first != "requests" && what.first != "sent" && what.first != "gap") {
            throw std::invalid_argument("expect PATH requests|sent|gap CHECK");
        }
        // As with headers, one line may add two entries: "/content requests 1-2" stores >= 1 and
        // <= 2 separately.
        for (const auto& c : Checks(what.rest)) {
            q_.paths.push_back({w.first, what.first, c});
        }
    } else {
        throw std::invalid_argument("unknown expectation " + w.first);
    }
}

void Reader::Indented(const Words& w) {
    if (block_ == Block::kAnswer) {
        AnswerStep(w);
    } else if (block_ == Block::kRecord) {
        // After a record statement this loop reaches one record, after a records statement all
        // those it made.
        for (std::size_t i = generatedFrom_; i < q_.records.size(); ++i) {
            RecordLine(w, q_.records[i]);
        }
    } else {
        throw std::invalid_argument("an indented line outside an answer or a record");
    }
}

void Reader::AnswerStep(const Words& w) {
    using K = Step::Kind;
    static const std::map<std::string, K> kKinds = {
        {"range", K::kRange},   {"status", K::kStatus}, {"header", K::kHeader},
        {"remove", K::kRemove}, {"line", K::kLine},     {"text", K::kText},
        {"bytes", K::kBytes},   {"cut", K::kCut},       {"fix-length", K::kFixLength},
        {"pause", K::kPause},   {"drip", K::kDrip},     {"repeat", K::kRepeat},
        {"reset", K::kReset},   {"close", K::kClose},
    };
    const auto kind = kKinds.find(w.first);
    if (kind == kKinds.end()) {
        throw std::invalid_argument("unknown step " + w.first);
    }
    Step s;
    s.kind = kind->second;
    const auto t = Tokens(w.rest);
    switch (s.kind) {
        case K::kRange:
            s.content = t.at(0);
            s.ignoreIfRange = t.back() == "ignoring-if-range";
            // The flag word is recognised only in last place, and it raises the number of words
            // needed before t[1] is read as a mode; otherwise the flag itself would be taken for
            // one. "C limit 100 ignoring-if-range" sets both the limit and the flag.
            if (t.size() > (s.ignoreIfRange ? 2U : 1U)) {
                s.whole = t[1] == "whole";
                s.limit = t[1] == "limit" ? Count(t.at(2)) : 0;
                s.text = t[1] == "as" ? t.at(2) : std::string();
            }
            break;
        case K::kBytes:
            s.content = t.at(0);
            // The list must be one word, without spaces; left out, it means the whole content.
            s.ranges = Ranges(t.size() > 1 ? t[1] : "whole");
            break;
        case K::kCut:
            s.percent = !w.rest.empty() && w.rest.back() == '%';
            // "50%" gives n = 50 with percent set, "1KiB" gives n = 1024 without it.
            s.n = Count(s.percent ? w.rest.substr(0, w.rest.size() - 1) : w.rest);
            break;
        case K::kPause: s.n = Count(w.rest); break;
        case K::kDrip:
            if (t.size() != 3 || t[1] != "every") {
                throw std::invalid_argument("drip BYTES every MS");
            }
            s.n = Count(t[0]);
            s.m = Count(t[2]);
            break;
        case K::kRepeat: {
            const Words r = Split(w.rest);
            s.forever = r.first == "forever";
            s.n = s.forever ? 0 : Count(r.first);
            // Split has already trimmed this text, so blanks at either end survive only when
            // written as \s.
            s.text = Unescape(r.rest);
            break;
        }
        case K::kRemove: s.text = w.rest; break;
        // Takes the remaining kinds, among them reset and close, whose text is simply empty when
        // nothing follows the word. Unlike remove, these have their escapes resolved.
        default: s.text = Unescape(w.rest); break;
    }
    // Indented calls this only while block_ is kAnswer, which TopLevel sets after pushing an
    // answer, so back() has an element.
    q_.answers.back().steps.push_back(s);
}

void Reader::RecordLine(const Words& w, RecordCase& r) {
    Expected& e = r.expect;
    if (w.first == "header") {
        const auto colon = w.rest.find(':');
        if (colon == std::string::npos) {
            throw std::invalid_argument("header NAME: VALUE");
        }
        // Added behind a Range given on the record line itself; if this is a Range too, it is the
        // one Finish reads.
        r.headers.emplace_back(w.rest.substr(0, colon), Trim(w.rest.substr(colon + 1)));
    } else if (w.first == "source") {
        r.source = w.rest;
    } else if (w.first == "boid") {
        r.boid = w.rest;
    } else if (w.first == "type") {
        r.type = w.rest;
    } else if (w.first == "element") {
        // Assigned each time, so "element 3" after "element none" gives the record an element
        // again.
        r.noElement = w.rest == "none";
        if (!r.noElement) {
            r.element = Count(w.rest);
        }
    } else if (w.first == "expect") {
        // expect OUTCOME [CONTENT[@VERSION] [RANGES]]
        const auto t = Tokens(w.rest);
        e.outcome = t.at(0);
        if (t.size() > 1) {
            const auto at = t[1].find('@');
            e.content = t[1].substr(0, at);
            // Versions count from 0, so the first change line of a content makes @1. Whether that
            // version exists is checked in Finish, and only for records expected to be written.
            e.version = at == std::string::npos ? 0 : static_cast<std::size_t>(Count(t[1].substr(at + 1)));
        }
        if (t.size() > 2) {
            e.ranges = Ranges(t[2]);
        }
    } else if (w.first == "reason") {
        e.reason = w.rest;
    } else if (w.first == "tool-reason") {
        e.toolReason = w.rest;
    } else if (w.first == "requests") {
        e.requests = Checks(w.rest);
    } else if (w.first == "validator") {
        e.validator = w.rest;
    } else {
        throw std::invalid_argument("unknown record line " + w.first);
    }
}

}  // namespace

bool Check::Holds(double x) const {
    if (op == "<") {
        return x < value;
    }
    if (op == "<=") {
        return x <= value;
    }
    if (op == ">") {
        return x > value;
    }
    if (op == ">=") {
        return x >= value;
    }
    // Checks lets no other operator through than "=", so whatever is left is an exact comparison;
    // whole counts up to 2^53 compare without rounding.
    return x == value;
}

std::string Quirk::Want(const Expected& e) const {
    // Throws on an unknown content or version; after a successful ReadQuirk, a record expected to
    // be written has passed that check.
    const std::string& bytes = contents.at(e.content).at(e.version).bytes;
    std::string want;
    for (const auto& [first, last] : e.ranges) {
        // A range that starts beyond the content adds nothing, and one that ends beyond it is cut:
        // of 100 bytes, (90, ~0) gives the last 10. The ranges are joined in the order listed,
        // overlaps repeated.
        if (first < bytes.size()) {
            const unsigned long long end = std::min<unsigned long long>(last, bytes.size() - 1);
            want += bytes.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first + 1));
        }
    }
    return want;
}

// Lists what the record would hold if it were served from each version of each content, ignoring
// the content it names. Ranges from its expect line are used as they are; otherwise they are
// worked out anew per version, since a suffix depends on the size.
std::vector<std::string> Quirk::Acceptable(const RecordCase& r) const {
    std::string range;
    for (const auto& [name, value] : r.headers) {
        range = name == "Range" || name == "range" || name == "RANGE" ? value : range;
    }
    std::vector<std::string> out;
    for (const auto& [name, versions] : contents) {
        for (std::size_t v = 0; v < versions.size(); ++v) {
            Expected e = r.expect;
            e.content = name;
            e.version = v;
            try {
                if (e.ranges.empty()) {
                    e.ranges = range.empty() ? Ranges("whole") : AskedRanges(range, versions[v].bytes.size());
                }
            } catch (const std::exception&) {
                // One Range value that cannot be read empties the whole list, so the caller gets
                // either an entry for every version or none.
                return {};
            }
            out.push_back(Want(e));
        }
    }
    return out;
}

double Quirk::TimeBound() const {
    // Starts at 60 and can only shrink: "<= 10" gives 10, "<= 90" stays at 60, and "2-5" gives 5
    // through its upper half. Checks with = or a lower bound do not count.
    double bound = 60;
    for (const auto& c : seconds) {
        if (c.op == "<" || c.op == "<=") {
            bound = std::min(bound, c.value);
        }
    }
    return bound;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 's': out += ' '; break;
            case 'x':
                // i stands on the x, so both digits must lie at i + 1 and i + 2. "\x41" gives 'A',
                // and the loop's own increment then moves past the second digit.
                if (i + 2 >= text.size()) {
                    throw std::invalid_argument("\\x needs two hex digits");
                }
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            // Any other character stands for itself, which is how a doubled backslash becomes a
            // single one.
            default: out += c; break;
        }
    }
    return out;
}

bool ReadQuirk(const std::string& path, Quirk& quirk, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    // Starts from an empty Quirk, so one that is used again carries nothing over.
    quirk = Quirk();
    const auto slash = path.find_last_of('/');
    quirk.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Only the last extension goes: "dir/a.b.txt" is named "a.b", and a name without a dot stays
    // whole.
    quirk.name = quirk.name.substr(0, quirk.name.rfind('.'));
    Reader reader(quirk);
    std::size_t number = 0;
    try {
        for (std::string line; std::getline(in, line);) {
            ++number;
            reader.Line(line);
        }
        reader.Finish();
    } catch (const std::exception& e) {
        // An error thrown by Finish carries the number of the last line, since it is found only
        // after all of them are read.
        error = path + ":" + std::to_string(number) + ": " + e.what();
        return false;
    }
    return true;
}

// Reads the play flags alone and passes over the other lines unparsed, so errors in them do not
// make it fail; the remaining fields keep their defaults.
bool ReadPlayWays(const std::string& path, Quirk& quirk) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    quirk = Quirk();
    try {
        for (std::string line; std::getline(in, line);) {
            const Words w = Split(line);
            // A first word of "play" means the line is not empty, so line[0] exists. Indented
            // lines are left out, as play is a statement only at the top level.
            if (w.first == "play" && line[0] != ' ' && line[0] != '\t') {
                Play(Tokens(w.rest), quirk);
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace tavrin_test::quirks
