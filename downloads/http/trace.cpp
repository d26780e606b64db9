#include "trace.h"

#include <algorithm>
#include <cstdio>

#include "text/ascii.h"

namespace tavrin::downloads::detail {

namespace {

constexpr std::size_t kMaxTraceLine = 2000;
constexpr const char* kMask = "***";

// A query name that may hold a secret's value: a signature ("sgn", "sig",
// "X-Amz-Signature"), a token, a key, a password, a secret, a session,
// credentials or authentication.
bool SecretName(std::string_view name) {
    const std::string lower = LowerAscii(name);
    for (const char* word : {"sig", "sgn", "token", "key", "pass", "secret", "auth", "cred", "session"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Headers whose values say how a request or an answer is framed, which bytes
// and which version it is about, and where it goes: never a secret.
bool PlainHeader(std::string_view name) {
    for (const char* plain : {"Range",
                              "If-Range",
                              "Host",
                              "User-Agent",
                              "Accept",
                              "Accept-Encoding",
                              "Accept-Ranges",
                              "Content-Type",
                              "Content-Length",
                              "Content-Range",
                              "Content-Encoding",
                              "Transfer-Encoding",
                              "Connection",
                              "Keep-Alive",
                              "Proxy-Connection",
                              "Expect",
                              "ETag",
                              "Last-Modified",
                              "Date",
                              "Retry-After",
                              "Location",
                              "Server",
                              "Cache-Control",
                              "Vary",
                              "Age",
                              "Expires",
                              "If-None-Match",
                              "If-Modified-Since"}) {
        if (IEquals(name, plain)) {
            return true;
        }
    }
    return false;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The query with the values of secret names masked.
std::string MaskedQuery(std::string_view query) {
    std::string out;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && SecretName(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1));
            out += kMask;
        } else {
            out.append(pair);
        }
        if (amp == std::string_view::npos) {
            return out;
        }
        out += '&';
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

std::string TracePrintable(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxTraceLine) + 8);
    for (const char c : text) {
        if (out.size() >= kMaxTraceLine) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string MaskedURL(std::string_view url) {
    std::string out;
    // The user's part of the authority: its password (or a lone name, which
    // may be a token) masked.
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t authority = scheme + 3;
        const std::size_t end = std::min(url.find_first_of("/?#", authority), url.size());
        const std::size_t at = url.substr(0, end).rfind('@');
        out.append(url.substr(0, authority));
        if (at != std::string_view::npos && at >= authority) {
            const std::string_view user = url.substr(authority, at - authority);
            const std::size_t colon = user.find(':');
            out +=
                colon == std::string_view::npos ? std::string(kMask) : std::string(user.substr(0, colon + 1)) + kMask;
            out += '@';
            url.remove_prefix(at + 1);
        } else {
            url.remove_prefix(authority);
        }
    }
    const std::size_t hash = url.find('#');
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
    url = url.substr(0, hash);
    const std::size_t question = url.find('?');
    out.append(url.substr(0, question));
    if (question != std::string_view::npos) {
        out += '?';
        out += MaskedQuery(url.substr(question + 1));
    }
    if (!fragment.empty()) {
        out += "#";
        out += kMask;
    }
    return TracePrintable(out);
}

std::string TraceHeader(std::string_view name, std::string_view value, bool secrets) {
    std::string line(name);
    line += ": ";
    if (!secrets && IEquals(name, "Location")) {
        line += MaskedURL(value);
    } else if (secrets || PlainHeader(name)) {
        line.append(value);
    } else {
        line += kMask;
    }
    return TracePrintable(line);
}

std::string TraceHeadLine(std::string_view line, bool first, bool request, bool secrets) {
    if (!first && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A folded line goes on with the header before it.
        return secrets ? TracePrintable(Trimmed(line)) : std::string(kMask);
    }
    line = Trimmed(line);
    if (line.empty()) {
        return {};
    }
    if (first && request) {
        // METHOD TARGET VERSION: the target may be a whole URL (to a proxy).
        const std::size_t a = line.find(' ');
        const std::size_t b = line.rfind(' ');
        if (a == std::string_view::npos || b <= a) {
            return TracePrintable(line);
        }
        const std::string_view target = line.substr(a + 1, b - a - 1);
        return TracePrintable(line.substr(0, a + 1)) + (secrets ? TracePrintable(target) : MaskedURL(target)) +
               TracePrintable(line.substr(b));
    }
    if (line.substr(0, 5) == "HTTP/") {
        return TracePrintable(line);  // a status line
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return secrets ? TracePrintable(line) : std::string(kMask);  // a folded line, or none of a header
    }
    return TraceHeader(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)), secrets);
}

}  // namespace tavrin::downloads::detail
