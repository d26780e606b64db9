// ReadRangeAnswerHeader: a RangeAnswer, or a RangeAnswerHead, read from the
// lines of a response head.
#include <TavrinURLServices.h>

#include <type_traits>

#include "batch/record_range.h"
#include "frame/diagnostic.h"
#include "frame/instantiate.h"
#include "frame/numbers.h"
#include "platform/text.h"

namespace {

using namespace tavrin::detail;
using tavrin::Reason;

// What a folded line continues (RangeAnswer::continuedField).
constexpr int kNoHeader = 0;
constexpr int kOtherHeader = 1;
constexpr int kContentType = 2;
constexpr int kContentRange = 3;
constexpr int kContentEncoding = 4;
constexpr int kETag = 5;
constexpr int kLastModified = 6;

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

// Stores value into field, read once: true, or false for a second, other value.
template <class T>
bool StoreOnce(T& field, View<typename Text<T>::Char> value) {
    if (!Text<T>::ViewOf(field).empty()) {
        return Text<T>::ViewOf(field) == value;
    }
    Text<T>::Assign(field, value);
    return true;
}

// Appends one more element to a list value, after ", ".
template <class T>
void AppendListElement(T& field, View<typename Text<T>::Char> value) {
    if (Text<T>::ViewOf(field).empty()) {
        Text<T>::Assign(field, value);
    } else {
        Text<T>::AppendWithSeparator(field, ',', View<typename Text<T>::Char>());
        Text<T>::AppendWithSeparator(field, ' ', value);
    }
}

// What reading one line found: the result, and for a refusal its reason and
// where in the line.
struct LineRead {
    long result = tavrin::kOk;
    Reason reason = Reason::kNone;
    std::size_t position = tavrin::kNoIndex;
};

// The text of a folded line appended to the header it continues.
template <class T, class Record>
void ContinueField(Record& answer, View<typename Text<T>::Char> more) {
    switch (answer.continuedField) {
        case kContentType: Text<T>::AppendWithSeparator(answer.contentType, ' ', more); break;
        case kContentRange: Text<T>::AppendWithSeparator(answer.contentRange, ' ', more); break;
        default:
            if constexpr (!std::is_same_v<Record, typename TavrinURLServices<T>::RangeAnswer>) {
                switch (answer.continuedField) {
                    case kContentEncoding: Text<T>::AppendWithSeparator(answer.contentEncoding, ' ', more); break;
                    case kETag: Text<T>::AppendWithSeparator(answer.etag, ' ', more); break;
                    case kLastModified: Text<T>::AppendWithSeparator(answer.lastModified, ' ', more); break;
                    default: break;
                }
            }
            break;
    }
}

// The headers only a RangeAnswerHead keeps: their field, or kOtherHeader.
template <class T, class Record>
int StoreHeadField(Record& answer, View<typename Text<T>::Char> name, View<typename Text<T>::Char> value,
                   bool& stored) {
    stored = true;
    if constexpr (!std::is_same_v<Record, typename TavrinURLServices<T>::RangeAnswer>) {
        if (EqualsAsciiAnyCase(name, "content-encoding")) {
            if (!value.empty()) {
                AppendListElement(answer.contentEncoding, value);  // several lines are one list
            }
            return kContentEncoding;
        }
        if (EqualsAsciiAnyCase(name, "etag")) {
            stored = StoreOnce(answer.etag, value);
            return kETag;
        }
        if (EqualsAsciiAnyCase(name, "last-modified")) {
            stored = StoreOnce(answer.lastModified, value);
            return kLastModified;
        }
    }
    return kOtherHeader;
}

template <class T, class Record>
LineRead ReadLine(const T& line, Record& answer) {
    using Char = typename Text<T>::Char;
    const View<Char> whole = Text<T>::ViewOf(line);
    View<Char> v = whole;
    if (!v.empty() && v.back() == Char('\n')) {
        v.remove_suffix(1);
    }
    if (!v.empty() && v.back() == Char('\r')) {
        v.remove_suffix(1);
    }
    if (v.empty()) {
        return {tavrin::kFalse};
    }
    if (v.size() >= 5 && EqualsAscii(v.substr(0, 5), "HTTP/")) {
        const int status = ReadStatusLine(v);
        if (status < 0) {
            return {tavrin::kInvalidArg, Reason::kNotAHeadLine, 0};
        }
        answer = Record();
        answer.status = status;
        return {};
    }
    if (IsBlankUnit(v.front())) {
        const View<Char> more = TrimBlankUnits(v);
        if (answer.continuedField == kNoHeader) {
            return {tavrin::kInvalidArg, Reason::kNotAHeadLine, 0};
        }
        if (!more.empty()) {
            ContinueField<T>(answer, more);
        }
        return {};
    }
    const std::size_t colon = v.find(Char(':'));
    if (colon == View<Char>::npos || !IsFieldName(v.substr(0, colon))) {
        return {tavrin::kInvalidArg, Reason::kNotAHeadLine, 0};
    }
    const View<Char> name = v.substr(0, colon);
    const View<Char> value = TrimBlankUnits(v.substr(colon + 1));
    const auto at = static_cast<std::size_t>(value.data() - whole.data());
    bool stored = true;
    int field = kOtherHeader;
    if (EqualsAsciiAnyCase(name, "content-type")) {
        stored = StoreOnce(answer.contentType, value);
        field = kContentType;
    } else if (EqualsAsciiAnyCase(name, "content-range")) {
        stored = StoreOnce(answer.contentRange, value);
        field = kContentRange;
    } else if (EqualsAsciiAnyCase(name, "content-length")) {
        const auto length = ParseDigits(value);
        if (!length) {
            return {tavrin::kFail, Reason::kBadContentLength, at};
        }
        if (answer.contentLength && *answer.contentLength != *length) {
            return {tavrin::kFail, Reason::kHeadConflict, at};
        }
        answer.contentLength = length;
    } else {
        field = StoreHeadField<T>(answer, name, value, stored);
    }
    if (!stored) {
        return {tavrin::kFail, Reason::kHeadConflict, at};
    }
    answer.continuedField = field;
    return {};
}

}  // namespace

template <class T>
long TavrinURLServices<T>::ReadRangeAnswerHeader(const T& line, RangeAnswer& answer) {
    return ReadLine(line, answer).result;
}

template <class T>
long TavrinURLServices<T>::ReadRangeAnswerHeader(const T& line, RangeAnswerHead& answer) {
    return ReadLine(line, answer).result;
}

template <class T>
long TavrinURLServices<T>::ReadRangeAnswerHeader(const T& line, RangeAnswerHead& answer,
                                                 tavrin::Diagnostic& diagnostic) {
    const LineRead read = ReadLine(line, answer);
    return Diagnose(diagnostic, read.result, read.reason, tavrin::kNoIndex, read.position);
}

#define TAVRIN_ANSWER_HEAD_MEMBERS(T)                                                                                 \
    template long TavrinURLServices<T>::ReadRangeAnswerHeader(const T&, typename TavrinURLServices<T>::RangeAnswer&); \
    template long TavrinURLServices<T>::ReadRangeAnswerHeader(const T&,                                               \
                                                              typename TavrinURLServices<T>::RangeAnswerHead&);       \
    template long TavrinURLServices<T>::ReadRangeAnswerHeader(                                                        \
        const T&, typename TavrinURLServices<T>::RangeAnswerHead&, tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_ANSWER_HEAD_MEMBERS)
