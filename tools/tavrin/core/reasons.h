// The tool's words for what the library refused: an access URL, a service
// answer.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include <TavrinURLServices.h>

#include "library.h"

namespace tavrin_tool {

// True when text, refused as an access URL, is the name of a file: the user
// meant the file's lines.
inline bool NamesAFile(std::string_view text) {
    struct stat st {};
    return text.size() < 4096 && text.find("://") == std::string_view::npos &&
           ::stat(std::string(text).c_str(), &st) == 0;
}
inline constexpr const char* kFileHint =
    "it lacks \"://\"; it names a file: arguments are the inputs themselves, give the file's lines on standard "
    "input (< FILE)";

// Why an access URL was refused, in words, as the library's own reading of
// it tells.
inline std::string DescribeURLFailure(std::string_view url, long /*code*/) {
    switch (RequestedObjectFault(url)) {
        case UrlFault::kNoScheme: return NamesAFile(url) ? kFileHint : "it lacks \"://\"";
        case UrlFault::kNoHostEnd: return "it has no \"-\" after \"://\" to end the host prefix";
        case UrlFault::kNoMarker: return "it lacks \"api/v1/rep?\"";
        case UrlFault::kMarkerInHost: return "\"api/v1/rep?\" begins before the \"-\" that ends the host prefix";
        default: return "its query lacks one of s, id, v and type, or has an \"e\" that is not an unsigned number";
    }
}

// Why a service answer could not be decoded, in words; kind is urls, fetch
// or batch.
inline std::string DescribeAnswerFailure(const std::string& kind, long code) {
    if (code == tavrin::kInvalidArg) {
        return "the answer does not begin with \"{\"";
    }
    // A decoder also refuses an answer whose top-level object never closes:
    // the text was cut in transport.
    const char* const cut = ", or its top-level object does not close (the answer was cut short)";
    if (kind == "urls") {
        return std::string("the answer has no complete top-level \"urls\" array") + cut;
    }
    if (kind == "fetch") {
        return std::string(
                   "the answer has none of the top-level arrays \"ticketWrappers\", \"filesNotFound\" and "
                   "\"inaccurateFiles\" complete") +
               cut;
    }
    return std::string("the answer has no complete top-level \"files\" array") + cut;
}

}  // namespace tavrin_tool
