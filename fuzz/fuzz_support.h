// Helpers shared by the fuzz harnesses: both string types from the same
// bytes, outputs as UTF-8, and a strict JSON checker.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

#include "json/structurals.h"
#include "platform/text.h"

namespace fuzz {

using Narrow = TavrinURLServices<std::string>;
using Unicode = TavrinURLServices<OskUnicodeString>;

inline std::string Utf8(const std::string& s) {
    return s;
}
inline std::string Utf8(const OskUnicodeString& s) {
    return s.ToUTF8();
}

// The same text in the Unicode string type: ASCII unit for unit, other bytes
// through the UTF-8 reading of the platform string.
inline OskUnicodeString ToUnicode(const std::string& s) {
    std::u16string units;
    units.reserve(s.size());
    for (const char c : s) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return OskUnicodeString(std::u16string_view(units));
}

inline bool IsAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

// The code units of a text.
template <class T>
std::size_t Units(const T& text) {
    return tavrin::detail::Text<T>::ViewOf(text).size();
}

// A Diagnostic agrees with the result it came with: a reason exactly when
// the call failed, an index into the list, a position within the input (its
// end included).
inline void CheckDiagnostic(const tavrin::Diagnostic& d, long code, std::size_t entries, std::size_t units,
                            const char* what) {
    Check(d.result == code, what);
    Check((d.reason == tavrin::Reason::kNone) == (code == tavrin::kOk), what);
    Check(d.index == tavrin::kNoIndex || d.index < entries, what);
    Check(d.position == tavrin::kNoIndex || d.position <= units, what);
}

// A strict JSON grammar check; bytes of 0x80 and above are taken as they are
// inside strings.
class JsonChecker {
public:
    static bool Valid(std::string_view text) {
        JsonChecker c(text);
        c.Blanks();
        if (!c.Value(0)) {
            return false;
        }
        c.Blanks();
        return c.pos_ == text.size();
    }

private:
    explicit JsonChecker(std::string_view t) : t_(t) {}

    bool Value(int depth) {
        if (depth > 64 || pos_ >= t_.size()) {
            return false;
        }
        switch (t_[pos_]) {
            case '{': return Container(depth, '}', true);
            case '[': return Container(depth, ']', false);
            case '"': return String();
            case 't': return Word("true");
            case 'f': return Word("false");
            case 'n': return Word("null");
            default: return Number();
        }
    }

    bool Container(int depth, char close, bool object) {
        ++pos_;
        Blanks();
        if (Peek(close)) {
            ++pos_;
            return true;
        }
        for (;;) {
            if (object) {
                if (!String()) {
                    return false;
                }
                Blanks();
                if (!Peek(':')) {
                    return false;
                }
                ++pos_;
                Blanks();
            }
            if (!Value(depth + 1)) {
                return false;
            }
            Blanks();
            if (Peek(',')) {
                ++pos_;
                Blanks();
                continue;
            }
            if (Peek(close)) {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    bool String() {
        if (!Peek('"')) {
            return false;
        }
        for (++pos_; pos_ < t_.size(); ++pos_) {
            const auto c = static_cast<unsigned char>(t_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (++pos_ >= t_.size()) {
                    return false;
                }
                const char e = t_[pos_];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k) {
                        if (++pos_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[pos_]))) {
                            return false;
                        }
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    }

    bool Number() {
        const std::size_t start = pos_;
        if (Peek('-')) {
            ++pos_;
        }
        if (Peek('0')) {
            ++pos_;
        } else if (pos_ < t_.size() && t_[pos_] >= '1' && t_[pos_] <= '9') {
            while (pos_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[pos_]))) {
                ++pos_;
            }
        } else {
            return false;
        }
        return pos_ > start;
    }

    bool Word(std::string_view w) {
        if (t_.substr(pos_, w.size()) != w) {
            return false;
        }
        pos_ += w.size();
        return true;
    }

    void Blanks() {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool Peek(char c) const { return pos_ < t_.size() && t_[pos_] == c; }

    std::string_view t_;
    std::size_t pos_ = 0;
};

// Lines of the input, for harnesses that take lists.
inline std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        const std::size_t nl = s.find('\n', pos);
        out.push_back(s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) {
            break;
        }
        pos = nl + 1;
    }
    return out;
}

// Every walk on tokens reads an answer as the byte walk does: decodedOn(path)
// gives the answer decoded on that walk (nothing: the byte walk) as a text.
template <class DecodedOn>
void CompareWalks(DecodedOn decodedOn) {
    using tavrin::detail::ScanPath;
    const std::string bytes = decodedOn(std::optional<ScanPath>());
    for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
        if (tavrin::detail::Available(path)) {
            Check(decodedOn(std::optional<ScanPath>(path)) == bytes, "a walk on tokens read the answer differently");
        }
    }
}

}  // namespace fuzz
