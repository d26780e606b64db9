// What a trace of the HTTP exchanges shows: each request's line and headers
// as sent, each answer's status and headers as received, one line each, with
// what may be a secret masked. A URL's query values whose names speak of a
// signature, a token, a key, a password, a secret, a session or
// authentication, and its user's password, become "***"; of the headers,
// only those known to carry none are shown as they are, every other value
// (Authorization, Cookie, Proxy-Authorization, an application's own) is
// "***". Outside text is shown printable: bytes outside printable ASCII as
// \xHH, the line cut after 2000 bytes.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::downloads::detail {

// The URL (absolute, or a request's target: path and query, or host:port)
// with its secrets masked.
std::string MaskedURL(std::string_view url);

// "Name: value", the value masked unless the header is known to carry no
// secret (or `secrets` says to show them all); a Location's URL masked as
// MaskedURL does.
std::string TraceHeader(std::string_view name, std::string_view value, bool secrets);

// A line of the head as it went or came ("GET /x HTTP/1.1", "Range: ...",
// "HTTP/1.1 206 Partial Content"), masked; empty for the blank line that
// ends a head. `request`: a request's first line is a request line.
std::string TraceHeadLine(std::string_view line, bool first, bool request, bool secrets);

// Outside text fit for a trace line: printable ASCII, \xHH otherwise, cut.
std::string TracePrintable(std::string_view text);

}  // namespace tavrin::downloads::detail
