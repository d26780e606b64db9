// The state of each record of a download, and the one place it changes.
//
// A record moves only through Apply, by one of the named events below:
//
// | event            | from                       | to                                          |
// |------------------|----------------------------|---------------------------------------------|
// | kSent            | pending                    | in flight                                   |
// | kBodySplit       | in flight                  | complete (bytes in its closed .part file)   |
// | kFlushed         | complete                   | written (renamed to its final name)         |
// | kTransportFault  | in flight                  | pending (a fault), failed past the retries  |
// | kTransportFailed | in flight                  | failed: no new attempt can help             |
// | kAnswerFault     | in flight                  | pending (a fault): the answer is not as     |
// |                  |                            | asked; failed past the retries              |
// | kRetryAfter      | in flight                  | pending after the server's wait (a fault)   |
// | kNarrowed        | in flight                  | pending, no fault: asked with fewer ranges  |
// | kAlone           | in flight                  | pending, no fault: asked in its own request |
// | kRefusedByStatus | in flight                  | failed                                      |
// | kWriteFailed     | in flight, complete        | failed                                      |
// | kVersionChanged  | in flight, complete,       | pending, no fault: asked again from the new |
// |                  | written                    | version (its file removed)                  |
// | kVersionLost     | any but failed             | failed, its file removed                    |
// | kInterrupted     | pending, in flight         | failed                                      |
// | kCannotBeSent    | pending                    | failed                                      |
// | kKept            | pending, complete          | settled without a file of its own: what has |
// |                  |                            | its name stays (kKept, not to replace it)   |
// | kUpToDate        | pending                    | written: an earlier run's file holds its    |
// |                  |                            | bytes, of its resource's version (kUpToDate)|
//
// An event that does not start from one of its states changes nothing (a
// transfer ending after its record was settled elsewhere, say). The event
// that fails a record gives its outcome (OutcomeOf).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <TavrinDownloads.h>

namespace tavrin::downloads::detail {

enum class RecordPhase : std::uint8_t { kPending, kInFlight, kComplete, kWritten, kFailed };

enum class RecordEvent : std::uint8_t {
    kSent,
    kBodySplit,
    kFlushed,
    kTransportFault,
    kTransportFailed,
    kAnswerFault,
    kRetryAfter,
    kNarrowed,
    kAlone,
    kRefusedByStatus,
    kWriteFailed,
    kVersionChanged,
    kVersionLost,
    kInterrupted,
    kCannotBeSent,
    kKept,
    kUpToDate,
};

// A record's state: a few bytes, beyond the reason of a fault.
struct RecordState {
    RecordPhase phase = RecordPhase::kPending;
    bool alone = false;                                // ask for its range in a request of its own
    std::uint16_t status = 0;                          // of the last answer that concerned it (0: none)
    std::uint16_t faults = 0;                          // attempts that failed (it stops counting at its most)
    Outcome outcome = Outcome::kNoAttemptLeft;         // once failed: why
    TransportFault transport = TransportFault::kNone;  // what ended the attempt that gave the reason
    unsigned requests = 0;
    float wait = 0;  // seconds before the next round, as the server asked or as backing off gives
    unsigned long long bytes = 0;
    std::string reason;  // why it failed, or the last fault
};

// What an event brings with it.
struct RecordChange {
    std::string reason;            // the fault or failure in words
    double wait = -1;              // kRetryAfter: the server's wait in seconds
    unsigned retries = 0;          // further attempts allowed after a fault
    unsigned long long bytes = 0;  // kBodySplit: the record's length
    int status = -1;               // the answer's status (0: none came; -1: the event has none)
    TransportFault transport = TransportFault::kNone;
};

// The outcome of a record that an event fails; `status` is its answer's.
inline Outcome OutcomeOf(RecordEvent e, int status) {
    using E = RecordEvent;
    switch (e) {
        case E::kTransportFault:
        case E::kTransportFailed: return Outcome::kTransport;
        case E::kAnswerFault: return Outcome::kMalformedAnswer;
        case E::kRetryAfter: return Outcome::kRefusedByStatus;
        case E::kRefusedByStatus:
            if (status == 404 || status == 410) {
                return Outcome::kNotFound;
            }
            // A 200 or 206 refused is an answer not as asked (content-encoded).
            return status >= 200 && status < 300 ? Outcome::kMalformedAnswer : Outcome::kRefusedByStatus;
        case E::kWriteFailed: return Outcome::kWriteFailed;
        case E::kVersionLost: return Outcome::kVersionChanged;
        case E::kInterrupted: return Outcome::kInterrupted;
        case E::kCannotBeSent: return Outcome::kCannotBeSent;
        case E::kKept: return Outcome::kKept;
        case E::kUpToDate: return Outcome::kUpToDate;
        case E::kFlushed: return Outcome::kWritten;
        case E::kSent:
        case E::kBodySplit:
        case E::kNarrowed:
        case E::kAlone:
        case E::kVersionChanged: break;
    }
    return Outcome::kNoAttemptLeft;
}

// Seconds to wait after the `faults`-th fault in a row when the server said
// nothing: 0.25 s, doubled with each fault up to 16 s.
inline double BackoffSeconds(unsigned faults) {
    return 0.25 * static_cast<double>(1U << std::min(faults == 0 ? 0U : faults - 1, 6U));
}

// The note a reason gets when `faults` used up the retries.
inline std::string AttemptsNote(unsigned faults) {
    return " (" + std::to_string(faults) + (faults == 1 ? " attempt)" : " attempts)");
}

inline bool StartsFrom(RecordEvent e, RecordPhase p) {
    using E = RecordEvent;
    using P = RecordPhase;
    switch (e) {
        case E::kSent:
        case E::kCannotBeSent:
        case E::kUpToDate: return p == P::kPending;
        case E::kBodySplit:
        case E::kTransportFault:
        case E::kTransportFailed:
        case E::kAnswerFault:
        case E::kRetryAfter:
        case E::kNarrowed:
        case E::kAlone:
        case E::kRefusedByStatus: return p == P::kInFlight;
        case E::kFlushed: return p == P::kComplete;
        case E::kWriteFailed: return p == P::kInFlight || p == P::kComplete;
        case E::kVersionChanged: return p == P::kInFlight || p == P::kComplete || p == P::kWritten;
        case E::kVersionLost: return p != P::kFailed;
        case E::kInterrupted: return p == P::kPending || p == P::kInFlight;
        case E::kKept: return p == P::kPending || p == P::kComplete;
    }
    return false;
}

// Applies an event; false (nothing changed) when the record is not in a state
// the event starts from.
inline bool Apply(RecordState& s, RecordEvent e, const RecordChange& c = {}) {
    using E = RecordEvent;
    using P = RecordPhase;
    if (!StartsFrom(e, s.phase)) {
        return false;
    }
    if (c.status >= 0) {
        s.status = static_cast<std::uint16_t>(std::min(c.status, 999));
    }
    switch (e) {
        case E::kSent:
            s.phase = P::kInFlight;
            ++s.requests;
            s.wait = 0;
            break;
        case E::kBodySplit:
            s.phase = P::kComplete;
            s.bytes = c.bytes;
            break;
        case E::kFlushed: s.phase = P::kWritten; break;
        case E::kUpToDate:
            // Written, by the run that made its file; nothing of it was received now.
            s.phase = P::kWritten;
            s.outcome = Outcome::kUpToDate;
            s.bytes = 0;
            break;
        case E::kTransportFault:
        case E::kAnswerFault:
        case E::kRetryAfter: {
            if (s.faults < std::numeric_limits<std::uint16_t>::max()) {
                ++s.faults;
            }
            s.transport = c.transport;
            if (s.faults > c.retries) {
                s.phase = P::kFailed;
                s.outcome = OutcomeOf(e, s.status);
                s.reason = c.reason + AttemptsNote(s.faults);
                break;
            }
            s.phase = P::kPending;
            s.reason = c.reason;
            // Back off a little more after each fault, unless the server said how long.
            const double backoff = BackoffSeconds(s.faults);
            s.wait = static_cast<float>(std::max(static_cast<double>(s.wait), c.wait >= 0 ? c.wait : backoff));
            break;
        }
        case E::kAlone: s.alone = true; [[fallthrough]];
        case E::kNarrowed:
        case E::kVersionChanged:
            s.phase = P::kPending;
            s.outcome = Outcome::kNoAttemptLeft;  // no longer up to date, if it was
            s.reason = c.reason;
            s.transport = c.transport;
            s.bytes = 0;
            break;
        case E::kTransportFailed:
        case E::kRefusedByStatus:
        case E::kWriteFailed:
        case E::kVersionLost:
        case E::kCannotBeSent:
        case E::kInterrupted:
        case E::kKept:
            s.phase = P::kFailed;
            s.outcome = OutcomeOf(e, s.status);
            s.reason = c.reason;
            s.transport = c.transport;
            s.bytes = 0;
            break;
    }
    return true;
}

}  // namespace tavrin::downloads::detail
