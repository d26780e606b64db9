// JSON written straight to the output as it is produced, through RapidJSON's
// writers: indented (the default), on one line (--compact), or one value per
// line (--format ndjson). Every text is repaired to well-formed UTF-8 first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include "output.h"
#include "utf8.h"

namespace tavrin_tool {

// The stream RapidJSON writes to.
class OutputStream {
public:
    using Ch = char;
    explicit OutputStream(Output& out) : out_(out) {}
    void Put(char c) { out_.Put(c); }
    void Flush() {}  // the tool flushes the output itself

private:
    Output& out_;
};

class JsonOut {
public:
    JsonOut(Output& out, bool pretty)
        : stream_(out), out_(out), compact_(stream_), pretty_(stream_), isPretty_(pretty) {
        pretty_.SetIndent(' ', 2);
    }

    void StartObject() {
        Do([](auto& w) { w.StartObject(); });
    }
    void EndObject() {
        Do([](auto& w) { w.EndObject(); });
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
        out_.Put('\n');
        compact_.Reset(stream_);
        pretty_.Reset(stream_);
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

    OutputStream stream_;
    Output& out_;
    rapidjson::Writer<OutputStream> compact_;
    rapidjson::PrettyWriter<OutputStream> pretty_;
    bool isPretty_;
};

}  // namespace tavrin_tool
