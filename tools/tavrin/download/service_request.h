// The batch request of the get command: built from access URLs, POSTed to
// the service, and its answer returned.
#pragma once

#include <functional>
#include <string>

#include "settings.h"

namespace tavrin_tool::download {

// POSTs the batch request of get.urls to its request URL (and nowhere else:
// no redirect is followed) with get.serviceHeaders; retries transport faults,
// 5xx and 429 as the download settings allow. True with the answer text;
// false with a reason that names no header value.
bool RequestBatchAnswer(const GetSettings& get, const DownloadSettings& settings, const std::function<bool()>& stop,
                        std::string& answer, std::string& error);

}  // namespace tavrin_tool::download
