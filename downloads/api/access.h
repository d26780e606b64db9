// What the public objects hold, and the one way in to it for the library's
// own entry points.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <TavrinDownloads.h>

#include "files/sink_destination.h"
#include "policy/settings.h"
#include "rounds/download_run.h"
#include "service/service_request.h"

namespace tavrin::downloads::detail {

struct SettingsData {
    RunSettings run;
};

struct SinkData {
    SinkCalls calls;
};

struct Access {
    static const RunSettings& Run(const Settings& s) { return s.data_->run; }
    static const SinkCalls& Calls(const Sink& s) { return s.data_->calls; }
    static const ServiceRequestData& Data(const ServiceRequest& r) { return *r.data_; }
    static void Replace(Report& report, std::unique_ptr<ReportData> data) { report.data_ = std::move(data); }
};

// A header as given by the application, when it may be sent.
bool AddSendableHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name,
                       std::string_view value);

}  // namespace tavrin::downloads::detail
