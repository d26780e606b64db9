// The batch request to the service: built from access URLs, POSTed to its
// request URL, and its answer returned.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <TavrinURLServices.h>

#include "policy/settings.h"

namespace tavrin::downloads::detail {

// What the public ServiceRequest holds.
struct ServiceRequestData {
    std::vector<std::string> urls;
    TavrinURLServices<std::string>::BatchOptions options;
    std::vector<std::pair<std::string, std::string>> headers;  // sent with the batch request only, each sendable
    unsigned long long maxAnswerBytes = 256ULL << 20;
};

// POSTs the batch request of request.urls to its request URL (and nowhere
// else: no redirect is followed) with request.headers; retries transport
// faults, 5xx, 408 and 429 as the settings allow. True with the answer
// text; false with a reason that names no header value.
bool RequestBatchAnswer(const ServiceRequestData& request, const RunSettings& settings, std::string& answer,
                        std::string& error);

}  // namespace tavrin::downloads::detail
