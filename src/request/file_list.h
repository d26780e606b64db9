// The file list shared by the fetch and batch request bodies: one JSON object
// per access URL, made of the fields of its query.
#pragma once

#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

#include "frame/diagnostic.h"
#include "request/json_member.h"
#include "url/access_url.h"

namespace tavrin::detail {

enum class FieldSeparator {
    kBetween,  // ", " between two fields of a file object
    kAfter     // ", " after every field, then the correlation ID
};

// Writes "{\"files\":[" and the file objects into body, and the request URL
// (the text before the first non-empty URL's marker, then endpoint) into
// requestURL. Returns kOk, kFail for a non-empty URL without the marker, or
// kInvalidArg for a non-numeric element value or when every URL is empty;
// the first URL refused decides, and diagnostic says which and why.
// correlationIDs, when given, has one entry per URL.
template <class T>
long BuildFileList(const std::vector<T>& urls, const std::vector<T>* correlationIDs, std::string_view endpoint,
                   FieldSeparator separator, typename Text<T>::Buffer& body, typename Text<T>::Buffer& requestURL,
                   Diagnostic& diagnostic) {
    using Char = typename Text<T>::Char;
    bool haveServer = false;
    AppendAscii(body, "{\"files\":[");
    for (std::size_t i = 0; i < urls.size(); ++i) {
        AppendAscii(body, i == 0 ? "{" : ", {");
        const View<Char> url = Text<T>::ViewOf(urls[i]);
        if (url.empty()) {
            AppendAscii(body, "}");  // keeps its place in the list, carries nothing
            continue;
        }
        const std::size_t marker = FindRequestMarker(url);
        if (marker == View<Char>::npos) {
            return Diagnose(diagnostic, kFail, Reason::kNoMarker, i);
        }
        if (!haveServer) {
            requestURL.assign(url.data(), marker);
            AppendAscii(requestURL, endpoint);
            haveServer = true;
        }
        bool written = false;
        bool badNumber = false;
        std::size_t badAt = kNoIndex;
        ForEachPiece(url.substr(marker + kAccessMarker.size()), [&](View<Char> piece) {
            const std::size_t mark = body.size();
            if (separator == FieldSeparator::kBetween && written) {
                AppendAscii(body, ", ");
            }
            const Member member = AppendJSONMember(body, piece, kRequestFieldMask);
            if (member != Member::kWritten) {
                body.resize(mark);
                badNumber = member == Member::kBadNumber;
                if (badNumber) {
                    badAt = static_cast<std::size_t>(SplitPair(piece)->value.data() - url.data());
                }
                return !badNumber;
            }
            if (separator == FieldSeparator::kAfter) {
                AppendAscii(body, ", ");
            }
            written = true;
            return true;
        });
        if (badNumber) {
            return Diagnose(diagnostic, kInvalidArg, Reason::kBadRequestElement, i, badAt);
        }
        if (correlationIDs != nullptr) {
            AppendAscii(body, "\"correlationID\":");
            AppendQuoted(body, Text<T>::ViewOf((*correlationIDs)[i]));
        }
        AppendAscii(body, "}");
    }
    AppendAscii(body, "]");
    return haveServer ? Diagnose(diagnostic, kOk) : Diagnose(diagnostic, kInvalidArg, Reason::kNoServer);
}

// Appends the option members shared by the fetch and batch bodies, closes
// the body, and hands both texts to the caller's outputs.
template <class T>
long CommitRequest(typename Text<T>::Buffer& newBody, typename Text<T>::Buffer& newURL, bool allowPartial,
                   bool fallback, bool checkVersion, T& url, T& body) {
    if (allowPartial) {
        AppendAscii(newBody, ", \"allowPartial\": true");
    }
    if (fallback) {
        AppendAscii(newBody, ", \"fallback\": true");
    }
    if (checkVersion) {
        AppendAscii(newBody, ", \"checkVersion\": true");
    }
    AppendAscii(newBody, "}");
    url = Text<T>::Make(std::move(newURL));
    body = Text<T>::Make(std::move(newBody));
    return kOk;
}

}  // namespace tavrin::detail
