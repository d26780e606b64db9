// The names and meanings of result codes, and the words of each reason.
#include <TavrinURLServices.h>

namespace tavrin {

// Turns result codes and Reason values into fixed English text for logs and messages. The three
// functions are independent lookups that keep no state and cannot throw. Each returns a string
// literal, which the caller must not free and may keep for the life of the program, and each
// answers an unlisted value with a fallback text, never null.
const char* ResultCodeName(long result) noexcept {
    switch (result) {
        case kOk: return "S_OK";
        case kFalse: return "S_FALSE";
        case kInvalidArg: return "E_INVALIDARG";
        case kFail: return "E_FAIL";
        default: return "unknown";
    }
}

// A code covers several causes, so each text lists alternatives; the Reason in the Diagnostic
// tells which one applied. An empty URL list, for instance, gives kInvalidArg here and kEmptyList
// in ReasonText.
const char* ResultCodeMeaning(long result) noexcept {
    switch (result) {
        case kOk: return "the operation did all it was asked";
        // A success code despite its name: callers that treat every result other than kOk as a
        // failure would discard usable output.
        case kFalse:
            return "the operation succeeded with less than asked: no record was merged, or an object was "
                   "not found in the answer";
        case kInvalidArg:
            return "an argument was refused: an empty list, a URL or record that cannot be used, or "
                   "an answer that is not a JSON object";
        case kFail:
            return "the input is malformed: a URL without its landmarks, an answer without its records "
                   "or cut short, or a body that cannot be split";
        default: return "not a result code of this library";
    }
}

const char* ReasonText(Reason reason) noexcept {
    // There is no default label, so compilers that check enum switches can report an enumerator
    // added without its text.
    switch (reason) {
        case Reason::kNone: return "nothing was refused";
        case Reason::kEmptyList: return "the list of inputs is empty";
        case Reason::kListSizesDiffer: return "the correlation IDs are not one per access URL";
        case Reason::kNoServer: return "every access URL is empty: there is no server to send the request to";
        case Reason::kNoScheme: return "the URL lacks \"://\"";
        case Reason::kNoHostEnd: return "the URL has no \"-\" after \"://\" to end the host prefix";
        case Reason::kNoMarker: return "the URL lacks \"api/v1/rep?\"";
        // Differs from kNoHostEnd in that a "-" does follow "://", but only after the marker has
        // begun, for example inside the query.
        case Reason::kMarkerInHost: return "\"api/v1/rep?\" begins before the \"-\" that ends the host prefix";
        case Reason::kMissingField: return "the URL's query lacks one of s, id, v and type";
        case Reason::kBadElement: return "an \"e\" value is not an unsigned number";
        // Stricter than kBadElement: in frame/numbers.h, "007" passes ParseDigits but fails
        // IsJSONInteger, because JSON allows no leading zeros.
        case Reason::kBadRequestElement: return "an \"e\" value is not a JSON integer";
        case Reason::kEmptyKeyValue: return "an access key needs a source, boid, version and type that are not empty";
        case Reason::kNoKeyName: return "an access key needs an element, or both a file name and a format";
        case Reason::kAmpersandInValue: return "a value holds \"&\", which would read as further pairs of the key";
        case Reason::kNotAnObject: return "the answer does not begin with \"{\"";
        case Reason::kTooLong: return "the answer is longer than 2147483647 code units";
        case Reason::kNoArray: return "the answer has no complete top-level array of the records asked for";
        case Reason::kAnswerCut: return "the answer's top-level object does not close: it was cut short";
        case Reason::kRecordsDisagree: return "a record has the URL of an earlier record but another source or boid";
        case Reason::kIndexPastEnd: return "the list of indexes names a record past the end of the batch";
        case Reason::kIndexRepeated: return "the list of indexes names a record twice";
    }
    // Reached only by a value outside the cases above, such as an integer cast to Reason.
    return "unknown reason";
}

}  // namespace tavrin
