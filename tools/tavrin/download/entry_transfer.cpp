/*
 * Turns one merged entry into an HTTP request, splits the answer into its records' temporary files
 * as bytes arrive, and settles each record's state when the transfer ends. Request comes first,
 * then OnResponse and OnHeader for an answer's head, OnBody for its bytes, and OnDone once. Flags
 * set while streaming are only judged in OnDone. Outcomes go into the shared TransferContext: a
 * record left pending is asked for again by the next round, and server limits lowered here shape
 * how that round merges.
 */
#include "entry_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "request_rules.h"

namespace tavrin_tool::download {

namespace {

// File descriptors one transfer holds at most; the objects of a part come
// one after the other, so few are reopened.
constexpr std::size_t kMaxOpenFiles = 16;

// Sizes are compared first because std::equal reads as many characters of b as a has. The casts
// matter: std::tolower is undefined for a negative char.
bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Transport failures after which a new attempt can help.
bool Retryable(int curlCode) {
    switch (curlCode) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_NOT_BUILT_IN:
        case CURLE_WRITE_ERROR:
        case CURLE_OUT_OF_MEMORY:
        // A certificate that is not trusted stays untrusted: asking again
        // only waits longer for the same refusal.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_ABORTED_BY_CALLBACK: return false;
        // Codes not listed count as passing trouble; the retry limit in Fault bounds them.
        default: return true;
    }
}

std::string TransportReason(const HttpOutcome& o) {
    if (!o.refusal.empty()) {
        return o.refusal;
    }
    switch (o.curlCode) {
        case CURLE_UNSUPPORTED_PROTOCOL: return "a redirect leads to a scheme other than http and https";
        case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
        case CURLE_OPERATION_TIMEDOUT: return "the server stalled past the timeout";
        case CURLE_COULDNT_CONNECT: return "the connection was refused";
        case CURLE_ABORTED_BY_CALLBACK: return "interrupted";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "the server's certificate is not trusted (--cacert names a CA to trust): " + o.curlError;
        default: return "transfer failed: " + o.curlError;
    }
}

}  // namespace

EntryTransfer::EntryTransfer(TransferContext& ctx, const Services::MergedURLOnObjects& entry,
                             const std::vector<Services::DynamicURLOnObject>& batch, std::vector<std::size_t> members)
    : m_ctx(ctx), m_entry(entry), m_batch(batch), m_members(std::move(members)) {
    // Ranges in the merged header, not records: coalesced neighbours share one, so this can be
    // lower than m_members.size(). The narrowing in OnDone starts from it.
    if (!m_entry.objects.empty() && !m_entry.headers.empty()) {
        m_ranges = RangeCount(m_entry.headers.front().value);
    }
    // These run parallel to m_members: index k is the same record here, in the splitter's pieces
    // and in its slices.
    m_files.resize(m_members.size());
    m_extent.assign(m_members.size(), 0);
    m_writeError.resize(m_members.size());
}

// Although const, this adds one to each member's request count, so call it once per request
// actually sent.
HttpRequest EntryTransfer::Request() const {
    HttpRequest r;
    r.url = m_entry.url;
    // An entry of one record goes with that record's own headers; a group's
    // first header holds its merged ranges.
    const auto& headers = m_members.size() == 1 ? m_ctx.originals[m_members.front()].headers : m_entry.headers;
    for (const auto& h : headers) {
        r.headers.push_back(HeaderLine(h.name, h.value));
    }
    for (const auto& h : m_ctx.settings.headers) {
        r.headers.push_back(h);
    }
    for (const std::size_t i : m_members) {
        ++m_ctx.records[i].requests;
    }
    return r;
}

void EntryTransfer::OnResponse(int status) {
    m_status = status;
    // Each answer head starts afresh, or a redirect's headers would be taken for those of the
    // answer after it.
    m_contentType.clear();
    m_contentRange.clear();
    m_contentEncoding.clear();
}

void EntryTransfer::OnHeader(std::string_view name, std::string_view value) {
    if (IEquals(name, "Content-Type")) {
        m_contentType = value;
    } else if (IEquals(name, "Content-Range")) {
        m_contentRange = value;
    } else if (IEquals(name, "Content-Encoding")) {
        m_contentEncoding = value;
    }
}

bool EntryTransfer::BeginBody() {
    // Set before any check, so that after a refusal further body bytes stop at the m_streaming
    // test in OnBody instead of starting again.
    m_began = true;
    if (m_status != 200 && m_status != 206) {
        // No flag is set: OnDone decides such an answer by its status alone.
        return false;
    }
    // Byte ranges count the stored bytes; an encoded body cannot be split.
    if (!m_contentEncoding.empty() && !IEquals(m_contentEncoding, "identity")) {
        m_encoded = true;
        return false;
    }
    Services::RangeAnswer answer;
    answer.status = m_status;
    answer.contentType = m_contentType;
    answer.contentRange = m_contentRange;
    if (m_splitter.Begin(m_entry, m_batch, answer) < 0) {
        m_malformed = true;
        return false;
    }
    for (std::size_t k = 0; k < m_members.size(); ++k) {
        const RecordState& s = m_ctx.records[m_members[k]];
        // A file that cannot be created leaves its error in m_writeError[k] and costs only that
        // record; the rest of the group goes on.
        if (m_files[k].Create(m_ctx.dir, s.tempName, m_writeError[k])) {
            m_files[k].Suspend();  // opened again by its first bytes
        }
    }
    m_streaming = true;
    return true;
}

bool EntryTransfer::OnBody(const char* data, std::size_t size) {
    if (!m_began && !BeginBody()) {
        return false;
    }
    if (!m_streaming) {
        return false;
    }
    m_pieces.clear();
    if (m_splitter.Feed(data, size, m_pieces) < 0) {
        m_malformed = true;
        return false;
    }
    for (const auto& piece : m_pieces) {
        const std::size_t k = piece.object;
        if (k >= m_members.size()) {
            m_malformed = true;
            return false;
        }
        if (m_writeError[k].empty() && m_files[k].IsCreated()) {
            if (!m_files[k].HasDescriptor()) {
                // A group of many objects keeps few files open at once.
                while (m_open.size() >= kMaxOpenFiles) {
                    // First opened, first suspended: with files 0 to 15 open, the first bytes for
                    // file 16 suspend file 0, which reopens if more of its bytes come.
                    m_files[m_open.front()].Suspend();
                    m_open.pop_front();
                }
                m_open.push_back(k);
            }
            m_files[k].WriteAt(piece.objectOffset, piece.data, piece.size, m_writeError[k]);
        }
        // The furthest end reached, not a sum: pieces at 0 and 100 of sizes 100 and 50 give 150.
        // OnDone compares it with the slice's length.
        m_extent[k] = std::max(m_extent[k], piece.objectOffset + piece.size);
        m_ctx.bytes += piece.size;
    }
    return true;
}

// Final: a failed record is no longer pending, so no later round picks it up.
void EntryTransfer::Fail(std::size_t k, const std::string& reason) {
    RecordState& s = m_ctx.records[m_members[k]];
    m_files[k].Discard();
    s.phase = RecordState::Phase::kFailed;
    s.reason = reason;
}

// Counts an attempt against the record and leaves it pending until the retries are used up. With
// retries at 2, the first two faults allow another round and the third fails it with "(3
// attempts)". A negative wait means the server named none.
void EntryTransfer::Fault(std::size_t k, const std::string& reason, double wait) {
    RecordState& s = m_ctx.records[m_members[k]];
    m_files[k].Discard();
    ++s.faults;
    s.reason = reason;
    if (s.faults > m_ctx.settings.retries) {
        s.phase = RecordState::Phase::kFailed;
        s.reason = reason + " (" + std::to_string(s.faults) + (s.faults == 1 ? " attempt)" : " attempts)");
        return;
    }
    // Back off a little more after each fault, unless the server said how long.
    const double backoff = 0.25 * static_cast<double>(1U << std::min(s.faults - 1, 6U));
    // Never lowered here; NextDelay takes the longest wait among pending records and caps it by
    // the settings.
    s.wait = std::max(s.wait, wait >= 0 ? wait : backoff);
}

void EntryTransfer::AllFault(const std::string& reason, double wait) {
    for (std::size_t k = 0; k < m_members.size(); ++k) {
        Fault(k, reason, wait);
    }
}

void EntryTransfer::AllFail(const std::string& reason) {
    for (std::size_t k = 0; k < m_members.size(); ++k) {
        Fail(k, reason);
    }
}

void EntryTransfer::DiscardAll() {
    for (auto& f : m_files) {
        f.Discard();
    }
}

// The server served fewer ranges than asked: ask it for at most `ranges`.
void EntryTransfer::Narrow(unsigned long long ranges) {
    // At least 1, because a limit of 0 means unlimited where the next round places its records.
    ranges = std::max(1ULL, ranges);
    auto [it, fresh] = m_ctx.serverRanges.emplace(ServerOf(m_entry.url), ranges);
    if (!fresh) {
        // The limit only goes down, so a late answer to a larger request cannot raise it again.
        it->second = std::min(it->second, ranges);
    }
}

void EntryTransfer::OnDone(const HttpOutcome& outcome) {
    const bool several = m_members.size() > 1;
    // When OnBody refuses a body, curl reports an error although the server did answer; that still
    // counts under its HTTP status. Real transport failures count under 0.
    ++m_ctx.statuses[outcome.curlCode != CURLE_OK && !outcome.abortedByUs ? 0 : m_status];
    if (outcome.curlCode != CURLE_OK && !outcome.abortedByUs) {
        DiscardAll();
        if (Retryable(outcome.curlCode)) {
            AllFault(TransportReason(outcome), -1);
        } else {
            AllFail(TransportReason(outcome));
        }
        return;
    }
    const int status = m_status;
    const std::string http = "HTTP " + std::to_string(status);
    if (m_encoded) {
        AllFail(http + ": the answer is content-encoded");
        return;
    }
    if (status == 200 || status == 206) {
        if (!m_began) {
            BeginBody();  // an empty body
        }
        std::vector<Services::ObjectSlice> slices;
        // A slice count other than the member count would break the shared index k below, so the
        // whole answer is given up.
        if (m_malformed || m_splitter.Finish(slices) < 0 || slices.size() != m_members.size()) {
            // Perhaps a server that cannot write many parts: one range a request.
            DiscardAll();
            if (several) {
                Narrow(1);
            }
            AllFault(http + ": the answer does not match its Content-Range or ends early", -1);
            return;
        }
        std::size_t found = 0;
        for (const auto& s : slices) {
            found += s.found ? 1 : 0;
        }
        if (found < slices.size() && several && status == 206) {
            // Asked for 8 ranges with 3 records found, the limit becomes 3; with none found, 4. It
            // stays below what was asked whenever that was above 1, so the next request is
            // smaller.
            Narrow(std::min(m_ranges > 1 ? m_ranges - 1 : 1, found > 0 ? found : m_ranges / 2));
        }
        for (std::size_t k = 0; k < m_members.size(); ++k) {
            RecordState& s = m_ctx.records[m_members[k]];
            if (!slices[k].found) {
                // No fault is counted while the group can still shrink; the round limit bounds
                // this. With a single range there is nothing left to narrow, so it uses up an
                // attempt.
                if (several && m_ranges > 1) {
                    m_files[k].Discard();  // asked for again in the next round
                    s.reason = http + ": the record's range is not in the answer";
                } else {
                    Fault(k, http + ": the record's range is not in the answer", -1);
                }
                continue;
            }
            // m_extent advances even when a write was skipped or failed, so the length test below
            // cannot notice this.
            if (!m_writeError[k].empty()) {
                Fail(k, m_writeError[k]);
                continue;
            }
            if (m_extent[k] != slices[k].length) {
                Fault(k, http + ": the record's bytes did not all arrive", -1);
                continue;
            }
            std::string error;
            if (m_files[k].Close(slices[k].length, error)) {
                // Not yet the end: the round still has to publish the file, and the report counts
                // only kWritten as downloaded.
                s.phase = RecordState::Phase::kComplete;
                s.bytes = slices[k].length;
            } else {
                Fail(k, error);
            }
        }
        return;
    }
    // Some branches below leave records pending without calling Fault or Fail, so their files are
    // dropped here.
    DiscardAll();
    const double wait = outcome.retryAfterSeconds >= 0 ? static_cast<double>(outcome.retryAfterSeconds) : -1;
    if (status == 416) {
        // One bad range may spoil the whole group, so each record is asked for alone next round.
        // The first member speaks for all, since records are partitioned by this flag. Members
        // already alone fail instead, which prevents a loop.
        if (several && !m_ctx.records[m_members.front()].alone) {
            for (const std::size_t i : m_members) {
                m_ctx.records[i].alone = true;
                m_ctx.records[i].reason = http;
            }
        } else {
            AllFail(http + ": the range is not satisfiable");
        }
    } else if (status == 408 || status == 429 || status >= 500) {
        AllFault(http, wait);
    } else if (m_ranges > 1 && (status == 400 || status == 413 || status == 414 || status == 431)) {
        // Perhaps a request head too long for the server: fewer ranges, asked
        // for again in the next round.
        Narrow(m_ranges / 2);
        for (const std::size_t i : m_members) {
            m_ctx.records[i].reason = http;
        }
    } else if (status >= 300 && status < 400) {
        AllFail(http + ": a redirect that was not followed");
    } else if (status == 0) {
        AllFault("no HTTP answer", -1);
    } else {
        AllFail(http);
    }
}

}  // namespace tavrin_tool::download
