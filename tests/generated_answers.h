// Generated batch answers, and what a real JSON parser reads from them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gen {

// A record as the selection rules of a batch answer define it, in UTF-8.
struct Header {
    // A missing name or value is left empty, so a comparison cannot tell it from an empty string.
    std::string name, value;
    bool operator==(const Header& o) const { return name == o.name && value == o.value; }
};
// Texts that are missing or of a wrong type stay empty, while the optional element keeps "absent"
// apart from 0.
struct Entry {
    std::string source, boid, filename, format, version, type, derivedVersion, url;
    std::optional<unsigned long long> element;
    std::vector<Header> headers;
    bool operator==(const Entry& o) const {
        // A new member has to be added here too, or differences in it go unnoticed. Headers must
        // match in order as well.
        return source == o.source && boid == o.boid && filename == o.filename && format == o.format &&
               version == o.version && type == o.type && derivedVersion == o.derivedVersion && url == o.url &&
               element == o.element && headers == o.headers;
    }
};

// Readable failure messages.
inline void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{source=" << e.source << " boid=" << e.boid << " filename=" << e.filename << " format=" << e.format
        << " version=" << e.version << " type=" << e.type
        << " element=" << (e.element ? std::to_string(*e.element) : "-") << " derivedVersion=" << e.derivedVersion
        << " url=" << e.url << " headers=";
    for (const auto& h : e.headers) {
        *os << "(" << h.name << ": " << h.value << ")";
    }
    *os << "}";
}

// Every choice comes from the one rng_, so the same build, seed and sequence of calls repeat the
// same answers. An added or removed draw changes everything generated after it.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // A well-formed batch answer: random members in random order, blanks,
    // unknown and wrong-typed members, strings with brackets, quotes and
    // escapes, numbers at the 64-bit edge.
    std::string Answer() {
        std::string out = "{";
        std::vector<std::string> members;
        if (Chance(3)) {
            members.push_back(Key("requestId") + String());
        }
        // This inner "files" array must not be taken for the one at the top level.
        if (Chance(3)) {
            members.push_back(Key("meta") + "{" + Key("files") + "[{\"url\":\"inner\"}]}");
        }
        // The array is written even when n is 0, so Oracle, which requires "files", can read every
        // answer.
        std::string files = Key("files") + "[";
        const int n = Int(0, 6);
        for (int i = 0; i < n; ++i) {
            files += (i ? "," : "") + Blank() + EntryText() + Blank();
        }
        files += "]";
        members.push_back(files);
        Shuffle(members);
        for (std::size_t i = 0; i < members.size(); ++i) {
            out += (i ? "," : "") + Blank() + members[i] + Blank();
        }
        return out + "}";
    }

private:
    // A text member is missing in 1 of 4 cases and wrong in 1 of 8 of the rest: 8/32 missing, 3/32
    // wrong, 21/32 a string.
    std::string EntryText() {
        static const char* const kText[] = {"source",  "boid", "filename",       "format",
                                            "version", "type", "derivedVersion", "url"};
        std::vector<std::string> members;
        for (const char* name : kText) {
            if (Chance(4)) {
                continue;  // missing
            }
            members.push_back(Key(name) + (Chance(8) ? Wrong() : String()));
        }
        if (!Chance(3)) {
            members.push_back(Key("element") + (Chance(5) ? Wrong() : Number()));
        }
        if (!Chance(4)) {
            members.push_back(Key("headers") + (Chance(8) ? Wrong() : Headers()));
        }
        if (Chance(2)) {
            // The nested object repeats the names "url" and "headers", which must not count as
            // members of the entry.
            members.push_back(Key("extra") + Nested());
        }
        Shuffle(members);
        std::string out = "{";
        for (std::size_t i = 0; i < members.size(); ++i) {
            out += (i ? "," : "") + Blank() + members[i] + Blank();
        }
        return out + "}";
    }

    // Name and value are each missing or wrong in 1/5 + 4/5 * 1/6 = 1/3 of the cases, so about 1
    // object in 9 has neither as a string and yields no header.
    std::string Headers() {
        std::string out = "[";
        const int n = Int(0, 3);
        for (int i = 0; i < n; ++i) {
            std::vector<std::string> members;
            if (!Chance(5)) {
                members.push_back(Key("name") + (Chance(6) ? Wrong() : String()));
            }
            if (!Chance(5)) {
                members.push_back(Key("value") + (Chance(6) ? Wrong() : String()));
            }
            if (Chance(4)) {
                members.push_back(Key("url") + String());
            }
            Shuffle(members);
            out += (i ? "," : "") + Blank() + "{";
            for (std::size_t k = 0; k < members.size(); ++k) {
                out += (k ? "," : "") + Blank() + members[k];
            }
            out += "}";
        }
        // The non-object comes last, so the headers before it still count. The comma is needed
        // only if there are any.
        if (Chance(6)) {
            out += std::string(n ? "," : "") + "\"not an object\"";
        }
        return out + "]";
    }

    std::string Nested() {
        // The "]" inside a string must not be counted as the end of the list.
        return "{" + Key("url") + String() + "," + Key("headers") + "[{\"name\":\"x\"}]," + Key("list") +
               "[1,\"]\",{}]}";
    }

    // These values are wrong for a text and for the element alike; as the value of "headers", the
    // array holds no object and so gives no header.
    std::string Wrong() {
        switch (Int(0, 5)) {
            case 0: return "null";
            case 1: return "true";
            case 2: return "-" + std::to_string(Int(1, 99));
            case 3: return "[\"a\"]";
            case 4: return "{\"source\":\"inner\"}";
            // This is 2^64, one more than an unsigned 64-bit number can hold, so the parser reads
            // it as a floating-point number and Oracle takes no element from it.
            default: return "18446744073709551616";
        }
    }

    std::string Number() {
        switch (Int(0, 4)) {
            case 0: return "0";
            // The largest unsigned 64-bit value, which must still be read exactly.
            case 1: return "18446744073709551615";
            // 2^32, the first value that needs more than 32 bits.
            case 2: return "4294967296";
            default: return std::to_string(Int(1, 100000));
        }
    }

    std::string String() {
        // The pieces are JSON source text, so an escape stays an escape in the answer. The
        // surrogate pair is one piece, since half of it would make the string invalid.
        static const char* const kPieces[] = {
            "a",           "B1",         "]",       "[",       "{",       "}", "\\\"", "\\\\",
            "\\/",         "\\n",        "\\t",     "\\u00e9", "\\u20AC", ",", ":",    "\\ud83d\\ude00",
            "caf\xC3\xA9", "bytes=0-99", "\"url\"", " "};
        std::string out = "\"";
        const int n = Int(0, 6);
        for (int i = 0; i < n; ++i) {
            const char* piece = kPieces[Int(0, static_cast<int>(std::size(kPieces)) - 1)];
            // The piece with bare quotes would end the string early, so its escaped form goes in
            // instead.
            out += std::string(piece) == "\"url\"" ? "\\\"url\\\"" : piece;
        }
        return out + "\"";
    }

    // The name is written as it stands, so it must contain nothing that needs escaping.
    std::string Key(const std::string& name) { return "\"" + name + "\"" + Blank() + ":" + Blank(); }

    std::string Blank() {
        // Only JSON's own whitespace appears here, and three of the seven choices are empty. The
        // range in the next line must follow the number of entries.
        static const char* const kBlanks[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
        return kBlanks[Int(0, 6)];
    }

    // True once in oneIn draws on average; oneIn must be at least 1, and 1 gives true each time.
    bool Chance(int oneIn) { return Int(0, oneIn - 1) == 0; }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <class V>
    void Shuffle(V& v) {
        std::shuffle(v.begin(), v.end(), rng_);
    }

    std::mt19937 rng_;
};

// The records of a batch answer by a real parser and the selection rules:
// string members from strings, element from an unsigned integer, headers
// from the object elements of "headers" up to the first non-object.
inline std::vector<Entry> Oracle(const std::string& answer) {
    std::vector<Entry> out;
    // The parser throws on malformed text, so answer must be valid JSON.
    const auto json = nlohmann::json::parse(answer);
    for (const auto& item : json.at("files")) {
        // The first non-object ends the list, and records after it are not read.
        if (!item.is_object()) {
            break;
        }
        Entry e;
        bool selected = false;
        // Copies a string member and leaves the field alone otherwise. With selects set, the
        // member's presence is enough to keep the record, even if the string is empty.
        const auto text = [&](const char* name, std::string& field, bool selects) {
            const auto it = item.find(name);
            if (it != item.end() && it->is_string()) {
                field = it->get<std::string>();
                selected = selected || selects;
            }
        };
        text("source", e.source, true);
        text("boid", e.boid, true);
        text("filename", e.filename, true);
        text("format", e.format, true);
        text("version", e.version, true);
        text("type", e.type, true);
        // This member is stored but does not select: an entry with nothing but a derivedVersion
        // gives no record.
        text("derivedVersion", e.derivedVersion, false);
        text("url", e.url, true);
        const auto element = item.find("element");
        // Negative numbers and 18446744073709551616 fail this test, so they neither set the
        // element nor select the record.
        if (element != item.end() && element->is_number_unsigned()) {
            e.element = element->get<unsigned long long>();
            selected = true;
        }
        // Headers do not select the record either.
        const auto headers = item.find("headers");
        if (headers != item.end() && headers->is_array()) {
            for (const auto& h : *headers) {
                if (!h.is_object()) {
                    break;
                }
                Header header;
                bool any = false;
                if (h.contains("name") && h["name"].is_string()) {
                    header.name = h["name"].get<std::string>();
                    any = true;
                }
                if (h.contains("value") && h["value"].is_string()) {
                    header.value = h["value"].get<std::string>();
                    any = true;
                }
                // One string of the two is enough: a header with a name alone is kept with an
                // empty value.
                if (any) {
                    e.headers.push_back(header);
                }
            }
        }
        if (selected) {
            out.push_back(e);
        }
    }
    return out;
}

}  // namespace gen
