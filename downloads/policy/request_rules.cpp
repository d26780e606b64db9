/*
 * Decides which records and headers may be sent, and turns the Range values of records into
 * numbers. RecordError runs the library's check, then IsSendableHeader over each header, and
 * returns the first objection in words. The range helpers rest on ReadRangeItems, which leaves the
 * parsing to the library; ResolveRange then fits an item already read to a content's size. The
 * functions share no changing state, so they can be called in any order.
 */
#include "request_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "files/file_names.h"
#include "text/ascii.h"

namespace tavrin::downloads::detail {

namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7F may have.
bool IsTokenChar(unsigned char c) {
    if (std::isalnum(c) != 0) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~': return true;
        default: return false;
    }
}

}  // namespace

bool IsSendableHeader(std::string_view name, std::string_view value) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!IsTokenChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    // Tab and bytes from 0x80 up pass, and so does an empty value; a CR or LF would end the header
    // early and let the value start another one.
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) {
            return false;
        }
    }
    // Entries must be in lower case, since the name is lowered before the comparison.
    static const std::array<const char*, 10> kFraming = {
        "host",    "content-length", "transfer-encoding", "connection",      "upgrade", "te",
        "trailer", "expect",         "keep-alive",        "proxy-connection"};
    const std::string lower = LowerAscii(name);
    for (const char* f : kFraming) {
        if (lower == f) {
            return false;
        }
    }
    return true;
}

bool ReadRangeItems(const std::string& value, std::vector<RangeItem>& items) {
    return TavrinURLServices<std::string>::ReadRangeValue(value, items) == tavrin::kOk;
}

// On false, `first` and `last` keep what the caller had in them.
bool ReadOneRange(const std::string& value, unsigned long long& first, unsigned long long& last) {
    std::vector<RangeItem> items;
    if (!ReadRangeItems(value, items) || items.size() != 1 || items.front().kind != RangeItem::Kind::closed) {
        return false;
    }
    first = items.front().first;
    last = items.front().last;
    return true;
}

// With "bytes=100-199" and 40 bytes held, the rest is 140-199. `rest` may already be changed when
// this returns false, so it counts only on true.
bool RestOfRecord(const TavrinURLServices<std::string>::DynamicURLOnObject& record, unsigned long long have,
                  RangeItem& rest) {
    const TavrinURLServices<std::string>::HeaderField* range = nullptr;
    for (const auto& h : record.headers) {
        if (IEquals(h.name, "If-Range")) {
            return false;
        }
        // The first Range wins, but the loop runs on, because an If-Range further down must still
        // refuse the record.
        range = IEquals(h.name, "Range") && range == nullptr ? &h : range;
    }
    std::vector<RangeItem> items;
    if (range == nullptr) {
        rest = RangeItem();
        rest.kind = RangeItem::Kind::open;
    } else if (!ReadRangeItems(range->value, items) || items.size() != 1 ||
               items.front().kind == RangeItem::Kind::suffix) {
        return false;
    } else {
        rest = items.front();
    }
    // Tests before adding, as the unsigned sum would otherwise wrap round to a small position.
    if (rest.first > ~0ULL - have) {
        return false;
    }
    rest.first += have;
    // A closed range already held in full leaves nothing to ask: 100-199 with 100 bytes held would
    // start at 200.
    return rest.kind != RangeItem::Kind::closed || rest.first <= rest.last;
}

// For a size of 1000, closed 900-1500 gives 900-999, a suffix of 300 gives 700-999 and a suffix of
// 2000 gives 0-999. An empty content is refused first, since size - 1 would wrap.
bool ResolveRange(const RangeItem& item, unsigned long long size, unsigned long long& first, unsigned long long& last) {
    if (size == 0) {
        return false;
    }
    switch (item.kind) {
        case RangeItem::Kind::closed:
            first = item.first;
            last = std::min(item.last, size - 1);
            break;
        case RangeItem::Kind::open:
            first = item.first;
            last = size - 1;
            break;
        case RangeItem::Kind::suffix:
            first = item.length >= size ? 0 : size - item.length;
            last = size - 1;
            break;
    }
    // Catches both a start at or past the end and a suffix of length zero, whose start equals the
    // size.
    return first < size;
}

std::string RecordError(const TavrinURLServices<std::string>::DynamicURLOnObject& r) {
    if (r.url.empty()) {
        return "it has no url";
    }
    tavrin::Diagnostic d;
    if (TavrinURLServices<std::string>::CheckSendable(r, d) != tavrin::kOk) {
        switch (d.reason) {
            case tavrin::Reason::kNotHttpURL: return "its url is neither http nor https";
            case tavrin::Reason::kControlInURL: return "its url holds a control character or NUL";
            default:
                // The index is checked against the headers before use; without a matching header
                // the words stay general.
                return d.index < r.headers.size()
                           ? "its header \"" + SafeComponent(r.headers[d.index].name) + "\" cannot be sent"
                           : "a header of it cannot be sent";
        }
    }
    for (const auto& h : r.headers) {
        if (!IsSendableHeader(h.name, h.value)) {
            return "its header \"" + SafeComponent(h.name) + "\" cannot be sent";
        }
    }
    return {};
}

bool KeptApart(const TavrinURLServices<std::string>::DynamicURLOnObject& r) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    // The count is tested first, so front() is never called on an empty list.
    return r.headers.size() != 1 || !IEquals(r.headers.front().name, "Range") ||
           !ReadOneRange(r.headers.front().value, first, last);
}

unsigned long long KnownLength(const TavrinURLServices<std::string>::DynamicURLOnObject& r) {
    std::vector<RangeItem> items;
    if (r.headers.size() != 1 || !IEquals(r.headers.front().name, "Range") ||
        !ReadRangeItems(r.headers.front().value, items)) {
        return 0;
    }
    unsigned long long n = 0;
    for (const auto& item : items) {
        // Both ends are included, hence the + 1: 0-99 and 200-299 add up to 200.
        n += item.kind == RangeItem::Kind::closed ? item.last - item.first + 1 : 0;
    }
    return n;
}

// Fields not copied here keep the defaults of HttpClientSettings until the caller sets them.
HttpClientSettings SharedClientSettings(const RunSettings& settings) {
    HttpClientSettings http;
    http.caFile = settings.caFile;
    http.userAgent = settings.userAgent;
    http.handleHook = settings.handleHook;
    http.httpProxy = settings.httpProxy;
    http.httpsProxy = settings.httpsProxy;
    http.noProxy = settings.noProxy;
    http.trace = settings.trace;
    http.traceSecrets = settings.traceSecrets;
    http.maxRate = settings.maxRate;
    return http;
}

}  // namespace tavrin::downloads::detail
