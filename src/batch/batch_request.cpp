// CreateBatchURLAndBody: the request URL and body of a batch request.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "request/file_list.h"

// Builds the URL and body of a batch request in local buffers and hands them to the caller's
// strings as the last step. The overload without a diagnostic forwards to the one that has it.
template <class T>
long TavrinURLServices<T>::CreateBatchURLAndBody(const std::vector<T>& urls, T& url, T& body,
                                                 const BatchOptions& options) {
    // Receives the failure reason and is dropped on return; the result code still reaches the
    // caller.
    tavrin::Diagnostic diagnostic;
    return CreateBatchURLAndBody(urls, url, body, options, diagnostic);
}

template <class T>
long TavrinURLServices<T>::CreateBatchURLAndBody(const std::vector<T>& urls, T& url, T& body,
                                                 const BatchOptions& options, tavrin::Diagnostic& diagnostic) {
    using namespace tavrin::detail;
    // An empty list is refused before any buffer is built, leaving url and body unchanged.
    if (urls.empty()) {
        return Diagnose(diagnostic, tavrin::kInvalidArg, tavrin::Reason::kEmptyList);
    }
    typename Text<T>::Buffer newBody;
    typename Text<T>::Buffer newURL;
    const long result =
        BuildFileList<T>(urls, nullptr, "api/v1/reps", FieldSeparator::kBetween, newBody, newURL, diagnostic);
    if (result != tavrin::kOk) {
        return result;  // both outputs as they were
    }
    // The three options enter only here, after the file list has been built successfully.
    return CommitRequest<T>(newBody, newURL, options.allowPartial, options.fallback, options.checkVersion, url, body);
}

#define TAVRIN_BATCH_REQUEST_MEMBERS(T)                                                                            \
    template long TavrinURLServices<T>::CreateBatchURLAndBody(const std::vector<T>&, T&, T&, const BatchOptions&); \
    template long TavrinURLServices<T>::CreateBatchURLAndBody(const std::vector<T>&, T&, T&, const BatchOptions&,  \
                                                              tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_BATCH_REQUEST_MEMBERS)
