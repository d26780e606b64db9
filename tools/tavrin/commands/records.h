// The library's records, field by field, for JSON and for text tables. One
// visit names every field once, so that both forms show the same fields in
// the same order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <TavrinURLServices.h>

#include "core/json_out.h"
#include "core/table.h"
#include "core/text.h"
#include "core/utf8.h"

namespace tavrin_tool {

// Turns the library's records into JSON objects or table rows from a single list of fields per
// record type. An overload of Visit for a derived record first visits its base and then adds its
// own fields, so inherited fields come first. Visit only names fields and hands them to a visitor:
// JsonVisitor writes each one to the JsonOut at once, while CellVisitor stores text cells from
// which TableOf picks by column name. A field added to a Visit therefore shows up in the JSON by
// itself, but in a table only when a column asks for it.
template <class T>
struct Records {
    using S = TavrinURLServices<T>;

    template <class V>
    static void Visit(const typename S::RequestedObject& r, V& v) {
        v.Text("source", r.source);
        v.Text("boid", r.boid);
        v.Text("filename", r.filename);
        v.Text("format", r.format);
        v.Text("version", r.version);
        v.Text("type", r.type);
        v.Number("element", r.element);
    }
    template <class V>
    static void Visit(const typename S::URLOnObject& r, V& v) {
        // The cast picks the overload of the base record. Without it the call would resolve to
        // this same function and recurse without end.
        Visit(static_cast<const typename S::RequestedObject&>(r), v);
        v.Text("derivedVersion", r.derivedVersion);
        v.Text("url", r.url);
    }
    template <class V>
    static void Visit(const typename S::OrvelMedia& r, V& v) {
        v.Text("url", r.url);
        v.Text("ticket", r.ticket);
    }
    template <class V>
    static void Visit(const typename S::FetchObject& r, V& v) {
        Visit(static_cast<const typename S::RequestedObject&>(r), v);
        v.Text("correlationID", r.correlationID);
        v.Text("emptyReason", r.emptyReason);
    }
    template <class V>
    static void Visit(const typename S::InaccurateObject& r, V& v) {
        // FetchObject in turn visits RequestedObject, so the order is the seven common fields,
        // correlationID, emptyReason, and then the two below.
        Visit(static_cast<const typename S::FetchObject&>(r), v);
        v.Text("derivedVersion", r.derivedVersion);
        v.Text("updatedAccessURL", r.updatedAccessURL);
    }
    template <class V>
    static void Visit(const typename S::DynamicURLOnObject& r, V& v) {
        Visit(static_cast<const typename S::URLOnObject&>(r), v);
        v.Headers("headers", r.headers);
    }
    // A merged group adds the batch records it stands for, its rangeSize (the
    // sum of last - first over its records' ranges, as the merge caps it) and
    // fetchedBytes (the bytes its "Range" value asks for).
    template <class V>
    static void Visit(const typename S::MergedURLOnObjects& r, V& v) {
        Visit(static_cast<const typename S::DynamicURLOnObject&>(r), v);
        v.Objects("objects", r.objects);
        v.Number("rangeSize", r.rangeSize);
        // Derived from the headers on each visit rather than stored in the record. It is empty
        // when there is no "Range" header or its value cannot be summed.
        v.Number("fetchedBytes", FetchedBytes(r.headers));
    }

    // The first header that matches "Range" decides: its result is returned even when it is none,
    // and a later one is not looked at. No such header also gives none, so a caller cannot tell
    // the two cases apart.
    static std::optional<unsigned long long> FetchedBytes(const std::vector<typename S::HeaderField>& headers) {
        for (const auto& h : headers) {
            if (IEquals(Utf8(h.name), "Range")) {
                return RangeBytes(h.value);
            }
        }
        return std::nullopt;
    }

    // The bytes a "Range" value asks for, read as the library reads it; none
    // when it is not a list of closed ranges (an open or suffix range asks
    // for a number of bytes only the content's size tells).
    static std::optional<unsigned long long> RangeBytes(const T& value) {
        std::vector<typename S::ByteRangeSpec> ranges;
        if (S::ReadRangeValue(value, ranges) != tavrin::kOk) {
            return std::nullopt;
        }
        unsigned long long total = 0;
        for (const auto& r : ranges) {
            // A closed range counts both ends, so "0-99" and "200-299" give 100 + 100 = 200. The
            // tests run in this order because a range over all 64-bit values has last - first ==
            // ~0ULL, and its + 1 would wrap to 0 and slip through the sum test. That last test
            // compares before adding, so total never wraps.
            if (r.kind != S::ByteRangeSpec::Kind::closed || r.last - r.first == ~0ULL ||
                total > ~0ULL - (r.last - r.first + 1)) {
                return std::nullopt;
            }
            total += r.last - r.first + 1;
        }
        return total;
    }

    // Writes records as JSON.
    struct JsonVisitor {
        // Borrowed, not owned: the JsonOut must outlive the visitor, and an object must already be
        // open in it, since the methods write a key and a value.
        JsonOut& j;
        void Text(std::string_view k, const T& s) {
            j.Key(k);
            j.String(Utf8(s));
        }
        void Number(std::string_view k, const std::optional<unsigned long long>& n) {
            j.Key(k);
            j.Number(n);
        }
        void Headers(std::string_view k, const std::vector<typename S::HeaderField>& headers) {
            j.Key(k);
            // An array of name and value pairs, not an object keyed by name, so the order of the
            // headers and any repeated names are kept.
            j.StartArray();
            for (const auto& h : headers) {
                j.StartObject();
                j.Key("name");
                j.String(Utf8(h.name));
                j.Key("value");
                j.String(Utf8(h.value));
                j.EndObject();
            }
            j.EndArray();
        }
        void Objects(std::string_view k, const std::vector<typename S::MergedObject>& objects) {
            j.Key(k);
            // No objects gives an empty array here, where the table form says "pass-through".
            j.StartArray();
            for (const auto& o : objects) {
                j.StartObject();
                j.Member("index", o.index);
                j.Key("element");
                j.Number(o.element);
                j.EndObject();
            }
            j.EndArray();
        }
    };

    // Collects a record's fields as table cells.
    struct CellVisitor {
        // The keys are views and are not copied, which holds because Visit passes string literals.
        // A key built at run time would have to outlive the cells. The values are copies of their
        // own.
        std::vector<std::pair<std::string_view, std::string>> cells;
        void Text(std::string_view k, const T& s) { cells.emplace_back(k, std::string(Utf8(s))); }
        void Number(std::string_view k, const std::optional<unsigned long long>& n) {
            // An absent number is "-", so that it stays distinct from a real 0.
            cells.emplace_back(k, n ? std::to_string(*n) : "-");
        }
        void Headers(std::string_view k, const std::vector<typename S::HeaderField>& headers) {
            std::string h;
            for (const auto& header : headers) {
                // The separator depends on h being empty, which is true only for the first header
                // because each one adds at least ": ". Two headers read "A: 1; B: 2".
                h += (h.empty() ? "" : "; ") + std::string(Utf8(header.name)) + ": " + std::string(Utf8(header.value));
            }
            cells.emplace_back(k, h.empty() ? "-" : h);
        }
        void Objects(std::string_view k, const std::vector<typename S::MergedObject>& objects) {
            std::string o;
            for (const auto& obj : objects) {
                // Only the index is shown, as in "0,2,5"; the element of each object is left to
                // the JSON form.
                o += (o.empty() ? "" : ",") + std::to_string(obj.index);
            }
            cells.emplace_back(k, o.empty() ? "pass-through" : o);
        }
    };

    // Record is the static type, so the overload is chosen at compile time and a list of a base
    // type shows the base fields only. EndValue is not called here, which lets the object nest in
    // an array; ending a top-level value is left to the caller.
    template <class Record>
    static void Write(JsonOut& j, const Record& r) {
        j.StartObject();
        JsonVisitor v{j};
        Visit(r, v);
        j.EndObject();
    }
    template <class Record>
    static void WriteList(JsonOut& j, const std::vector<Record>& records) {
        j.StartArray();
        for (const auto& r : records) {
            Write(j, r);
        }
        j.EndArray();
    }

    // A table of records with the given columns.
    template <class Record>
    static Table TableOf(const std::vector<Record>& records, const std::vector<std::string>& columns) {
        Table t;
        // The column names serve as the heading row and as the keys looked up below. Without
        // records the table is this row alone.
        t.Add(columns);
        for (const auto& r : records) {
            CellVisitor v;
            Visit(r, v);
            std::vector<std::string> row;
            for (const auto& c : columns) {
                // Stays "-" when the record has no field of that name. The comparison is exact, so
                // a misspelt column shows "-" in every row.
                std::string cell = "-";
                for (auto& [k, value] : v.cells) {
                    if (k == c) {
                        // The value is moved out of v, so columns must not name the same field
                        // twice.
                        cell = std::move(value);
                        break;
                    }
                }
                row.push_back(std::move(cell));
            }
            t.Add(row);
        }
        return t;
    }
};

}  // namespace tavrin_tool
