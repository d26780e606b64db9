// JSON written straight to the output as it is produced, through RapidJSON's
// writers: indented (the default), on one line (--compact), or one value per
// line (--format ndjson). Every text is repaired to well-formed UTF-8 first.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// RapidJSON's own SSE2/SSE4.2 string scan (RAPIDJSON_SSE2, RAPIDJSON_SSE42)
// is left off: in the RapidJSON of Debian 12 (1.1.0) it takes only the code
// units up to 0x19 for control characters, so 0x1A to 0x1F inside a text of
// 16 bytes or more were written raw, which is no JSON. The scan below takes
// its place. RapidJSON's writer is included here only, so that every file of
// the tool sees the same scan.
#if defined(RAPIDJSON_SSE2) || defined(RAPIDJSON_SSE42)
#error "RapidJSON's SSE string scan writes 0x1A-0x1F raw; the tool's JSON is written with its own"
#endif
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace rapidjson {

// Copies the text from is up to its first code unit that JSON escapes (a
// quotation mark, a backslash, or one below 0x20), 16 bytes at a time; the
// writer escapes that one and the last 15 bytes or fewer one by one. True
// while some of the text is left. The writer has reserved room for the whole
// text before it calls this.
template <>
inline bool Writer<StringBuffer>::ScanWriteUnescapedString(StringStream& is, size_t length) {
    const char* p = is.src_;
    const char* const end = is.head_ + length;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // s <= 0x1F, unsigned, exactly when max(s, 0x1F) is 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(s, lastControl), lastControl);
        const __m128i escaped =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(s, quote), _mm_cmpeq_epi8(s, backslash)), control);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(escaped));
        if (mask != 0) {
            const auto plain = static_cast<size_t>(__builtin_ctz(mask));
            std::memcpy(os_->PushUnsafe(plain), p, plain);
            p += plain;
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(os_->PushUnsafe(16)), s);
        p += 16;
    }
    is.src_ = p;
    return is.Tell() < length;
}

}  // namespace rapidjson
#endif

#include "output.h"
#include "utf8.h"

namespace tavrin_tool {

class JsonOut {
public:
    JsonOut(Output& out, bool pretty) : out_(out), compact_(buffer_), pretty_(buffer_), isPretty_(pretty) {
        pretty_.SetIndent(' ', 2);
    }
    ~JsonOut() { Drain(); }
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    void StartObject() {
        Do([](auto& w) { w.StartObject(); });
    }
    void EndObject() {
        Do([](auto& w) { w.EndObject(); });
        if (buffer_.GetSize() >= kDrainSize) {
            Drain();
        }
    }
    void StartArray() {
        Do([](auto& w) { w.StartArray(); });
    }
    void EndArray() {
        Do([](auto& w) { w.EndArray(); });
    }
    void Key(std::string_view k) {
        Do([k](auto& w) { w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); });
    }
    void String(std::string_view s) {
        if (!IsValidUtf8(s)) {
            const std::string repaired = RepairUtf8(s);
            Do([&repaired](auto& w) { w.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size())); });
            return;
        }
        Do([s](auto& w) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); });
    }
    void Number(unsigned long long n) {
        Do([n](auto& w) { w.Uint64(n); });
    }
    void Bool(bool b) {
        Do([b](auto& w) { w.Bool(b); });
    }
    void Null() {
        Do([](auto& w) { w.Null(); });
    }
    void Number(const std::optional<unsigned long long>& n) {
        if (n) {
            Number(*n);
        } else {
            Null();
        }
    }
    template <class V>
    void Member(std::string_view k, const V& v) {
        Key(k);
        Put(v);
    }

    // Ends a top-level value with a line end and makes ready for the next one.
    void EndValue() {
        buffer_.Put('\n');
        compact_.Reset(buffer_);
        pretty_.Reset(buffer_);
        if (buffer_.GetSize() >= kDrainSize) {
            Drain();
        }
    }

    // Hands what is written so far to the output.
    void Drain() {
        out_.Write(std::string_view(buffer_.GetString(), buffer_.GetSize()));
        buffer_.Clear();
    }

private:
    void Put(std::string_view s) { String(s); }
    void Put(const std::string& s) { String(s); }
    void Put(const char* s) { String(s); }
    void Put(bool b) { Bool(b); }
    void Put(unsigned long long n) { Number(n); }
    void Put(const std::optional<unsigned long long>& n) { Number(n); }

    template <class F>
    void Do(F f) {
        if (isPretty_) {
            f(pretty_);
        } else {
            f(compact_);
        }
    }

    // RapidJSON writes fastest into its own buffer; it goes to the output in
    // pieces of about this size.
    static constexpr std::size_t kDrainSize = 1 << 16;

    Output& out_;
    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> compact_;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> pretty_;
    bool isPretty_;
};

}  // namespace tavrin_tool
