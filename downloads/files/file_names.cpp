#include "file_names.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavrin::downloads::detail {

namespace {

bool Kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '+' || c == '=' || c == ',' || c == '@';
}

void Escape(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

// Cuts a name to the cap, keeping it distinct from other long names by a hash
// of the whole; never cuts inside a %XX escape.
std::string Capped(const std::string& name) {
    if (name.size() <= kMaxNameBytes) {
        return name;
    }
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    std::size_t keep = kMaxNameBytes - 17;
    for (std::size_t back = 1; back <= 2 && back <= keep; ++back) {
        if (name[keep - back] == '%') {
            keep -= back;
            break;
        }
    }
    return name.substr(0, keep) + hash;
}

}  // namespace

std::string SafeComponent(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (Kept(c)) {
            out += static_cast<char>(c);
        } else if (c == '.' && i > 0 && text[i - 1] != '.') {
            out += '.';
        } else {
            Escape(out, c);
        }
    }
    return out;
}

std::vector<std::string> SafeFileNames(const std::vector<NameParts>& records) {
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const auto& r : records) {
        std::string name;
        const auto add = [&name](const std::string& part) {
            if (part.empty()) {
                return;
            }
            if (!name.empty()) {
                name += '_';
            }
            name += SafeComponent(part);
        };
        add(r.source);
        add(r.boid);
        add(r.type);
        if (r.element) {
            add(std::to_string(*r.element));
        }
        if (name.empty()) {
            name = "record";
        }
        // A component may end with "." and the next begin with none, so no
        // ".." can form across the "_" joints; a leading "." was escaped.
        names.push_back(Capped(name));
    }
    // Names that stand for more than one record, found through views of the
    // names (the vector no longer moves), so that no name is held twice.
    std::vector<bool> shared(names.size(), false);
    {
        std::unordered_map<std::string_view, std::size_t> first;  // a name, and its first record
        first.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto [at, fresh] = first.emplace(names[i], i);
            if (!fresh) {
                shared[i] = true;
                shared[at->second] = true;
            }
        }
    }
    // A shared name takes its record's index; the suffixed name must be
    // neither a name that stands alone nor one made before.
    std::unordered_set<std::string_view> alone;
    alone.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!shared[i]) {
            alone.insert(names[i]);
        }
    }
    std::unordered_set<std::string> made;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!shared[i]) {
            continue;
        }
        std::string candidate = names[i] + "~" + std::to_string(i);
        while (alone.count(candidate) != 0 || !made.insert(candidate).second) {
            candidate += "~" + std::to_string(i);
        }
        names[i] = std::move(candidate);
    }
    return names;
}

}  // namespace tavrin::downloads::detail
