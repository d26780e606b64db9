#include "answer_policy.h"

#include <algorithm>
#include <utility>

namespace tavrin::downloads::detail {

namespace {

std::string Http(int status) {
    return "HTTP " + std::to_string(status);
}

}  // namespace

RecordEvent TransportEvent(const HttpOutcome& outcome) {
    if (outcome.fault == TransportFault::kCancelled) {
        return RecordEvent::kInterrupted;
    }
    return outcome.retryable ? RecordEvent::kTransportFault : RecordEvent::kTransportFailed;
}

std::string TransportWords(const HttpOutcome& o, unsigned maxTimeSeconds, unsigned long long speedLimit,
                           unsigned speedWindow) {
    if (!o.refusal.empty()) {
        return o.refusal;
    }
    switch (o.fault) {
        case TransportFault::kPastMaxTime:
            return "the transfer ran past its longest time, " + std::to_string(maxTimeSeconds) + " s";
        case TransportFault::kTooSlow:
            return "the transfer was slower than " + std::to_string(speedLimit) + " bytes/s for " +
                   std::to_string(speedWindow) + " s";
        case TransportFault::kRedirectRefused: return "a redirect leads to a scheme other than http and https";
        case TransportFault::kTooManyRedirects: return "too many redirects";
        case TransportFault::kStalled: return "the server stalled past the timeout";
        case TransportFault::kConnectionRefused: return "the connection was refused";
        case TransportFault::kCancelled: return "interrupted";
        case TransportFault::kUntrustedCertificate: return "the server's certificate is not trusted: " + o.error;
        case TransportFault::kNone:
        case TransportFault::kOther: break;
    }
    return "transfer failed: " + o.error;
}

Verdict JudgeStatus(const TransferFacts& t) {
    const int status = t.status;
    const std::string http = Http(status);
    if (status == 416) {
        if (t.several && !t.firstAlone) {
            return {RecordEvent::kAlone, http};
        }
        return {RecordEvent::kRefusedByStatus, http + ": the range is not satisfiable"};
    }
    if (status == 408 || status == 429 || status >= 500) {
        Verdict v{RecordEvent::kRetryAfter, http};
        v.honourWait = true;
        return v;
    }
    if (t.ranges > 1 && (status == 400 || status == 413 || status == 414 || status == 431)) {
        // Perhaps a request head too long for the server: fewer ranges,
        // asked for again in the next round.
        return {RecordEvent::kNarrowed, http, t.ranges / 2};
    }
    if (status == 304) {
        // Asked with a condition (a header of the record's own), or not:
        // no content came either way, and asking again brings none.
        return {RecordEvent::kRefusedByStatus, http + ": the server answered \"not modified\" and sent no content"};
    }
    if (status >= 300 && status < 400) {
        return {RecordEvent::kRefusedByStatus, http + ": a redirect that was not followed"};
    }
    if (status == 0) {
        return {RecordEvent::kTransportFault, "no HTTP answer"};
    }
    return {RecordEvent::kRefusedByStatus, http};
}

Verdict JudgeMalformed(const TransferFacts& t, std::string reason) {
    // Perhaps a server that cannot write many parts: one range a request.
    return {RecordEvent::kAnswerFault, std::move(reason), t.several ? 1ULL : 0ULL};
}

unsigned long long NarrowAfterSplit(const TransferFacts& t, std::size_t found, std::size_t slices) {
    if (found >= slices || !t.several || t.status != 206) {
        return 0;
    }
    const unsigned long long fewer = t.ranges > 1 ? t.ranges - 1 : 1;
    return std::max(1ULL, std::min<unsigned long long>(fewer, found > 0 ? found : t.ranges / 2));
}

Verdict JudgeIncomplete(const TransferFacts& t, bool missing, const std::string& writeError) {
    const std::string http = Http(t.status);
    if (missing) {
        // A 206 that left some out was served by a server with a limit of
        // its own; a 200 holds the whole content, so asking again is a fault.
        return {t.status == 206 && t.several && t.ranges > 1 ? RecordEvent::kNarrowed : RecordEvent::kAnswerFault,
                http + ": the record's range is not in the answer"};
    }
    if (!writeError.empty()) {
        return {RecordEvent::kWriteFailed, writeError};
    }
    return {RecordEvent::kAnswerFault, http + ": the record's bytes did not all arrive"};
}

}  // namespace tavrin::downloads::detail
