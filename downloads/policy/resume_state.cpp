/*
 * Turns the state file's text into entries and back, and judges what a folder holds against an
 * entry. Reading checks the size, the first line and the last line end, then goes line by line:
 * SplitFields cuts a line, Unescape and the digit readers turn its fields into values, and further
 * checks bound those values. One bad line refuses the whole text and leaves no entries. Writing
 * puts out the same fields in the same order, so the two sides must change together. Nothing here
 * touches the disk or keeps state between calls.
 */
#include "resume_state.h"

#include <limits>
#include <unordered_set>

#include "text/ascii.h"
#include "text/words.h"

namespace tavrin::downloads::detail {

namespace {

constexpr std::string_view kHeader = "tavrin-downloads-state 1";
// Must match what WriteResumeState puts on a line, the kind included.
constexpr std::size_t kFields = 9;
// The longest validator taken (an ETag or a date is far shorter).
constexpr std::size_t kMaxValue = 1024;
// ReadEntry's message spells this number out, so the two change together.
constexpr std::size_t kIdentityDigits = 16;

// Writes the separating space itself, so a caller puts none before it. An empty value becomes "-",
// and a value that is just "-" becomes "%2D", which Unescape can tell from an empty one.
void Field(std::string& out, const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    out += ' ';
    if (value.empty()) {
        out += '-';
        return;
    }
    if (value == "-") {
        out += "%2D";
        return;
    }
    for (const char ch : value) {
        // Unsigned first: where char is signed, byte 0xC3 would be negative and the shift would
        // index outside kHex. As it is, 0xC3 gives "%C3" and a space "%20", so no value can hold a
        // separator or a line end.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

// One field's bytes; false for a "%" not followed by two hex digits.
bool Unescape(std::string_view field, std::string& value) {
    value.clear();
    if (field == "-") {
        return true;
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            value += field[i];
            continue;
        }
        // Both digits must lie inside the field: "%2D" passes with 2 < 3, while "%2" gives -1
        // twice and is refused. `value` then still holds the bytes before the fault.
        const int hi = i + 2 < field.size() ? HexDigitValue(field[i + 1]) : -1;
        const int lo = i + 2 < field.size() ? HexDigitValue(field[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            return false;
        }
        value += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// 1 to 19 digits, at most `most`.
bool Digits(std::string_view text, unsigned long long most, unsigned long long& n) {
    // Nineteen digits stay below 2^64 (9999999999999999999 against 18446744073709551616), so the
    // sum cannot wrap before it is compared with `most`.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned long long>(c - '0');
    }
    return n <= most;
}

// A value that may be sent in a header and shown: no control character.
bool PlainValue(const std::string& v) {
    if (v.size() > kMaxValue) {
        return false;
    }
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// A name the run could have made: one folder entry, neither hidden nor a
// path, no NUL.
bool PlainName(const std::string& name) {
    // The leading dot rules out "." and ".." too. The length counts bytes, not characters.
    return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool ReadTime(std::string_view text, long long& seconds, long& nanoseconds) {
    const auto dot = text.find('.');
    unsigned long long s = 0;
    unsigned long long ns = 0;
    // The fraction must have exactly nine digits, since it is read as a plain count of
    // nanoseconds: "5.000000042" is 5 s and 42 ns, while "5.42" is refused rather than taken for
    // 42 ns.
    if (dot == std::string_view::npos || text.size() - dot - 1 != 9 ||
        !Digits(text.substr(0, dot), static_cast<unsigned long long>(std::numeric_limits<long long>::max()), s) ||
        !Digits(text.substr(dot + 1), 999999999ULL, ns)) {
        return false;
    }
    seconds = static_cast<long long>(s);
    nanoseconds = static_cast<long>(ns);
    return true;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // With <= a line ending in a space yields a last, empty field, and an empty line yields one
    // field, so ReadEntry's count includes them.
    while (at <= line.size()) {
        const auto space = line.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// One entry's line; false with what is wrong with it.
bool ReadEntry(std::string_view line, StateEntry& e, std::string& wrong) {
    const auto f = SplitFields(line);
    if (f.size() != kFields) {
        wrong = "it has " + std::to_string(f.size()) + " fields, not " + std::to_string(kFields);
        return false;
    }
    if (f[0] != "file" && f[0] != "part") {
        wrong = "its kind is neither file nor part";
        return false;
    }
    e.kind = f[0] == "file" ? StateKind::kFile : StateKind::kPart;
    std::string identity;
    std::string contentLength;
    if (!Unescape(f[1], e.name) || !Unescape(f[2], identity) || !Unescape(f[5], e.facts.etag) ||
        !Unescape(f[6], e.facts.lastModified) || !Unescape(f[7], contentLength) || !Unescape(f[8], e.ifRange)) {
        wrong = "a field holds a % not followed by two hex digits";
        return false;
    }
    if (!PlainName(e.name)) {
        wrong = "its name \"" + Printable(e.name, 80) + "\" is no file of the folder";
        return false;
    }
    if (identity.size() != kIdentityDigits || identity.find_first_not_of("0123456789abcdef") != std::string::npos) {
        wrong = "its identity is not 16 hex digits";
        return false;
    }
    e.identity = identity;
    // The signed maximum, though the fields are unsigned, so that a length read here also fits a
    // signed offset.
    constexpr auto kMaxOffset = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    unsigned long long n = 0;
    if (!Digits(f[3], kMaxOffset, e.length) || !ReadTime(f[4], e.seconds, e.nanoseconds)) {
        wrong = "its length or time is no number this library writes";
        return false;
    }
    // An empty field leaves facts.length unset, meaning unknown; "0" sets it to a known length of
    // zero.
    if (!contentLength.empty()) {
        if (!Digits(contentLength, kMaxOffset, n)) {
            wrong = "its content length is no number this library writes";
            return false;
        }
        e.facts.length = n;
    }
    if (!PlainValue(e.facts.etag) || !PlainValue(e.facts.lastModified) || !PlainValue(e.ifRange)) {
        wrong = "a validator holds a control character or is too long";
        return false;
    }
    // If-Range is sent: only the strong ETag or the date it was given.
    if (!e.ifRange.empty() && !(e.ifRange == e.facts.etag && !e.facts.Weak()) && e.ifRange != e.facts.lastModified) {
        wrong = "its If-Range validator is neither its strong ETag nor its Last-Modified";
        return false;
    }
    return true;
}

bool SameTime(const StateEntry& e, const FoundFile& f) {
    return e.seconds == f.seconds && e.nanoseconds == f.nanoseconds;
}

}  // namespace

bool ReadResumeState(std::string_view text, std::vector<StateEntry>& entries, std::string& why) {
    entries.clear();
    if (text.size() > kMaxStateBytes) {
        why = "it is longer than " + std::to_string(kMaxStateBytes >> 20) + " MiB";
        return false;
    }
    // The line end is part of the comparison, so a first line that goes on, such as one ending in
    // "10", does not pass. A text that passes is not empty, which back() below needs.
    if (text.substr(0, kHeader.size() + 1) != std::string(kHeader) + "\n") {
        why = "it does not begin with \"" + std::string(kHeader) + "\": it is no state file of this library";
        return false;
    }
    // This also makes each find in the loop below succeed, so `end` is never npos.
    if (text.back() != '\n') {
        why = "its last line does not end: it was cut short";
        return false;
    }
    std::unordered_set<std::string> names;
    std::size_t number = 1;
    for (std::size_t at = kHeader.size() + 1; at < text.size();) {
        ++number;
        const std::size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        StateEntry e;
        std::string wrong;
        if (line.size() > kMaxStateLine) {
            wrong = "it is longer than " + std::to_string(kMaxStateLine) + " bytes";
        } else if (ReadEntry(line, e, wrong) && !names.insert(e.name).second) {
            wrong = "a second entry for \"" + Printable(e.name, 80) + "\"";
        }
        if (!wrong.empty()) {
            entries.clear();
            why = "line " + std::to_string(number) + ": " + wrong;
            return false;
        }
        entries.push_back(std::move(e));
    }
    return true;
}

std::string WriteResumeState(const std::vector<StateEntry>& entries) {
    std::string out(kHeader);
    out += '\n';
    for (const StateEntry& e : entries) {
        out += e.kind == StateKind::kFile ? "file" : "part";
        Field(out, e.name);
        Field(out, e.identity);
        out += ' ' + std::to_string(e.length);
        std::string ns = std::to_string(e.nanoseconds);
        // Pads to the nine digits ReadTime asks for: 42 becomes seven zeros and "42". The min
        // keeps the unsigned subtraction from wrapping for a longer number.
        out += ' ' + std::to_string(e.seconds) + '.' + std::string(9 - std::min<std::size_t>(9, ns.size()), '0') + ns;
        Field(out, e.facts.etag);
        Field(out, e.facts.lastModified);
        Field(out, e.facts.length ? std::to_string(*e.facts.length) : std::string());
        Field(out, e.ifRange);
        out += '\n';
    }
    return out;
}

// A file is called edited only when the entry is of a complete file of this very record. For an
// entry of 500 bytes, a file of 510 gives kEdited even without a validator; 500 bytes with the
// same time give kProbe with one and kFetch without.
EarlierFile JudgeEarlierFile(const StateEntry* entry, const std::string& identity, const FoundFile& file) {
    if (!file.exists || entry == nullptr || entry->kind != StateKind::kFile || entry->identity != identity) {
        return EarlierFile::kFetch;
    }
    if (!file.regular || file.size != entry->length || !SameTime(*entry, file)) {
        return EarlierFile::kEdited;
    }
    // Complete, as the run left it; whether it is still its resource's
    // current version can be asked only of a validator.
    return entry->ifRange.empty() ? EarlierFile::kFetch : EarlierFile::kProbe;
}

// A part without an If-Range value is no use, as its rest could not be asked for on condition that
// the resource is unchanged. With a second link, writing to the file would change what another
// name holds.
bool PartFits(const StateEntry& entry, const std::string& identity, const FoundFile& file) {
    return entry.kind == StateKind::kPart && entry.identity == identity && !entry.ifRange.empty() && entry.length > 0 &&
           file.exists && file.regular && file.links == 1 && file.size == entry.length && SameTime(entry, file);
}

}  // namespace tavrin::downloads::detail
