// CreateURLsRequestBody: the body of a request for the URLs of derived objects.
#include <TavrinURLServices.h>

#include "frame/diagnostic.h"
#include "frame/instantiate.h"
#include "json/writer.h"

// Writes the request as JSON text: a "files" array with the source, boid and type of each object,
// then an optional "fallback" member. The overload without a diagnostic passes a local one to the
// other, so both give the same body and result. The text grows in a local buffer that moves into
// body at the end, and an empty list is refused before body is touched.
template <class T>
long TavrinURLServices<T>::CreateURLsRequestBody(const std::vector<RequestedDerivedObject>& derivedObjects, T& body,
                                                 const URLsRequestOptions& options) {
    tavrin::Diagnostic diagnostic;
    return CreateURLsRequestBody(derivedObjects, body, options, diagnostic);
}

// Entries keep the order of the list, and duplicates are written again.
template <class T>
long TavrinURLServices<T>::CreateURLsRequestBody(const std::vector<RequestedDerivedObject>& derivedObjects, T& body,
                                                 const URLsRequestOptions& options, tavrin::Diagnostic& diagnostic) {
    using namespace tavrin::detail;
    if (derivedObjects.empty()) {
        return Diagnose(diagnostic, tavrin::kInvalidArg, tavrin::Reason::kEmptyList);
    }
    typename Text<T>::Buffer out;
    AppendAscii(out, "{\"files\":[");
    bool first = true;
    for (const RequestedDerivedObject& entry : derivedObjects) {
        // The comma goes before each entry but the first, because JSON allows none after the last.
        AppendAscii(out, first ? "{\"source\":" : ", {\"source\":");
        first = false;
        AppendQuoted(out, Text<T>::ViewOf(entry.source));
        AppendAscii(out, ", \"boid\":");
        AppendQuoted(out, Text<T>::ViewOf(entry.boid));
        AppendAscii(out, ", \"type\":");
        AppendQuoted(out, Text<T>::ViewOf(entry.type));
        AppendAscii(out, "}");
    }
    AppendAscii(out, "]");
    // The member is left out when the option is off, not written as false.
    if (options.fallback) {
        AppendAscii(out, ", \"fallback\": true");
    }
    AppendAscii(out, "}");
    // The first write to body, so no partly built text reaches the caller. The buffer is spent
    // after the move.
    body = Text<T>::Make(std::move(out));
    return Diagnose(diagnostic, tavrin::kOk);
}

#define TAVRIN_URLS_REQUEST_MEMBERS(T)                                                                        \
    template long TavrinURLServices<T>::CreateURLsRequestBody(const std::vector<RequestedDerivedObject>&, T&, \
                                                              const URLsRequestOptions&);                     \
    template long TavrinURLServices<T>::CreateURLsRequestBody(const std::vector<RequestedDerivedObject>&, T&, \
                                                              const URLsRequestOptions&, tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_URLS_REQUEST_MEMBERS)
