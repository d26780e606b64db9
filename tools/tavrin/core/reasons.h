// The tool's words for what the library refused: an access URL, a service
// answer.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

#include "messages.h"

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

// The value that begins at position of url (a Diagnostic's position, in
// code units of the url's type), up to the next "&" or "#", without the
// blanks around it, as UTF-8.
inline std::string ValueAt(std::string_view url, std::size_t position) {
    if (position >= url.size()) {
        return std::string();
    }
    std::string_view value = url.substr(position);
    value = value.substr(0, value.find_first_of("&#"));
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::string();
    }
    return std::string(value.substr(first, value.find_last_not_of(" \t") - first + 1));
}
inline std::string ValueAt(const OskUnicodeString& url, std::size_t position) {
    const std::u16string_view units = url.View();
    if (position >= units.size()) {
        return std::string();
    }
    std::u16string_view value = units.substr(position);
    value = value.substr(0, value.find_first_of(u"&#"));
    return ValueAt(OskUnicodeString(value).ToUTF8(), 0);
}

// Why the library refused an access URL (text, the input as given; url, the
// library's text of it), in words, from the reason it gave.
template <class T>
std::string DescribeURLFailure(std::string_view text, const T& url, const tavrin::Diagnostic& d) {
    switch (d.reason) {
        case tavrin::Reason::kNoScheme: return NamesAFile(text) ? kFileHint : "it lacks \"://\"";
        case tavrin::Reason::kNoHostEnd: return "it has no \"-\" after \"://\" to end the host prefix";
        case tavrin::Reason::kNoMarker: return "it lacks \"api/v1/rep?\"";
        case tavrin::Reason::kMarkerInHost: return "\"api/v1/rep?\" begins before the \"-\" that ends the host prefix";
        case tavrin::Reason::kMissingField: return "its query lacks one of s, id, v and type";
        case tavrin::Reason::kBadElement:
            return "its \"e\" value \"" + Shown(ValueAt(url, d.position)) + "\" is not an unsigned number";
        case tavrin::Reason::kBadRequestElement:
            return "its \"e\" value \"" + Shown(ValueAt(url, d.position)) + "\" is not an unsigned integer";
        case tavrin::Reason::kEmptyKeyValue: return "a key needs non-empty s, id, v and type";
        case tavrin::Reason::kNoKeyName: return "a key needs \"e\", or both \"f\" and \"fmt\"";
        case tavrin::Reason::kAmpersandInValue:
            return "a value holds \"&\", which would read as further pairs of its key";
        default: return tavrin::ReasonText(d.reason);
    }
}

// That an answer has none of the arrays an answer of kind (urls, fetch or
// batch) is read from, in words.
inline std::string NoArrayWords(const std::string& kind) {
    if (kind == "urls") {
        return "the answer has no complete top-level \"urls\" array";
    }
    if (kind == "fetch") {
        return "the answer has none of the top-level arrays \"ticketWrappers\", \"filesNotFound\" and "
               "\"inaccurateFiles\" complete";
    }
    return "the answer has no complete top-level \"files\" array";
}

// The kind of answer, other than kind, that text decodes as: "urls",
// "fetch", "batch", or "" when none. For the message of an answer refused
// as the wrong kind; the decoders run again on it, so it is for failures
// only. A decoder that throws (as the narrow instantiation may on some
// malformed values) says no.
template <class T>
std::string OtherAnswerKind(const std::string& kind, const T& text) {
    using S = TavrinURLServices<T>;
    const auto decodes = [&text](const std::string& other) {
        try {
            if (other == "batch") {
                std::vector<typename S::DynamicURLOnObject> records;
                return S::DecodeBatchAnswer(text, records) == tavrin::kOk;
            }
            if (other == "fetch") {
                std::vector<typename S::OrvelMedia> medias;
                std::vector<typename S::FetchObject> objects;
                std::vector<typename S::InaccurateObject> inaccurate;
                return S::DecodeFetchAnswer(text, medias, objects, inaccurate) == tavrin::kOk;
            }
            std::vector<typename S::URLOnObject> records;
            return S::DecodeURLsRequestAnswer(text, records) == tavrin::kOk;
        } catch (const std::exception&) {
            return false;
        }
    };
    for (const char* other : {"batch", "fetch", "urls"}) {
        if (other != kind && decodes(other)) {
            return other;
        }
    }
    return std::string();
}

// Why the library refused text as a service answer of kind (d, its
// decoder's Diagnostic), in words; an answer without the array asked for is
// named as the kind it decodes as instead (OtherAnswerKind), with the
// command that reads it.
template <class T>
std::string DescribeAnswerFailure(const std::string& kind, const tavrin::Diagnostic& d, const T& text) {
    switch (d.reason) {
        case tavrin::Reason::kNotAnObject: return "the answer does not begin with \"{\"";
        case tavrin::Reason::kAnswerCut: return "the answer's top-level object does not close: it was cut short";
        case tavrin::Reason::kNoArray: {
            std::string words = NoArrayWords(kind);
            const std::string other = OtherAnswerKind(kind, text);
            if (!other.empty()) {
                words += "; it looks like a " + other + " answer (\"tavrin decode " + other + "\" reads it)";
            }
            return words;
        }
        default: return tavrin::ReasonText(d.reason);
    }
}

// Why a service answer could not be decoded, in words, from the result
// code alone; kind is urls, fetch or batch.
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
