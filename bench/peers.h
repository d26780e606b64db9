// The same work done with the libraries a user might pick instead: general
// JSON parsers filling the same batch records under the same selection
// rules, and a URL library making the same access keys. Each is compiled in
// when its package is installed.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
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
using Number = std::optional<unsigned long long>;

// Record schemas: which string member of a record a name fills (and whether
// filling it selects the record), which member holds the element number, and
// whether the record reads a "headers" array. The library's selection masks,
// spelled out by name.
inline std::string* ObjectText(S::RequestedObject& r, std::string_view name, bool& selects) {
    // Set before the name is known, so it means something only when the result is not null. The
    // Entries functions look at it only after that test.
    selects = true;
    // The length narrows the choice first, so a name is compared with two candidates at most: one
    // of 6 characters with source, then format. A name of another length is refused without any
    // comparison.
    switch (name.size()) {
        case 4: return name == "boid" ? &r.boid : name == "type" ? &r.type : nullptr;
        case 6: return name == "source" ? &r.source : name == "format" ? &r.format : nullptr;
        case 7: return name == "version" ? &r.version : nullptr;
        case 8: return name == "filename" ? &r.filename : nullptr;
        default: return nullptr;
    }
}

// The shape that each Entries function expects of a schema: the Record type, kHeaders, Text to
// find the string a name fills, and Element for the number. The parsers share these schemas, so a
// changed rule changes for all of them at once.
struct URLOnObjectSchema {
    using Record = S::URLOnObject;
    static constexpr bool kHeaders = false;
    static std::string* Text(Record& r, std::string_view name, bool& selects) {
        if (name == "url") {
            selects = true;
            return &r.url;
        }
        // Fills the record without selecting it: an entry holding nothing but derivedVersion is
        // dropped, while one with url and derivedVersion keeps both.
        if (name == "derivedVersion") {
            selects = false;
            return &r.derivedVersion;
        }
        return ObjectText(r, name, selects);
    }
    // A pointer, so that a schema whose record has no element number can return null instead.
    static Number* Element(Record& r) { return &r.element; }
};

// Text and Element are inherited and take the base record, to which a DynamicURLOnObject converts.
// Only Record and kHeaders are hidden by new ones, and Entries reads both through the schema it is
// given.
struct BatchSchema : URLOnObjectSchema {
    using Record = S::DynamicURLOnObject;
    static constexpr bool kHeaders = true;
};

struct FetchObjectSchema {
    using Record = S::FetchObject;
    static constexpr bool kHeaders = false;
    static std::string* Text(Record& r, std::string_view name, bool& selects) {
        if (name == "correlationID" || name == "emptyReason") {
            selects = false;
            // The first letter is enough here, since the name is already known to be one of the
            // two.
            return name[0] == 'c' ? &r.correlationID : &r.emptyReason;
        }
        return ObjectText(r, name, selects);
    }
    static Number* Element(Record& r) { return &r.element; }
};

struct InaccurateObjectSchema {
    using Record = S::InaccurateObject;
    static constexpr bool kHeaders = false;
    static std::string* Text(Record& r, std::string_view name, bool& selects) {
        if (name == "derivedVersion" || name == "updatedAccessURL") {
            selects = false;
            return name[0] == 'd' ? &r.derivedVersion : &r.updatedAccessURL;
        }
        // Passes on what it does not know: from here to the fetch object's names, and from there
        // to ObjectText. Each level sets selects itself before it returns a member.
        return FetchObjectSchema::Text(r, name, selects);
    }
    static Number* Element(Record& r) { return &r.element; }
};

// Both of its texts select. Element returns null, so a number called "element" in such an entry is
// ignored and does not select it.
struct OrvelMediaSchema {
    using Record = S::OrvelMedia;
    static constexpr bool kHeaders = false;
    static std::string* Text(Record& r, std::string_view name, bool& selects) {
        selects = true;
        return name == "url" ? &r.url : name == "ticket" ? &r.ticket : nullptr;
    }
    static Number* Element(Record& /*r*/) { return nullptr; }
};

// Field-by-field equality of the records the benchmarks compare.
inline bool Same(const S::RequestedObject& x, const S::RequestedObject& y) {
    return x.source == y.source && x.boid == y.boid && x.filename == y.filename && x.format == y.format &&
           x.version == y.version && x.type == y.type && x.element == y.element;
}
inline bool Same(const S::URLOnObject& x, const S::URLOnObject& y) {
    return Same(static_cast<const S::RequestedObject&>(x), static_cast<const S::RequestedObject&>(y)) &&
           x.derivedVersion == y.derivedVersion && x.url == y.url;
}
inline bool Same(const S::DynamicURLOnObject& x, const S::DynamicURLOnObject& y) {
    // The header counts are compared before the loop, so y.headers[k] exists for each k. The order
    // of the headers matters.
    if (!Same(static_cast<const S::URLOnObject&>(x), static_cast<const S::URLOnObject&>(y)) ||
        x.headers.size() != y.headers.size()) {
        return false;
    }
    for (std::size_t k = 0; k < x.headers.size(); ++k) {
        if (x.headers[k].name != y.headers[k].name || x.headers[k].value != y.headers[k].value) {
            return false;
        }
    }
    return true;
}
inline bool Same(const S::FetchObject& x, const S::FetchObject& y) {
    return Same(static_cast<const S::RequestedObject&>(x), static_cast<const S::RequestedObject&>(y)) &&
           x.correlationID == y.correlationID && x.emptyReason == y.emptyReason;
}
inline bool Same(const S::InaccurateObject& x, const S::InaccurateObject& y) {
    return Same(static_cast<const S::FetchObject&>(x), static_cast<const S::FetchObject&>(y)) &&
           x.derivedVersion == y.derivedVersion && x.updatedAccessURL == y.updatedAccessURL;
}
inline bool Same(const S::OrvelMedia& x, const S::OrvelMedia& y) {
    return x.url == y.url && x.ticket == y.ticket;
}

// Compares by position, so the same records in another order are different. The first mismatch
// ends it.
template <class R>
bool SameRecords(const std::vector<R>& a, const std::vector<R>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// A fetch answer's three arrays.
struct FetchRecords {
    std::vector<S::OrvelMedia> medias;
    std::vector<S::FetchObject> objects;
    std::vector<S::InaccurateObject> inaccurate;

    // Equal only if all three arrays match, each in its own order; a record under the wrong array
    // makes the two unequal.
    bool operator==(const FetchRecords& o) const {
        return SameRecords(medias, o.medias) && SameRecords(objects, o.objects) &&
               SameRecords(inaccurate, o.inaccurate);
    }
};

// Each peer below fills records under the same rules: string members from
// strings, element from an unsigned integer, headers from the object elements
// of "headers" up to the first non-object, an entry kept when it yields a
// selecting member; an array read up to its first element that is not an
// object.

#if defined(TAVRIN_HAVE_SIMDJSON)
// simdjson On-Demand. The text must be padded; the padded copy is made by
// the caller, outside the timing.
namespace simd {

// Appends to out, and leaves it as it was when v is not an array. On-Demand parses as it goes, so
// the array is walked once, forward, and each value is read where it is met.
inline void Headers(simdjson::ondemand::value v, std::vector<S::HeaderField>& out) {
    simdjson::ondemand::array headers;
    if (v.get_array().get(headers) != simdjson::SUCCESS) {
        return;
    }
    for (auto h : headers) {
        simdjson::ondemand::object ho;
        if (h.get_object().get(ho) != simdjson::SUCCESS) {
            // Ends the headers but not the entry: [{"name":"a"}, 5, {"name":"b"}] gives one
            // header, a.
            break;
        }
        S::HeaderField header;
        bool any = false;
        for (auto hf : ho) {
            // Turning the result into a string_view throws on a parse error, so broken text ends
            // in an exception here, not in a missing header.
            const std::string_view hk = hf.unescaped_key();
            std::string_view s;
            // The key is tested first, so the value of any other member is never read as a string.
            // The view points into the parser's own buffer, which is why the text is assigned to
            // the header's string. A value that is not a string is passed over.
            if ((hk == "name" || hk == "value") && hf.value().get_string().get(s) == simdjson::SUCCESS) {
                (hk == "name" ? header.name : header.value).assign(s);
                any = true;
            }
        }
        // A header with only one of its two members is kept, the other staying empty; {} and
        // {"name":5} add nothing.
        if (any) {
            out.push_back(std::move(header));
        }
    }
}

// Fills the records in one forward pass over the array: each member's key is matched to a place in
// the record and its value read at once, before the next member.
template <class Schema>
void Entries(simdjson::ondemand::value array, std::vector<typename Schema::Record>& out) {
    for (auto item : array.get_array()) {
        simdjson::ondemand::object entry;
        if (item.get_object().get(entry) != simdjson::SUCCESS) {
            break;
        }
        typename Schema::Record r;
        // Only ever goes from false to true, so the order of the members in an entry does not
        // matter.
        bool selected = false;
        for (auto field : entry) {
            const std::string_view key = field.unescaped_key();
            simdjson::ondemand::value v = field.value();
            bool selects = false;
            // Handled ahead of Schema::Text, which would otherwise return null for the name and
            // lose the number.
            if (key == "element") {
                std::uint64_t n = 0;
                // The null test comes first, for schemas without an element. The number 7 is
                // taken; -7, 1.5 and "7" leave the element unset and do not select the entry.
                if (Number* e = Schema::Element(r); e != nullptr && v.type() == simdjson::ondemand::json_type::number &&
                                                    v.get_uint64().get(n) == simdjson::SUCCESS) {
                    *e = n;
                    selected = true;
                }
            } else if (key == "headers") {
                // Decided at compile time, because r.headers would not compile for a Record
                // without that member. A headers array never selects its entry, and for the other
                // schemas the member is skipped.
                if constexpr (Schema::kHeaders) {
                    Headers(v, r.headers);
                }
            } else if (std::string* target = Schema::Text(r, key, selects)) {
                std::string_view s;
                // A value of another type leaves the member as it was and does not select. Where a
                // name is repeated, the last string stays.
                if (v.get_string().get(s) == simdjson::SUCCESS) {
                    target->assign(s);
                    selected = selected || selects;
                }
            }
        }
        // An entry with no selecting member leaves no gap, so a record's position in out can
        // differ from the entry's position in the array.
        if (selected) {
            out.push_back(std::move(r));
        }
    }
}

}  // namespace simd

// The parser belongs to the caller, so its buffers serve again at the next call; the text has to
// stay in place until this returns, as the document reads from it.
inline void DecodeSimdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
                           std::vector<Record>& out) {
    simdjson::ondemand::document doc = parser.iterate(text);
    for (auto member : doc.get_object()) {
        if (member.unescaped_key().value() == "files") {
            simd::Entries<BatchSchema>(member.value(), out);
            // Stops after the first "files": the members behind it are not visited, so their
            // values are never parsed.
            return;
        }
    }
}

// Works as DecodeSimdjson does, on the first "urls", with the schema that has no headers.
inline void DecodeURLsSimdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
                               std::vector<S::URLOnObject>& out) {
    simdjson::ondemand::document doc = parser.iterate(text);
    for (auto member : doc.get_object()) {
        if (member.unescaped_key().value() == "urls") {
            simd::Entries<URLOnObjectSchema>(member.value(), out);
            return;
        }
    }
}

// The three arrays in one pass over the top-level members (the library reads
// the first of each name; the generated answers hold each once).
inline void DecodeFetchSimdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
                                FetchRecords& out) {
    simdjson::ondemand::document doc = parser.iterate(text);
    // No early return, as the three arrays may come in any order. A name given twice would have
    // its entries appended to the same vector.
    for (auto member : doc.get_object()) {
        const std::string_view key = member.unescaped_key().value();
        if (key == "ticketWrappers") {
            simd::Entries<OrvelMediaSchema>(member.value(), out.medias);
        } else if (key == "filesNotFound") {
            simd::Entries<FetchObjectSchema>(member.value(), out.objects);
        } else if (key == "inaccurateFiles") {
            simd::Entries<InaccurateObjectSchema>(member.value(), out.inaccurate);
        }
    }
}
#endif

#if defined(TAVRIN_HAVE_RAPIDJSON)
namespace rapid {

// Works on a finished document tree, where the On-Demand reader parses while it fills. Every
// string is copied out of the tree, so the records outlive the document.
template <class Schema>
void Entries(const rapidjson::Value& array, std::vector<typename Schema::Record>& out) {
    if (!array.IsArray()) {
        return;
    }
    for (const auto& item : array.GetArray()) {
        if (!item.IsObject()) {
            break;
        }
        typename Schema::Record r;
        bool selected = false;
        for (const auto& m : item.GetObject()) {
            // Built with its length, so a key is compared whole even if it contains a null
            // character.
            const std::string_view key(m.name.GetString(), m.name.GetStringLength());
            bool selects = false;
            if (key == "element") {
                // True for an integer from 0 to 18446744073709551615. A larger one is stored as a
                // double and, like -1 or 1.5, leaves the element unset.
                if (Number* e = Schema::Element(r); e != nullptr && m.value.IsUint64()) {
                    *e = m.value.GetUint64();
                    selected = true;
                }
            } else if (key == "headers") {
                if constexpr (Schema::kHeaders) {
                    if (!m.value.IsArray()) {
                        // Goes on to the entry's next member: headers of the wrong type do not
                        // cost the entry its other texts.
                        continue;
                    }
                    for (const auto& h : m.value.GetArray()) {
                        if (!h.IsObject()) {
                            // Leaves only the loop over the headers; those already read stay, and
                            // so does the entry.
                            break;
                        }
                        S::HeaderField header;
                        bool any = false;
                        // FindMember searches from the front and gives the first match, where the
                        // On-Demand loop keeps the last. The two agree as long as a header does
                        // not repeat a name.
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
                }
            } else if (std::string* target = Schema::Text(r, key, selects)) {
                // Tested before GetString, which may be called only on a string value.
                if (m.value.IsString()) {
                    target->assign(m.value.GetString(), m.value.GetStringLength());
                    selected = selected || selects;
                }
            }
        }
        if (selected) {
            out.push_back(std::move(r));
        }
    }
}

// An absent member leaves out unchanged, just as one that is not an array does in Entries.
template <class Schema>
void Member(const rapidjson::Document& doc, const char* name, std::vector<typename Schema::Record>& out) {
    const auto m = doc.FindMember(name);
    if (m != doc.MemberEnd()) {
        Entries<Schema>(m->value, out);
    }
}

inline bool Parse(rapidjson::Document& doc, const std::string& text) {
    doc.Parse(text.data(), text.size());
    // The document must be an object before Member may call FindMember, which asserts it. A syntax
    // error anywhere in the text means no records at all, even if the wanted array was complete.
    return !doc.HasParseError() && doc.IsObject();
}

}  // namespace rapid

// The document is made and freed within each call, so a timed call pays for building and releasing
// the tree as well as for the records.
inline void DecodeRapidjson(const std::string& text, std::vector<Record>& out) {
    rapidjson::Document doc;
    if (rapid::Parse(doc, text)) {
        rapid::Member<BatchSchema>(doc, "files", out);
    }
}
inline void DecodeURLsRapidjson(const std::string& text, std::vector<S::URLOnObject>& out) {
    rapidjson::Document doc;
    if (rapid::Parse(doc, text)) {
        rapid::Member<URLOnObjectSchema>(doc, "urls", out);
    }
}
inline void DecodeFetchRapidjson(const std::string& text, FetchRecords& out) {
    rapidjson::Document doc;
    // One parse serves all three lookups, whatever order the arrays have in the text.
    if (rapid::Parse(doc, text)) {
        rapid::Member<OrvelMediaSchema>(doc, "ticketWrappers", out.medias);
        rapid::Member<FetchObjectSchema>(doc, "filesNotFound", out.objects);
        rapid::Member<InaccurateObjectSchema>(doc, "inaccurateFiles", out.inaccurate);
    }
}
#endif

#if defined(TAVRIN_HAVE_NLOHMANN)
namespace nlohmann_peer {

// The same rules over an nlohmann::json tree, with strings copied into the record through get.
template <class Schema>
void Entries(const nlohmann::json& array, std::vector<typename Schema::Record>& out) {
    if (!array.is_array()) {
        return;
    }
    for (const auto& item : array) {
        if (!item.is_object()) {
            break;
        }
        typename Schema::Record r;
        bool selected = false;
        // The items come sorted by key, since nlohmann::json keeps an object in a std::map, and
        // not as the text has them. That is harmless, as each member is handled by itself and
        // selected never goes back to false.
        for (const auto& [key, value] : item.items()) {
            bool selects = false;
            if (key == "element") {
                // The parser stores an integer without a minus sign as unsigned, so 7 passes,
                // while -7 and 7.0 are ignored.
                if (Number* e = Schema::Element(r); e != nullptr && value.is_number_unsigned()) {
                    *e = value.template get<unsigned long long>();
                    selected = true;
                }
            } else if (key == "headers") {
                if constexpr (Schema::kHeaders) {
                    if (!value.is_array()) {
                        // Skips this member only; the entry's other members are still read.
                        continue;
                    }
                    for (const auto& h : value) {
                        if (!h.is_object()) {
                            break;
                        }
                        S::HeaderField header;
                        bool any = false;
                        const auto name = h.find("name");
                        // The comparison with end() has to come first, as an iterator at the end
                        // may not be dereferenced.
                        if (name != h.end() && name->is_string()) {
                            header.name = name->template get<std::string>();
                            any = true;
                        }
                        const auto v = h.find("value");
                        if (v != h.end() && v->is_string()) {
                            header.value = v->template get<std::string>();
                            any = true;
                        }
                        if (any) {
                            r.headers.push_back(std::move(header));
                        }
                    }
                }
            } else if (std::string* target = Schema::Text(r, key, selects)) {
                if (value.is_string()) {
                    *target = value.template get<std::string>();
                    selected = selected || selects;
                }
            }
        }
        if (selected) {
            out.push_back(std::move(r));
        }
    }
}

template <class Schema>
void Member(const nlohmann::json& doc, const char* name, std::vector<typename Schema::Record>& out) {
    const auto m = doc.find(name);
    if (m != doc.end()) {
        Entries<Schema>(*m, out);
    }
}

}  // namespace nlohmann_peer

inline void DecodeNlohmann(const std::string& text, std::vector<Record>& out) {
    // No callback and no exceptions: text that does not parse gives a discarded value, for which
    // is_object() is false, so out stays as it was.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object()) {
        nlohmann_peer::Member<BatchSchema>(doc, "files", out);
    }
}
inline void DecodeURLsNlohmann(const std::string& text, std::vector<S::URLOnObject>& out) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object()) {
        nlohmann_peer::Member<URLOnObjectSchema>(doc, "urls", out);
    }
}
inline void DecodeFetchNlohmann(const std::string& text, FetchRecords& out) {
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object()) {
        // Each lookup is independent, so an answer lacking one of the arrays still fills the other
        // two.
        nlohmann_peer::Member<OrvelMediaSchema>(doc, "ticketWrappers", out.medias);
        nlohmann_peer::Member<FetchObjectSchema>(doc, "filesNotFound", out.objects);
        nlohmann_peer::Member<InaccurateObjectSchema>(doc, "inaccurateFiles", out.inaccurate);
    }
}
#endif

#if defined(TAVRIN_HAVE_BOOST_URL)
// The access key from Boost.URL's query parameters, sorted into the
// canonical order. Empty when the URL cannot give a key.
// Boost.URL reading an access URL's query alone: the URL parsed and every
// pair of its query visited, its key and value as views; nothing is built.
inline bool ReadQueryWithBoostURL(const std::string& text, std::size_t& bytes) {
    // The result refers to the characters of text and owns none, so text must outlive it. A URL
    // without a scheme does not parse as a URI and gives false.
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return false;
    }
    for (const auto& p : parsed->encoded_params()) {
        // Adds to the caller's sum without resetting it. The sizes are those of the text as
        // written, so %20 counts 3.
        bytes += p.key.size() + p.value.size();
    }
    return true;
}

// Collects the known parameters with their rank, sorts them by rank and joins them behind a fixed
// path. The query v=2&s=AB&v=3&x=1 gives /api/v1/rep?s=ab&v=3. If the URL does not parse, key is
// left untouched.
inline bool KeyWithBoostURL(const std::string& text, std::string& key) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return false;
    }
    // A name's place here is its rank, and so its place in the key. The tests for rank 0 and rank
    // 6 below depend on this order: a name inserted in front would shift them.
    static constexpr std::string_view kOrder[] = {"s", "id", "f", "fmt", "e", "v", "type"};
    struct Pair {
        int rank;
        std::string_view key;
        std::string value;
    };
    std::vector<Pair> pairs;
    pairs.reserve(8);
    for (const auto& p : parsed->encoded_params()) {
        // Compared as written, so case matters, and a name spelled with percent escapes matches
        // none of the list and is dropped.
        const std::string_view k(p.key.data(), p.key.size());
        const auto at = std::find(std::begin(kOrder), std::end(kOrder), k);
        if (at == std::end(kOrder)) {
            continue;
        }
        const int rank = static_cast<int>(at - std::begin(kOrder));
        // A copy, because the change of case below must not touch the URL's text.
        std::string value(p.value.data(), p.value.size());
        // The value of s is put in lower case and that of type in upper case; the others stay as
        // given. The lambdas take unsigned char because tolower and toupper are undefined for
        // negative values.
        if (rank == 0) {
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        } else if (rank == 6) {
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
        // The name's view is taken from kOrder, whose texts last for the whole program, and not
        // from the URL.
        pairs.push_back({rank, kOrder[rank], std::move(value)});
    }
    // Must be stable: pairs of equal rank keep their order from the query, which the loop below
    // relies on to find the last value given.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.rank < b.rank; });
    key = "/api/v1/rep?";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i + 1 < pairs.size() && pairs[i + 1].rank == pairs[i].rank) {
            continue;  // a key given twice takes its last value
        }
        // 12 is the length of the path set above, so the first pair gets no "&" and each later one
        // does. The number has to change together with that path.
        key += key.size() > 12 ? "&" : "";
        key.append(pairs[i].key).append("=").append(pairs[i].value);
    }
    // Also true when no parameter was known; the key is then the bare path with its question mark.
    return true;
}
#endif

}  // namespace peers
