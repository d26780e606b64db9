// JSON written straight to the output as it is produced, through RapidJSON's
// writers: indented (the default), on one line (--compact), or one value per
// line (--format ndjson). Every text is repaired to well-formed UTF-8 first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE4_2__) && !defined(RAPIDJSON_SSE42)
#define RAPIDJSON_SSE42
#elif defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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
