// ReadRangeAnswerHeader: a RangeAnswer read from the lines of a response head.
#include <TavrinURLServices.h>

#include "batch/record_range.h"
#include "frame/instantiate.h"
#include "frame/numbers.h"
#include "platform/text.h"

namespace {

using namespace tavrin::detail;

// What a folded line continues (RangeAnswer::continuedField).
constexpr int kNoHeader = 0;
// A field whose value is not collected as text, Content-Length included; its folded lines are
// accepted and dropped.
constexpr int kOtherHeader = 1;
constexpr int kContentType = 2;
constexpr int kContentRange = 3;

// Compares with the ASCII digits only, so digits of other scripts do not count.
template <class Char>
bool IsDigitUnit(Char c) noexcept {
    return c >= Char('0') && c <= Char('9');
}

// The status code of "HTTP/" version SP three digits [ SP reason ]; -1 when
// the line is not a status line.
template <class Char>
int ReadStatusLine(View<Char> line) noexcept {
    const std::size_t space = line.find(Char(' '));
    // The caller has already matched "HTTP/", so a space at index 5 means that the version is
    // empty.
    if (space == View<Char>::npos || space == 5) {
        return -1;
    }
    const View<Char> rest = line.substr(space + 1);
    // The code must end after three digits: "206" and "206 Partial" pass, "2060" does not.
    if (rest.size() < 3 || !IsDigitUnit(rest[0]) || !IsDigitUnit(rest[1]) || !IsDigitUnit(rest[2]) ||
        (rest.size() > 3 && !IsBlankUnit(rest[3]))) {
        return -1;
    }
    return (rest[0] - Char('0')) * 100 + (rest[1] - Char('0')) * 10 + (rest[2] - Char('0'));
}

// A field name: one or more visible ASCII units, none of them a blank.
template <class Char>
bool IsFieldName(View<Char> name) noexcept {
    if (name.empty()) {
        return false;
    }
    for (const Char c : name) {
        // With a signed char, bytes outside ASCII are negative and fail the first test; otherwise
        // they fail the second. A blank before the colon fails too.
        if (c <= Char(' ') || c >= Char(0x7F)) {
            return false;
        }
    }
    return true;
}

// Stores value into field, read once: S_OK, or E_FAIL for a second, other value.
template <class T>
long StoreOnce(T& field, View<typename Text<T>::Char> value) {
    // An empty stored value counts as not yet read, so a later line can still fill it. The
    // comparison is exact, including case.
    if (!Text<T>::ViewOf(field).empty()) {
        return Text<T>::ViewOf(field) == value ? tavrin::kOk : tavrin::kFail;
    }
    Text<T>::Assign(field, value);
    return tavrin::kOk;
}

}  // namespace

// Called once per line, in order, with the same answer, which carries the state between calls. An
// empty line returns kFalse and changes nothing.
template <class T>
long TavrinURLServices<T>::ReadRangeAnswerHeader(const T& line, RangeAnswer& answer) {
    using Char = typename Text<T>::Char;
    View<Char> v = Text<T>::ViewOf(line);
    if (!v.empty() && v.back() == Char('\n')) {
        v.remove_suffix(1);
    }
    if (!v.empty() && v.back() == Char('\r')) {
        v.remove_suffix(1);
    }
    if (v.empty()) {
        return tavrin::kFalse;
    }
    if (v.size() >= 5 && EqualsAscii(v.substr(0, 5), "HTTP/")) {
        const int status = ReadStatusLine(v);
        if (status < 0) {
            return tavrin::kInvalidArg;
        }
        // A valid status line starts a new head, so fields of an earlier one, such as an interim
        // answer, do not mix with it. A bad status line leaves the answer as it was.
        answer = RangeAnswer();
        answer.status = status;
        return tavrin::kOk;
    }
    // Tested before the colon search, since a folded line may itself hold a colon. It needs a
    // field before it to continue.
    if (IsBlankUnit(v.front())) {
        const View<Char> more = TrimBlankUnits(v);
        if (answer.continuedField == kNoHeader) {
            return tavrin::kInvalidArg;
        }
        if (more.empty()) {
            return tavrin::kOk;
        }
        switch (answer.continuedField) {
            // The pieces are joined by one space: "multipart/byteranges;" and a folded
            // "boundary=abc" become "multipart/byteranges; boundary=abc".
            case kContentType: Text<T>::AppendWithSeparator(answer.contentType, ' ', more); break;
            case kContentRange: Text<T>::AppendWithSeparator(answer.contentRange, ' ', more); break;
            default: break;
        }
        return tavrin::kOk;
    }
    // The first colon ends the name, so the value may contain more of them.
    const std::size_t colon = v.find(Char(':'));
    if (colon == View<Char>::npos || !IsFieldName(v.substr(0, colon))) {
        return tavrin::kInvalidArg;
    }
    const View<Char> name = v.substr(0, colon);
    const View<Char> value = TrimBlankUnits(v.substr(colon + 1));
    long result = tavrin::kOk;
    int field = kOtherHeader;
    if (EqualsAsciiAnyCase(name, "content-type")) {
        result = StoreOnce(answer.contentType, value);
        field = kContentType;
    } else if (EqualsAsciiAnyCase(name, "content-range")) {
        result = StoreOnce(answer.contentRange, value);
        field = kContentRange;
    } else if (EqualsAsciiAnyCase(name, "content-length")) {
        const auto length = ParseDigits(value);
        // Repeated lengths are compared as numbers, not as text.
        if (!length || (answer.contentLength && *answer.contentLength != *length)) {
            return tavrin::kFail;
        }
        answer.contentLength = length;
    }
    if (result == tavrin::kOk) {
        // Kept for the next call, which may bring a folded line.
        answer.continuedField = field;
    }
    return result;
}

// The member is defined in this source file, so it must be instantiated here for other sources to
// link to it.
#define TAVRIN_ANSWER_HEAD_MEMBERS(T) \
    template long TavrinURLServices<T>::ReadRangeAnswerHeader(const T&, typename TavrinURLServices<T>::RangeAnswer&);
TAVRIN_FOR_EACH_STRING(TAVRIN_ANSWER_HEAD_MEMBERS)
