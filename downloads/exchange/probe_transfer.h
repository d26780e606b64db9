// Before a run continues an earlier one, one cheap question to each
// resource whose records' files are complete: is it still the version their
// bytes were checked against? One GET of its first byte, conditional on that
// version (If-None-Match for a strong ETag, If-Modified-Since for a date):
// "304 Not Modified" says so without a body byte; any other answer's head
// shows the version it is of, and its body is not read. The answer is the
// run's first of the resource, so its version is the one the run keeps to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

#include "http/http_client.h"
#include "policy/version_policy.h"
#include "run_state.h"

namespace tavrin::downloads::detail {

// A record whose file an earlier run left complete, and the version its
// bytes were checked against.
struct EarlierRecord {
    std::size_t record = 0;
    VersionFacts facts;
    std::string ifRange;  // that version's validator (a strong ETag or a date)
};

class ProbeTransfer : public HttpExchange {
public:
    // `records`: those of `url`, the first one's headers (its own, but for
    // the ranges and conditions) and validator go with the question.
    ProbeTransfer(TransferContext& ctx, std::string url, std::vector<EarlierRecord> records);

    HttpRequest Request() const;

    void OnResponse(int status) override;
    void OnHeader(std::string_view name, std::string_view value) override;
    bool OnBody(const char* data, std::size_t size) override;
    // Records of the version the answer shows are settled up to date; the
    // others (and all of them when no answer says) stay to be fetched.
    void OnDone(const HttpOutcome& outcome) override;

private:
    TransferContext& ctx_;
    std::string url_;
    std::vector<EarlierRecord> records_;
    int status_ = 0;
    unsigned long long received_ = 0;  // body bytes
    Services::RangeAnswerHead head_;
    bool headConflict_ = false;
    std::string date_;
};

}  // namespace tavrin::downloads::detail
