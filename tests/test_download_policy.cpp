// The downloads library's policy without a network: what the facts of an
// exchange mean for its records (policy/answer_policy.h), and how a record's
// state moves by its events (policy/record_state.h), as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/answer_policy.h"
#include "policy/record_state.h"
#include "policy/server_limits.h"

namespace {

namespace d = tavrin::downloads::detail;
using tavrin::downloads::Outcome;
using tavrin::downloads::TransportFault;
using E = d::RecordEvent;
using P = d::RecordPhase;

d::TransferFacts Facts(int status, bool several = false, unsigned long long ranges = 1, bool firstAlone = false) {
    d::TransferFacts t;
    t.status = status;
    t.several = several;
    t.ranges = ranges;
    t.firstAlone = firstAlone;
    return t;
}

TEST(DownloadPolicy, AStatusDecidesWhatBecomesOfTheRecords) {
    const struct {
        d::TransferFacts facts;
        E event;
        const char* reason;
        unsigned long long narrowTo;
        bool honourWait;
    } cases[] = {
        // 416: a request of several ranges is split into one a record; alone, the record fails.
        {Facts(416, true, 3), E::kAlone, "HTTP 416", 0, false},
        {Facts(416, true, 3, true), E::kRefusedByStatus, "HTTP 416: the range is not satisfiable", 0, false},
        {Facts(416), E::kRefusedByStatus, "HTTP 416: the range is not satisfiable", 0, false},
        // Busy or failing servers: asked again, after the wait they give.
        {Facts(408), E::kRetryAfter, "HTTP 408", 0, true},
        {Facts(429, true, 4), E::kRetryAfter, "HTTP 429", 0, true},
        {Facts(500), E::kRetryAfter, "HTTP 500", 0, true},
        {Facts(503), E::kRetryAfter, "HTTP 503", 0, true},
        {Facts(599), E::kRetryAfter, "HTTP 599", 0, true},
        // A head too long for the server: half the ranges, no fault.
        {Facts(400, true, 10), E::kNarrowed, "HTTP 400", 5, false},
        {Facts(413, true, 3), E::kNarrowed, "HTTP 413", 1, false},
        {Facts(414, true, 2), E::kNarrowed, "HTTP 414", 1, false},
        {Facts(431, true, 20), E::kNarrowed, "HTTP 431", 10, false},
        // One range asked: nothing to narrow, the status stands.
        {Facts(400), E::kRefusedByStatus, "HTTP 400", 0, false},
        {Facts(431), E::kRefusedByStatus, "HTTP 431", 0, false},
        {Facts(404), E::kRefusedByStatus, "HTTP 404", 0, false},
        {Facts(410, true, 5), E::kRefusedByStatus, "HTTP 410", 0, false},
        {Facts(403), E::kRefusedByStatus, "HTTP 403", 0, false},
        {Facts(418), E::kRefusedByStatus, "HTTP 418", 0, false},
        // A redirect the client did not follow (its Location missing, say).
        {Facts(302), E::kRefusedByStatus, "HTTP 302: a redirect that was not followed", 0, false},
        // A 304 is not a redirect: it says the content did not change, and sends none.
        {Facts(304), E::kRefusedByStatus, "HTTP 304: the server answered \"not modified\" and sent no content", 0,
         false},
        // No answer at all: a fault.
        {Facts(0), E::kTransportFault, "no HTTP answer", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.facts.status) + (c.facts.several ? " several" : "") + " ranges " +
                     std::to_string(c.facts.ranges));
        const d::Verdict v = d::JudgeStatus(c.facts);
        EXPECT_EQ(v.event, c.event);
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.narrowTo, c.narrowTo);
        EXPECT_EQ(v.honourWait, c.honourWait);
    }
}

TEST(DownloadPolicy, AnAnswerNotAsAskedIsAFaultAndItsServerIsAskedForFewerRanges) {
    // Malformed: a fault; a server that could not write many parts is asked one range a request.
    const d::Verdict several = d::JudgeMalformed(Facts(206, true, 10), "why");
    EXPECT_EQ(several.event, E::kAnswerFault);
    EXPECT_EQ(several.reason, "why");
    EXPECT_EQ(several.narrowTo, 1U);
    EXPECT_EQ(d::JudgeMalformed(Facts(200), "w").narrowTo, 0U);

    // What a split answer that found `found` of `slices` teaches.
    const struct {
        d::TransferFacts facts;
        std::size_t found, slices;
        unsigned long long narrowTo;
    } splits[] = {
        {Facts(206, true, 10), 10, 10, 0},                                     // all found: no change
        {Facts(206, true, 20), 10, 20, 10},                                    // a server that serves 10
        {Facts(206, true, 20), 19, 20, 19}, {Facts(206, true, 10), 0, 10, 5},  // none found: half
        {Facts(206, true, 2), 0, 2, 1},     {Facts(206, true, 1), 0, 2, 1},    // never below one
        {Facts(200, true, 20), 10, 20, 0},  // a whole body holds all it can: no limit learned
        {Facts(206, false, 1), 0, 1, 0},    // one record: nothing to narrow
    };
    for (const auto& c : splits) {
        SCOPED_TRACE(std::to_string(c.facts.status) + " " + std::to_string(c.found) + "/" + std::to_string(c.slices));
        EXPECT_EQ(d::NarrowAfterSplit(c.facts, c.found, c.slices), c.narrowTo);
    }

    // A record of a split answer that did not complete.
    const struct {
        d::TransferFacts facts;
        bool missing;
        const char* writeError;
        E event;
        const char* reason;
    } incomplete[] = {
        // A 206 of several ranges that left it out: asked again, no fault.
        {Facts(206, true, 10), true, "", E::kNarrowed, "HTTP 206: the record's range is not in the answer"},
        // A 200 holds the whole content: its range missing is a fault.
        {Facts(200, true, 10), true, "", E::kAnswerFault, "HTTP 200: the record's range is not in the answer"},
        {Facts(206), true, "", E::kAnswerFault, "HTTP 206: the record's range is not in the answer"},
        {Facts(206, true, 3), false, "cannot write: No space left on device", E::kWriteFailed,
         "cannot write: No space left on device"},
        {Facts(206, true, 3), false, "", E::kAnswerFault, "HTTP 206: the record's bytes did not all arrive"},
        // Missing wins over a write error: the bytes were not there to write.
        {Facts(200), true, "cannot write", E::kAnswerFault, "HTTP 200: the record's range is not in the answer"},
    };
    for (const auto& c : incomplete) {
        SCOPED_TRACE(c.reason);
        const d::Verdict v = d::JudgeIncomplete(c.facts, c.missing, c.writeError);
        EXPECT_EQ(v.event, c.event);
        EXPECT_EQ(v.reason, c.reason);
    }
}

TEST(DownloadPolicy, ATransportFailureInWordsThatNameNoOption) {
    const auto outcome = [](TransportFault fault, bool retryable, std::string error = {}, std::string refusal = {}) {
        d::HttpOutcome o;
        o.transportFailed = true;
        o.fault = fault;
        o.retryable = retryable;
        o.error = std::move(error);
        o.refusal = std::move(refusal);
        return o;
    };
    const struct {
        d::HttpOutcome o;
        E event;
        const char* words;
    } cases[] = {
        {outcome(TransportFault::kPastMaxTime, true), E::kTransportFault,
         "the transfer ran past its longest time, 7 s"},
        {outcome(TransportFault::kTooSlow, true), E::kTransportFault,
         "the transfer was slower than 100 bytes/s for 9 s"},
        {outcome(TransportFault::kStalled, true), E::kTransportFault, "the server stalled past the timeout"},
        {outcome(TransportFault::kConnectionRefused, true), E::kTransportFault, "the connection was refused"},
        {outcome(TransportFault::kOther, true, "Recv failure"), E::kTransportFault, "transfer failed: Recv failure"},
        {outcome(TransportFault::kNone, false, "Bad thing"), E::kTransportFailed, "transfer failed: Bad thing"},
        {outcome(TransportFault::kUntrustedCertificate, false, "self-signed"), E::kTransportFailed,
         "the server's certificate is not trusted: self-signed"},
        {outcome(TransportFault::kRedirectRefused, false), E::kTransportFailed,
         "a redirect leads to a scheme other than http and https"},
        {outcome(TransportFault::kTooManyRedirects, false), E::kTransportFailed, "too many redirects"},
        // The client's own refusal says it all.
        {outcome(TransportFault::kRedirectRefused, false, "", "a redirect from https to http is refused"),
         E::kTransportFailed, "a redirect from https to http is refused"},
        // A cancel interrupts, whatever the transport says.
        {outcome(TransportFault::kCancelled, true), E::kInterrupted, "interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(d::TransportEvent(c.o), c.event);
        const std::string words = d::TransportWords(c.o, 7, 100, 9);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(words.find("--"), std::string::npos);  // no option of any program
    }
}

// A record's state after each of a sequence of events, from pending.
struct Step {
    E event;
    d::RecordChange change;
    bool applies;  // the event starts from the state it meets
    P phase;       // the state after it
};

d::RecordChange Change(int status = -1, unsigned retries = 2, std::string reason = "why", double wait = -1,
                       unsigned long long bytes = 0) {
    d::RecordChange c;
    c.status = status;
    c.retries = retries;
    c.reason = std::move(reason);
    c.wait = wait;
    c.bytes = bytes;
    return c;
}

TEST(DownloadPolicy, ARecordMovesOnlyByTheEventsItsStateAllows) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        Outcome outcome;  // once failed
        unsigned requests;
        unsigned faults;
        unsigned long long bytes;
    } cases[] = {
        {"sent, split, flushed",
         {{E::kSent, Change(), true, P::kInFlight},
          {E::kBodySplit, Change(206, 2, "", -1, 500), true, P::kComplete},
          {E::kFlushed, Change(), true, P::kWritten},
          // Written is final but for a change of version.
          {E::kSent, Change(), false, P::kWritten},
          {E::kTransportFault, Change(), false, P::kWritten},
          {E::kInterrupted, Change(), false, P::kWritten}},
         Outcome::kNoAttemptLeft,
         1,
         0,
         500},
        {"faults up to the retries, then failed",
         {{E::kSent, Change(), true, P::kInFlight},
          {E::kTransportFault, Change(0, 1), true, P::kPending},
          {E::kSent, Change(), true, P::kInFlight},
          {E::kAnswerFault, Change(206, 1), true, P::kFailed},
          {E::kSent, Change(), false, P::kFailed}},
         Outcome::kMalformedAnswer,
         2,
         2,
         0},
        {"narrowed and alone are no faults",
         {{E::kSent, Change(), true, P::kInFlight},
          {E::kNarrowed, Change(206, 0), true, P::kPending},
          {E::kSent, Change(), true, P::kInFlight},
          {E::kAlone, Change(416, 0), true, P::kPending},
          {E::kSent, Change(), true, P::kInFlight},
          {E::kRefusedByStatus, Change(416), true, P::kFailed}},
         Outcome::kRefusedByStatus,
         3,
         0,
         0},
        {"a 404 is not found",
         {{E::kSent, Change(), true, P::kInFlight}, {E::kRefusedByStatus, Change(404), true, P::kFailed}},
         Outcome::kNotFound,
         1,
         0,
         0},
        {"a 2xx refused is an answer not as asked",
         {{E::kSent, Change(), true, P::kInFlight}, {E::kRefusedByStatus, Change(200), true, P::kFailed}},
         Outcome::kMalformedAnswer,
         1,
         0,
         0},
        {"retry after, past the retries",
         {{E::kSent, Change(), true, P::kInFlight}, {E::kRetryAfter, Change(503, 0), true, P::kFailed}},
         Outcome::kRefusedByStatus,
         1,
         1,
         0},
        {"a version change restarts even a written record; a second one fails it",
         {{E::kSent, Change(), true, P::kInFlight},
          {E::kBodySplit, Change(200, 2, "", -1, 10), true, P::kComplete},
          {E::kFlushed, Change(), true, P::kWritten},
          {E::kVersionChanged, Change(), true, P::kPending},
          {E::kVersionLost, Change(), true, P::kFailed},
          {E::kVersionChanged, Change(), false, P::kFailed}},
         Outcome::kVersionChanged,
         1,
         0,
         0},
        {"a write failure of a complete record",
         {{E::kSent, Change(), true, P::kInFlight},
          {E::kBodySplit, Change(206, 2, "", -1, 10), true, P::kComplete},
          {E::kWriteFailed, Change(), true, P::kFailed}},
         Outcome::kWriteFailed,
         1,
         0,
         0},
        {"interrupted while pending", {{E::kInterrupted, Change(), true, P::kFailed}}, Outcome::kInterrupted, 0, 0, 0},
        {"complete records are not interrupted",
         {{E::kSent, Change(), true, P::kInFlight},
          {E::kBodySplit, Change(206, 2, "", -1, 10), true, P::kComplete},
          {E::kInterrupted, Change(), false, P::kComplete},
          {E::kTransportFault, Change(), false, P::kComplete}},
         Outcome::kNoAttemptLeft,
         1,
         0,
         10},
        {"cannot be sent: only before it was",
         {{E::kCannotBeSent, Change(), true, P::kFailed}},
         Outcome::kCannotBeSent,
         0,
         0,
         0},
        {"a record in flight is not sent again, nor flushed",
         {{E::kSent, Change(), true, P::kInFlight},
          {E::kSent, Change(), false, P::kInFlight},
          {E::kFlushed, Change(), false, P::kInFlight},
          {E::kCannotBeSent, Change(), false, P::kInFlight},
          {E::kTransportFailed, Change(0), true, P::kFailed}},
         Outcome::kTransport,
         1,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        d::RecordState s;
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(d::Apply(s, c.steps[k].event, c.steps[k].change), c.steps[k].applies);
            EXPECT_EQ(s.phase, c.steps[k].phase);
        }
        if (s.phase == P::kFailed) {
            EXPECT_EQ(s.outcome, c.outcome);
        }
        EXPECT_EQ(s.requests, c.requests);
        EXPECT_EQ(s.faults, c.faults);
        EXPECT_EQ(s.bytes, c.bytes);
    }
}

TEST(DownloadPolicy, FaultsBackOffAndAServersWaitIsKeptAndNoted) {
    d::RecordState s;
    std::vector<float> waits;
    for (int k = 0; k < 9; ++k) {
        ASSERT_TRUE(d::Apply(s, E::kSent));
        ASSERT_TRUE(d::Apply(s, E::kTransportFault, Change(0, 100)));
        waits.push_back(s.wait);
    }
    // 0.25 s, doubled each time, up to 16 s.
    const std::vector<float> expected = {0.25F, 0.5F, 1, 2, 4, 8, 16, 16, 16};
    EXPECT_EQ(waits, expected);
    // A Retry-After longer than the back-off is kept; the next send forgets it.
    d::RecordState r;
    ASSERT_TRUE(d::Apply(r, E::kSent));
    ASSERT_TRUE(d::Apply(r, E::kRetryAfter, Change(503, 3, "HTTP 503", 30)));
    EXPECT_EQ(r.wait, 30.0F);
    EXPECT_EQ(r.phase, P::kPending);
    ASSERT_TRUE(d::Apply(r, E::kSent));
    EXPECT_EQ(r.wait, 0.0F);
    // Past the retries, the reason notes the attempts.
    ASSERT_TRUE(d::Apply(r, E::kTransportFault, Change(0, 1, "the server stalled past the timeout")));
    EXPECT_EQ(r.phase, P::kFailed);
    EXPECT_EQ(r.reason, "the server stalled past the timeout" + d::AttemptsNote(2));
    EXPECT_EQ(d::AttemptsNote(1), " (1 attempt)");
    EXPECT_EQ(d::AttemptsNote(2), " (2 attempts)");
    // A status above 999 is kept as 999, the field's most.
    d::RecordState big;
    ASSERT_TRUE(d::Apply(big, E::kSent, Change(123456)));
    EXPECT_EQ(big.status, 999U);
}

TEST(DownloadPolicy, AServersRangeLimitIsLearnedPerServerAndOnlyEverLowered) {
    d::ServerRanges known;
    EXPECT_EQ(d::RangesFor(known, "http://a.example/x", 10), 10U);
    d::LearnRanges(known, "http://a.example/x", 4);
    EXPECT_EQ(d::RangesFor(known, "http://A.EXAMPLE/other", 10), 4U);  // the server, not the URL
    EXPECT_EQ(d::RangesFor(known, "http://a.example:81/x", 10), 10U);  // another port, another server
    EXPECT_EQ(d::RangesFor(known, "https://a.example/x", 10), 10U);
    d::LearnRanges(known, "http://a.example/y", 7);  // never raised
    EXPECT_EQ(d::RangesFor(known, "http://a.example/x", 10), 4U);
    d::LearnRanges(known, "http://a.example/y", 0);  // at least one
    EXPECT_EQ(d::RangesFor(known, "http://a.example/x", 10), 1U);
    EXPECT_EQ(d::RangesFor(known, "http://a.example/x", 0), 1U);  // no limit of the run: the server's
    EXPECT_EQ(d::RangesFor(known, "http://b.example/x", 0), 0U);
}

}  // namespace
