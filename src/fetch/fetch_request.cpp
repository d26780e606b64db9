// CreateFetchURLAndBody: the request URL and body of a fetch request.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "request/file_list.h"

// Builds a fetch request in two private buffers and hands them to the caller's url and body only
// at the end. The overload without a diagnostic forwards to the full one, which checks the lists,
// has BuildFileList write the file list and URL, adds the optional split size and finishes through
// CommitRequest.
template <class T>
long TavrinURLServices<T>::CreateFetchURLAndBody(const std::vector<T>& urls, const std::vector<T>& correlationIDs,
                                                 T& url, T& body, const FetchOptions& options) {
    // Receives the reason for a failure and is dropped on return, so callers of this overload
    // learn only the result code.
    tavrin::Diagnostic diagnostic;
    return CreateFetchURLAndBody(urls, correlationIDs, url, body, options, diagnostic);
}

template <class T>
long TavrinURLServices<T>::CreateFetchURLAndBody(const std::vector<T>& urls, const std::vector<T>& correlationIDs,
                                                 T& url, T& body, const FetchOptions& options,
                                                 tavrin::Diagnostic& diagnostic) {
    using namespace tavrin::detail;
    // Tested before the sizes: two empty lists have equal sizes and would pass the next check.
    if (urls.empty()) {
        return Diagnose(diagnostic, tavrin::kInvalidArg, tavrin::Reason::kEmptyList);
    }
    // IDs pair with URLs by position, so 3 URLs with 2 IDs are refused before anything is built.
    if (correlationIDs.size() != urls.size()) {
        return Diagnose(diagnostic, tavrin::kInvalidArg, tavrin::Reason::kListSizesDiffer);
    }
    typename Text<T>::Buffer newBody;
    typename Text<T>::Buffer newURL;
    const long result =
        BuildFileList<T>(urls, &correlationIDs, "api/v1/fetch", FieldSeparator::kAfter, newBody, newURL, diagnostic);
    if (result != tavrin::kOk) {
        return result;  // both outputs as they were
    }
    // Zero means no split size and leaves the member out. The text starts with a comma because it
    // continues the object BuildFileList began: 5 appends , "splitTargetedSize": 5.
    if (options.splitTargetedSize != 0) {
        AppendAscii(newBody, ", \"splitTargetedSize\": ");
        AppendDecimal(newBody, options.splitTargetedSize);
    }
    // The fetch request has no fallback member.
    return CommitRequest<T>(newBody, newURL, options.allowPartial, false, options.checkVersion, url, body);
}

// The bodies are visible in this source file only, so both overloads must be instantiated here for
// other files to link; a new overload needs its own entry.
#define TAVRIN_FETCH_REQUEST_MEMBERS(T)                                                                             \
    template long TavrinURLServices<T>::CreateFetchURLAndBody(const std::vector<T>&, const std::vector<T>&, T&, T&, \
                                                              const FetchOptions&);                                 \
    template long TavrinURLServices<T>::CreateFetchURLAndBody(const std::vector<T>&, const std::vector<T>&, T&, T&, \
                                                              const FetchOptions&, tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_FETCH_REQUEST_MEMBERS)
