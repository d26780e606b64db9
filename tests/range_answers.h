// Range answers written the way HTTP servers write them, from a source
// content, for the tests of answer splitting.
#pragma once

#include <string>
#include <vector>

namespace range_answers {

// Content whose bytes take every value and that holds, every 97 bytes, a
// line that looks like a delimiter of the given boundary: a splitter that
// searched the data for the boundary would cut it there.
inline std::string Source(std::size_t size, const std::string& boundary) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>((i * 131 + i / 256 * 7) & 0xFF);
    }
    const std::string fake = "\r\n--" + boundary + "\r\nContent-Range: bytes 0-0/1\r\n\r\n";
    for (std::size_t at = 40; at + fake.size() < size; at += 97) {
        s.replace(at, fake.size(), fake);
    }
    return s;
}

// One part: the resource range it says it holds and the bytes it holds.
struct Part {
    unsigned long long first = 0;
    unsigned long long last = 0;
    std::string total;  // "4096" or "*"
    std::string data;
};

inline Part PartOf(const std::string& source, unsigned long long first, unsigned long long last,
                   bool totalKnown = true) {
    Part p;
    p.first = first;
    p.last = last;
    p.total = totalKnown ? std::to_string(source.size()) : "*";
    p.data = source.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    return p;
}

// How a server writes a multipart/byteranges body.
struct Style {
    std::string preamble;  // before the first delimiter ("\r\n" for some servers)
    std::string contentTypeName = "Content-Type";
    std::string contentRangeName = "Content-Range";
    int contentType = 2;      // 0 absent, 1 empty, 2 a value
    bool rangeFirst = false;  // Content-Range before Content-Type
    std::string padding;      // after each boundary
    std::string extraHeader;  // one more header line, without its line end
    std::string epilogue = "\r\n";
};

// The styles of the five servers measured: nginx, Apache, lighttpd, Caddy, h2o.
inline Style Nginx() {
    Style s;
    s.preamble = "\r\n";
    s.contentTypeName = "Content-Type";
    return s;
}
inline Style Apache() {
    Style s;
    s.preamble = "\r\n";
    s.contentTypeName = "Content-type";
    s.contentRangeName = "Content-range";
    return s;
}
inline Style Lighttpd() {
    Style s;
    s.epilogue = "";
    return s;
}
inline Style Caddy() {
    Style s;
    s.rangeFirst = true;
    s.contentType = 1;
    return s;
}
inline Style H2o() {
    Style s;
    s.epilogue = "\r\n";
    return s;
}

inline std::string Multipart(const std::string& boundary, const std::vector<Part>& parts, const Style& style) {
    std::string body = style.preamble;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        body += (i == 0 ? "--" : "\r\n--") + boundary + style.padding + "\r\n";
        const std::string type = style.contentType == 0   ? ""
                                 : style.contentType == 1 ? style.contentTypeName + ":\r\n"
                                                          : style.contentTypeName + ": application/octet-stream\r\n";
        const std::string range = style.contentRangeName + ": bytes " + std::to_string(p.first) + "-" +
                                  std::to_string(p.last) + "/" + p.total + "\r\n";
        body += style.rangeFirst ? range + type : type + range;
        if (!style.extraHeader.empty()) {
            body += style.extraHeader + "\r\n";
        }
        body += "\r\n" + p.data;
    }
    body += (parts.empty() ? "--" : "\r\n--") + boundary + "--" + style.epilogue;
    return body;
}

}  // namespace range_answers
