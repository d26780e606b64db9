// The same work done with the libraries a user might pick instead: general
// JSON parsers filling the same batch records under the same selection
// rules, and a URL library making the same access keys. Each is compiled in
// when its package is installed.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <TavrinURLServices.h>

#if defined(TAVRIN_HAVE_SIMDJSON)
#include <simdjson.h>
#endif
#if defined(TAVRIN_HAVE_RAPIDJSON)
#include <rapidjson/document.h>
#endif
#if defined(TAVRIN_HAVE_NLOHMANN)
#include <nlohmann/json.hpp>
#endif
#if defined(TAVRIN_HAVE_BOOST_URL)
#include <boost/url.hpp>
#endif

namespace peers {

using S = TavrinURLServices<std::string>;
using Record = S::DynamicURLOnObject;

// The string member of a record that a name fills, or null.
inline std::string* TextField(Record& r, std::string_view name) {
    switch (name.size()) {
        case 3: return name == "url" ? &r.url : nullptr;
        case 4: return name == "boid" ? &r.boid : name == "type" ? &r.type : nullptr;
        case 6: return name == "source" ? &r.source : name == "format" ? &r.format : nullptr;
        case 7: return name == "version" ? &r.version : nullptr;
        case 8: return name == "filename" ? &r.filename : nullptr;
        case 14: return name == "derivedVersion" ? &r.derivedVersion : nullptr;
        default: return nullptr;
    }
}

inline bool Selects(std::string_view name) {
    return name != "derivedVersion";
}

inline bool SameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Record& x = a[i];
        const Record& y = b[i];
        if (x.source != y.source || x.boid != y.boid || x.filename != y.filename || x.format != y.format ||
            x.version != y.version || x.type != y.type || x.element != y.element ||
            x.derivedVersion != y.derivedVersion || x.url != y.url || x.headers.size() != y.headers.size()) {
            return false;
        }
        for (std::size_t k = 0; k < x.headers.size(); ++k) {
            if (x.headers[k].name != y.headers[k].name || x.headers[k].value != y.headers[k].value) {
                return false;
            }
        }
    }
    return true;
}

#if defined(TAVRIN_HAVE_SIMDJSON)
// simdjson On-Demand. The text must be padded; the padded copy is made by
// the caller, outside the timing.
inline void DecodeSimdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
                           std::vector<Record>& out) {
    simdjson::ondemand::document doc = parser.iterate(text);
    for (auto member : doc.get_object()) {
        if (member.unescaped_key().value() != "files") {
            continue;
        }
        for (auto item : member.value().get_array()) {
            simdjson::ondemand::object entry;
            if (item.get_object().get(entry) != simdjson::SUCCESS) {
                break;
            }
            Record r;
            bool selected = false;
            for (auto field : entry) {
                const std::string_view key = field.unescaped_key();
                simdjson::ondemand::value v = field.value();
                if (key == "element") {
                    std::uint64_t n = 0;
                    if (v.type() == simdjson::ondemand::json_type::number &&
                        v.get_uint64().get(n) == simdjson::SUCCESS) {
                        r.element = n;
                        selected = true;
                    }
                } else if (key == "headers") {
                    simdjson::ondemand::array headers;
                    if (v.get_array().get(headers) != simdjson::SUCCESS) {
                        continue;
                    }
                    for (auto h : headers) {
                        simdjson::ondemand::object ho;
                        if (h.get_object().get(ho) != simdjson::SUCCESS) {
                            break;
                        }
                        S::HeaderField header;
                        bool any = false;
                        for (auto hf : ho) {
                            const std::string_view hk = hf.unescaped_key();
                            std::string_view s;
                            if ((hk == "name" || hk == "value") &&
                                hf.value().get_string().get(s) == simdjson::SUCCESS) {
                                (hk == "name" ? header.name : header.value).assign(s);
                                any = true;
                            }
                        }
                        if (any) {
                            r.headers.push_back(std::move(header));
                        }
                    }
                } else if (std::string* target = TextField(r, key)) {
                    std::string_view s;
                    if (v.get_string().get(s) == simdjson::SUCCESS) {
                        target->assign(s);
                        selected = selected || Selects(key);
                    }
                }
            }
            if (selected) {
                out.push_back(std::move(r));
            }
        }
        return;
    }
}
#endif

#if defined(TAVRIN_HAVE_RAPIDJSON)
inline void DecodeRapidjson(const std::string& text, std::vector<Record>& out) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        return;
    }
    const auto files = doc.FindMember("files");
    if (files == doc.MemberEnd() || !files->value.IsArray()) {
        return;
    }
    for (const auto& item : files->value.GetArray()) {
        if (!item.IsObject()) {
            break;
        }
        Record r;
        bool selected = false;
        for (const auto& m : item.GetObject()) {
            const std::string_view key(m.name.GetString(), m.name.GetStringLength());
            if (key == "element") {
                if (m.value.IsUint64()) {
                    r.element = m.value.GetUint64();
                    selected = true;
                }
            } else if (key == "headers") {
                if (!m.value.IsArray()) {
                    continue;
                }
                for (const auto& h : m.value.GetArray()) {
                    if (!h.IsObject()) {
                        break;
                    }
                    S::HeaderField header;
                    bool any = false;
                    const auto name = h.FindMember("name");
                    if (name != h.MemberEnd() && name->value.IsString()) {
                        header.name.assign(name->value.GetString(), name->value.GetStringLength());
                        any = true;
                    }
                    const auto value = h.FindMember("value");
                    if (value != h.MemberEnd() && value->value.IsString()) {
                        header.value.assign(value->value.GetString(), value->value.GetStringLength());
                        any = true;
                    }
                    if (any) {
                        r.headers.push_back(std::move(header));
                    }
                }
            } else if (std::string* target = TextField(r, key)) {
                if (m.value.IsString()) {
                    target->assign(m.value.GetString(), m.value.GetStringLength());
                    selected = selected || Selects(key);
                }
            }
        }
        if (selected) {
            out.push_back(std::move(r));
        }
    }
}
#endif

#if defined(TAVRIN_HAVE_NLOHMANN)
inline void DecodeNlohmann(const std::string& text, std::vector<Record>& out) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        return;
    }
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array()) {
        return;
    }
    for (const auto& item : *files) {
        if (!item.is_object()) {
            break;
        }
        Record r;
        bool selected = false;
        for (const auto& [key, value] : item.items()) {
            if (key == "element") {
                if (value.is_number_unsigned()) {
                    r.element = value.get<unsigned long long>();
                    selected = true;
                }
            } else if (key == "headers") {
                if (!value.is_array()) {
                    continue;
                }
                for (const auto& h : value) {
                    if (!h.is_object()) {
                        break;
                    }
                    S::HeaderField header;
                    bool any = false;
                    const auto name = h.find("name");
                    if (name != h.end() && name->is_string()) {
                        header.name = name->get<std::string>();
                        any = true;
                    }
                    const auto v = h.find("value");
                    if (v != h.end() && v->is_string()) {
                        header.value = v->get<std::string>();
                        any = true;
                    }
                    if (any) {
                        r.headers.push_back(std::move(header));
                    }
                }
            } else if (std::string* target = TextField(r, key)) {
                if (value.is_string()) {
                    *target = value.get<std::string>();
                    selected = selected || Selects(key);
                }
            }
        }
        if (selected) {
            out.push_back(std::move(r));
        }
    }
}
#endif

#if defined(TAVRIN_HAVE_BOOST_URL)
// The access key from Boost.URL's query parameters, sorted into the
// canonical order. Empty when the URL cannot give a key.
inline bool KeyWithBoostURL(const std::string& text, std::string& key) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return false;
    }
    static constexpr std::string_view kOrder[] = {"s", "id", "f", "fmt", "e", "v", "type"};
    struct Pair {
        int rank;
        std::string_view key;
        std::string value;
    };
    std::vector<Pair> pairs;
    pairs.reserve(8);
    for (const auto& p : parsed->encoded_params()) {
        const std::string_view k(p.key.data(), p.key.size());
        const auto at = std::find(std::begin(kOrder), std::end(kOrder), k);
        if (at == std::end(kOrder)) {
            continue;
        }
        const int rank = static_cast<int>(at - std::begin(kOrder));
        std::string value(p.value.data(), p.value.size());
        if (rank == 0) {
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        } else if (rank == 6) {
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
        pairs.push_back({rank, kOrder[rank], std::move(value)});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.rank < b.rank; });
    key = "/api/v1/rep?";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i + 1 < pairs.size() && pairs[i + 1].rank == pairs[i].rank) {
            continue;  // a key given twice takes its last value
        }
        key += key.size() > 12 ? "&" : "";
        key.append(pairs[i].key).append("=").append(pairs[i].value);
    }
    return true;
}
#endif

}  // namespace peers
