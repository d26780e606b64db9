// What an answer, or its absence, means for the records its transfer
// carried: the facts of one exchange in, record events and their words out.
// Pure functions, no network and no files, so that every case can be tried
// on its own; the exchange (exchange/entry_transfer.cpp) applies them.
#pragma once

#include <string>

#include "http/http_client.h"
#include "record_state.h"

namespace tavrin::downloads::detail {

// What one transfer asked for, as far as the policy cares.
struct TransferFacts {
    int status = 0;                 // the answer's status (0: none came)
    bool several = false;           // it carried more than one record
    bool firstAlone = false;        // its first record is already asked for alone
    unsigned long long ranges = 1;  // ranges its request asked for
};

// An event for the records still carried, the words that go with it, and
// what the server is taken to serve from now on.
struct Verdict {
    RecordEvent event = RecordEvent::kAnswerFault;
    std::string reason;
    unsigned long long narrowTo = 0;  // ask this server for at most this many ranges (0: no change)
    bool honourWait = false;          // the server's Retry-After goes with the event
};

// The transfer failed on the transport's side (no answer came whole).
RecordEvent TransportEvent(const HttpOutcome& outcome);
// The transport's failure in words that name no option; `maxTimeSeconds`,
// `speedLimit` and `speedWindow` are the bounds that may have ended it.
std::string TransportWords(const HttpOutcome& outcome, unsigned maxTimeSeconds, unsigned long long speedLimit,
                           unsigned speedWindow);

// An answer whose status says what to do (not a 200 or 206 being split).
Verdict JudgeStatus(const TransferFacts& t);

// A 200 or 206 whose body was found malformed, or whose parts disagree on
// the content's size: a fault; a server that cannot write many parts is
// asked one range a request.
Verdict JudgeMalformed(const TransferFacts& t, std::string reason);

// A split answer found `found` of the `slices` its request asked for: the
// ranges to ask that server for from now on (0: no change). A 206 that left
// some out came from a server with a limit of its own.
unsigned long long NarrowAfterSplit(const TransferFacts& t, std::size_t found, std::size_t slices);

// A record of a split answer that did not complete: its range was missing,
// its file failed (`writeError`), or its bytes were short.
Verdict JudgeIncomplete(const TransferFacts& t, bool missing, const std::string& writeError);

}  // namespace tavrin::downloads::detail
