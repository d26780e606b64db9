// The names and meanings of result codes, and the words of each reason.
#include <TavrinURLServices.h>

namespace tavrin {

// Takes any long, and answers a string literal in every case, so the result is never null and must
// not be freed. A new result code needs a case here and in ResultCodeMeaning, or both report it as
// unknown.
const char* ResultCodeName(long result) noexcept {
    switch (result) {
        case kOk: return "S_OK";
        case kFalse: return "S_FALSE";
        case kInvalidArg: return "E_INVALIDARG";
        case kFail: return "E_FAIL";
        default: return "unknown";
    }
}

const char* ResultCodeMeaning(long result) noexcept {
    switch (result) {
        case kOk: return "the operation did all it was asked";
        // This code counts as success, so a caller that compares only with kOk would treat a
        // usable result as a failure.
        case kFalse:
            return "the operation succeeded with less than asked: no record was merged, or an object was "
                   "not found in the answer";
        case kInvalidArg:
            // CheckSendable answers this code for every fault it finds; its Diagnostic overload
            // tells them apart by reason.
            return "an argument was refused: an empty list, a URL or record that cannot be used, or "
                   "an answer that is not a JSON object";
        case kFail:
            return "the input is malformed: a URL without its landmarks, an answer without its records "
                   "or cut short, or a body that cannot be split";
        default: return "not a result code of this library";
    }
}

// Gives the words for the reason alone; where the trouble lies is in the index and position that
// Diagnose stores beside it. The switch has no default label, so a compiler that warns about
// unhandled enumerators can point to a reason added without words.
const char* ReasonText(Reason reason) noexcept {
    switch (reason) {
        case Reason::kNone: return "nothing was refused";
        case Reason::kEmptyList: return "the list of inputs is empty";
        case Reason::kListSizesDiffer: return "the correlation IDs are not one per access URL";
        case Reason::kNoServer: return "every access URL is empty: there is no server to send the request to";
        case Reason::kNoScheme: return "the URL lacks \"://\"";
        case Reason::kNoHostEnd: return "the URL has no \"-\" after \"://\" to end the host prefix";
        case Reason::kNoMarker: return "the URL lacks \"api/v1/rep?\"";
        case Reason::kMarkerInHost: return "\"api/v1/rep?\" begins before the \"-\" that ends the host prefix";
        // These are the query keys that TAVRIN_FIELDS gives to source, boid, version and type.
        case Reason::kMissingField: return "the URL's query lacks one of s, id, v and type";
        case Reason::kBadElement: return "an \"e\" value is not an unsigned number";
        // Stricter than an unsigned number, as the helpers in frame/numbers.h show: ParseDigits
        // reads "007" as 7, while IsJSONInteger refuses it for its leading zeros and accepts "0"
        // and "70".
        case Reason::kBadRequestElement: return "an \"e\" value is not a JSON integer";
        case Reason::kEmptyKeyValue: return "an access key needs a source, boid, version and type that are not empty";
        case Reason::kNoKeyName: return "an access key needs an element, or both a file name and a format";
        // For example, the value "a&v=2" would read as the value "a" followed by a second pair,
        // "v=2".
        case Reason::kAmpersandInValue: return "a value holds \"&\", which would read as further pairs of the key";
        case Reason::kNotAnObject: return "the answer does not begin with \"{\"";
        // The limit is 2^31 - 1, the largest signed 32-bit number. It counts code units, not
        // characters, so in UTF-8 an "é" takes two of them.
        case Reason::kTooLong: return "the answer is longer than 2147483647 code units";
        case Reason::kNoArray: return "the answer has no complete top-level array of the records asked for";
        case Reason::kAnswerCut: return "the answer's top-level object does not close: it was cut short";
        case Reason::kRecordsDisagree: return "a record has the URL of an earlier record but another source or boid";
        case Reason::kIndexPastEnd: return "the list of indexes names a record past the end of the batch";
        case Reason::kIndexRepeated: return "the list of indexes names a record twice";
        case Reason::kCodedBody:
            return "the body is under a content coding other than identity: its bytes are not those the ranges count";
        case Reason::kMultipartWhole:
            return "a 200 answer says multipart/byteranges: range framing is no whole content";
        case Reason::kNoRangeStatus: return "the status is neither 200, 206 nor 416: the answer holds no object";
        case Reason::kRangeNotSatisfiable: return "416: the content holds none of the ranges asked";
        case Reason::kObjectsMissing: return "the answer holds not every object asked: ask again for those not found";
        case Reason::kNoBoundary: return "the multipart/byteranges type has no usable boundary";
        case Reason::kBadContentRange:
            // Both ends are inclusive and count from 0, so last must stay below total: "bytes
            // 0-9/10" is the whole of ten bytes, while "bytes 0-10/10" names a byte past the end.
            return "a Content-Range is not \"bytes first-last/total\" with first <= last < total within 64 bits";
        case Reason::kPartLength:
            // For example, "bytes 0-4/10" announces five bytes, so the delimiter has to follow the
            // fifth. Data that runs out because the body itself ends is kPartCut instead.
            return "a part's data is not followed by the delimiter where its Content-Range ends: it is shorter or "
                   "longer than it says";
        case Reason::kPartCut: return "the body ends inside a part's data";
        case Reason::kBodyCut: return "the body ends before its close delimiter, or before the length its head gave";
        case Reason::kUnaskedPart: return "a part holds no byte of the ranges asked";
        case Reason::kRepeatedPart:
            return "a part gives no object that earlier parts did not give, more often than objects were asked";
        case Reason::kTotalsDisagree: return "parts of the answer give other sizes of the content";
        case Reason::kMoreThanAsked: return "the body holds more than the ranges asked and their framing can take";
        case Reason::kBadFraming:
            return "the multipart framing is broken: a delimiter line, a part's header lines or its Content-Range "
                   "header";
        case Reason::kHeadConflict: return "a header of the head comes again with another value";
        case Reason::kBadContentLength: return "the Content-Length is not decimal digits within 64 bits";
        case Reason::kNotAHeadLine: return "the line is neither a status line nor a header line";
        case Reason::kEntryNotFromRecords: return "an object of the entry is not among the records";
        case Reason::kBadAskedRange: return "an asked range is not a range of bytes";
        // A null pointer with size 0 does not fall under this reason.
        case Reason::kNoBody: return "the body or chunk is null but its size is not 0";
        case Reason::kNotBegun: return "the splitter is not begun, or its answer failed or was finished";
        // This reason and the three after it are the ones FindFault gives in batch/sendable.cpp,
        // listed in the order it tests for them.
        case Reason::kNotHttpURL: return "the URL's scheme is not http or https";
        // Covers the units below 0x20, tab included, and 0x7F; the header value reason below names
        // only three units.
        case Reason::kControlInURL: return "the URL holds a control character or NUL";
        case Reason::kBadHeaderName: return "a header name is not an HTTP token";
        case Reason::kBadHeaderValue: return "a header value holds CR, LF or NUL";
    }
    // Reached only by a value that matches no case, such as an integer cast to Reason, so the
    // caller still gets a printable string.
    return "unknown reason";
}

}  // namespace tavrin
