// The library's records as JSON and as text columns, for the tavrin tool.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <TavrinURLServices.h>

namespace tavrin_tool {

using Json = nlohmann::ordered_json;

// Texts in and out of either string type, as UTF-8.
template <class T>
T FromUtf8(const std::string& s) {
    // The branch not taken is discarded for the given T, so returning a std::string need not
    // compile for the other string type.
    if constexpr (std::is_same_v<T, std::string>) {
        return s;
    } else {
        return T(s.c_str());
    }
}
// Takes the text as UTF-8 already. The two overloads let the record templates below call ToUtf8 on
// a field of either string type.
inline std::string ToUtf8(const std::string& s) {
    return s;
}
inline std::string ToUtf8(const OskUnicodeString& s) {
    return s.ToUTF8();
}

// The name of a result code.
inline std::string CodeName(long code) {
    switch (code) {
        case tavrin::kOk: return "S_OK";
        case tavrin::kFalse: return "S_FALSE";
        case tavrin::kInvalidArg: return "E_INVALIDARG (0x80070057)";
        case tavrin::kFail: return "E_FAIL (0x80004005)";
        default: return std::to_string(code);
    }
}

// An absent element becomes null rather than being left out, which keeps it distinct from element
// 0.
inline Json Element(const std::optional<unsigned long long>& e) {
    return e ? Json(*e) : Json(nullptr);
}

// The order of these assignments is the order of the keys in the output, since Json is an
// ordered_json.
template <class Record>
void PutRequestedObject(Json& j, const Record& r) {
    j["source"] = ToUtf8(r.source);
    j["boid"] = ToUtf8(r.boid);
    j["filename"] = ToUtf8(r.filename);
    j["format"] = ToUtf8(r.format);
    j["version"] = ToUtf8(r.version);
    j["type"] = ToUtf8(r.type);
    j["element"] = Element(r.element);
}

// The overloads of Of build on one another: a derived record is cast to its base, the base's
// overload writes its keys, and the derived one appends its own. A MergedURLOnObjects passes
// through DynamicURLOnObject and URLOnObject down to RequestedObject. The casts are needed, as
// without them an overload would choose itself and recurse without end.
template <class T>
struct RecordsJson {
    using S = TavrinURLServices<T>;

    static Json Of(const typename S::RequestedObject& r) {
        Json j = Json::object();
        PutRequestedObject(j, r);
        return j;
    }
    static Json Of(const typename S::URLOnObject& r) {
        Json j = Of(static_cast<const typename S::RequestedObject&>(r));
        j["derivedVersion"] = ToUtf8(r.derivedVersion);
        j["url"] = ToUtf8(r.url);
        return j;
    }
    static Json Of(const typename S::OrvelMedia& r) {
        // nlohmann reads a braced list of pairs that begin with a string as an object, not as an
        // array.
        return Json{{"url", ToUtf8(r.url)}, {"ticket", ToUtf8(r.ticket)}};
    }
    static Json Of(const typename S::FetchObject& r) {
        Json j = Of(static_cast<const typename S::RequestedObject&>(r));
        j["correlationID"] = ToUtf8(r.correlationID);
        j["emptyReason"] = ToUtf8(r.emptyReason);
        return j;
    }
    static Json Of(const typename S::InaccurateObject& r) {
        Json j = Of(static_cast<const typename S::FetchObject&>(r));
        j["derivedVersion"] = ToUtf8(r.derivedVersion);
        j["updatedAccessURL"] = ToUtf8(r.updatedAccessURL);
        return j;
    }
    // A list of name and value objects keeps the headers' order and repeated names, which an
    // object keyed by name would not.
    static Json Headers(const std::vector<typename S::HeaderField>& headers) {
        Json list = Json::array();
        for (const auto& h : headers) {
            list.push_back(Json{{"name", ToUtf8(h.name)}, {"value", ToUtf8(h.value)}});
        }
        return list;
    }
    static Json Of(const typename S::DynamicURLOnObject& r) {
        Json j = Of(static_cast<const typename S::URLOnObject&>(r));
        j["headers"] = Headers(r.headers);
        return j;
    }
    static Json Of(const typename S::MergedURLOnObjects& r) {
        Json j = Of(static_cast<const typename S::DynamicURLOnObject&>(r));
        Json objects = Json::array();
        // RecordTable reads index back as a number for its "objects" column, so the key and its
        // type must agree with it.
        for (const auto& o : r.objects) {
            objects.push_back(Json{{"index", o.index}, {"element", Element(o.element)}});
        }
        j["objects"] = objects;
        j["rangeSize"] = Element(r.rangeSize);
        return j;
    }
    // The record's type picks the overload of Of. No records give an empty array, not null.
    template <class Record>
    static Json List(const std::vector<Record>& records) {
        Json list = Json::array();
        for (const auto& r : records) {
            list.push_back(Of(r));
        }
        return list;
    }
};

// Prints rows as aligned columns; the first row is the heading.
inline std::string Table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; taking the larger size keeps a shorter row from dropping
        // widths already found.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads to the column's width plus two spaces. In a column of width 3, "a" is followed
            // by 4 spaces and "ccc" by 2. The last cell gets none, so lines have no padding at the
            // end.
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        out += line + "\n";
    }
    return out;
}

// A JSON value's text for a table cell.
inline std::string Cell(const Json& v) {
    // Strings are returned as they are, because dump would put them in quotes and escape them.
    if (v.is_string()) {
        return v.get<std::string>();
    }
    if (v.is_null()) {
        return "-";
    }
    return v.dump();
}

// A table of JSON records with the given columns.
inline std::string RecordTable(const Json& records, const std::vector<std::string>& columns) {
    std::vector<std::vector<std::string>> rows{columns};
    for (const auto& r : records) {
        std::vector<std::string> row;
        for (const auto& c : columns) {
            // Asking for "headers" or "objects" requires records that hold that key: r is const,
            // and indexing a const JSON object needs the key to exist. Other columns are tested
            // with contains first.
            if (c == "headers") {
                std::string h;
                for (const auto& header : r["headers"]) {
                    // Two headers A and B with values 1 and 2 give "A: 1; B: 2".
                    h += (h.empty() ? "" : "; ") + header["name"].get<std::string>() + ": " +
                         header["value"].get<std::string>();
                }
                row.push_back(h.empty() ? "-" : h);
            } else if (c == "objects") {
                std::string o;
                for (const auto& obj : r["objects"]) {
                    o += (o.empty() ? "" : ",") + std::to_string(obj["index"].get<unsigned long long>());
                }
                // Objects with indexes 0 and 2 give "0,2"; an empty list is shown as a word of its
                // own instead of a dash.
                row.push_back(o.empty() ? "pass-through" : o);
            } else {
                // A missing key and a null value look the same in the table.
                row.push_back(r.contains(c) ? Cell(r[c]) : "-");
            }
        }
        rows.push_back(row);
    }
    return Table(rows);
}

}  // namespace tavrin_tool
