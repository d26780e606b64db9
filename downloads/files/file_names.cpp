#include "file_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "text/ascii.h"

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

std::uint64_t Fnv1a(std::string_view text, std::uint64_t h = 14695981039346656037ULL) {
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

// The length of the UTF-8 sequence at `i`, 0 when the bytes there are none.
std::size_t SequenceAt(std::string_view s, std::size_t i) {
    const auto b = [&s](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0U; };
    const auto tail = [&b](std::size_t k) { return (b(k) & 0xC0U) == 0x80U; };
    const unsigned c = b(i);
    if (c < 0x80) {
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        return tail(i + 1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return b(i + 1) >= lo && b(i + 1) <= hi && tail(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return b(i + 1) >= lo && b(i + 1) <= hi && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

// A field's text with its %XX escapes decoded: the service's texts often
// keep the access URL's encoding ("a%20b"), which a name shows as the text
// it stands for. A "%" without two hex digits stays.
std::string Decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int hi = text[i] == '%' && i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigitValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A byte that no name holds as it is.
bool Unsafe(unsigned char c) {
    return c < 0x20 || c == 0x7F || (c != 0 && std::strchr("/\\:*?\"<>|%", c) != nullptr);
}

// Appends texts to a name, escaping what is unsafe in it; a "." that would
// begin the name or follow another "." is escaped too, across the joints.
class NameWriter {
public:
    explicit NameWriter(std::string& out) : out_(out) {}

    void Text(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            const std::size_t n = SequenceAt(text, i);
            if (n == 0 || (n == 1 && Unsafe(c)) || (c == '.' && (out_.empty() || out_.back() == '.'))) {
                Escape(out_, c);  // one byte of what is not UTF-8, or one unsafe here
                ++i;
            } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                Escape(out_, c);  // a C1 control character
                Escape(out_, static_cast<unsigned char>(text[i + 1]));
                i += 2;
            } else {
                out_.append(text.substr(i, n));
                i += n;
            }
        }
    }

private:
    std::string& out_;
};

// A name and the bytes at its end that are its extension, "." included.
struct Made {
    std::string name;
    std::size_t ext = 0;
};

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// Cuts a name to the cap, keeping it distinct from other long names by a hash
// of the whole; never cuts inside a character or a %XX escape, and keeps the
// extension.
Made Capped(Made m) {
    if (m.name.size() <= kMaxNameBytes) {
        return m;
    }
    const std::string tail = m.name.substr(m.name.size() - m.ext);
    const std::string hash = "~" + Hex(Fnv1a(m.name), 16);
    std::size_t cut = kMaxNameBytes - hash.size() - tail.size();
    while (cut > 0 && (static_cast<unsigned char>(m.name[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    if (cut >= 1 && m.name[cut - 1] == '%') {
        cut -= 1;
    } else if (cut >= 2 && m.name[cut - 2] == '%') {
        cut -= 2;
    }
    m.name = m.name.substr(0, cut) + hash + tail;
    return m;
}

// The name with `suffix` before its extension.
std::string WithSuffix(const Made& m, const std::string& suffix) {
    const std::size_t at = m.name.size() - m.ext;
    return m.name.substr(0, at) + suffix + m.name.substr(at);
}

const struct {
    const char* name;
    NameTemplate::Field field;
} kPlaceholders[] = {
    {"source", NameTemplate::Field::kSource},     {"boid", NameTemplate::Field::kBoid},
    {"filename", NameTemplate::Field::kFilename}, {"stem", NameTemplate::Field::kStem},
    {"ext", NameTemplate::Field::kExt},           {"format", NameTemplate::Field::kFormat},
    {"version", NameTemplate::Field::kVersion},   {"type", NameTemplate::Field::kType},
    {"element", NameTemplate::Field::kElement},   {"hash", NameTemplate::Field::kHash},
};

std::string Known() {
    std::string list;
    for (const auto& p : kPlaceholders) {
        list += (list.empty() ? "{" : " {") + std::string(p.name) + "}";
    }
    return list;
}

// The parts as a name shows them: their texts decoded.
NameParts DecodedParts(const NameParts& p) {
    NameParts d = p;
    for (std::string* text : {&d.source, &d.boid, &d.filename, &d.format, &d.version, &d.type}) {
        *text = Decoded(*text);
    }
    return d;
}

// A placeholder's text: of the decoded parts `p`, the hash of the record's
// own `fields`.
std::string FieldText(const NameParts& p, const NameParts& fields, NameTemplate::Field f) {
    using F = NameTemplate::Field;
    switch (f) {
        case F::kSource: return p.source;
        case F::kBoid: return p.boid;
        case F::kFilename: return p.filename;
        case F::kStem: {
            const std::size_t ext = Extension(p.filename).size();
            return ext == 0 ? p.filename : p.filename.substr(0, p.filename.size() - ext - 1);
        }
        case F::kExt: return std::string(Extension(p.filename));
        case F::kFormat: return p.format;
        case F::kVersion: return p.version;
        case F::kType: return p.type;
        case F::kElement: return p.element ? std::to_string(*p.element) : std::string();
        case F::kHash: return FieldsHash(fields);
    }
    return {};
}

}  // namespace

std::string_view Extension(std::string_view filename) {
    const std::size_t slash = filename.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || last.size() - dot - 1 < 1 || last.size() - dot - 1 > 16) {
        return {};
    }
    const std::string_view ext = last.substr(dot + 1);
    for (const char c : ext) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return {};
        }
    }
    return ext;
}

namespace {

std::uint64_t FieldsFnv(const NameParts& p) {
    std::uint64_t h = 14695981039346656037ULL;
    const std::string element = p.element ? std::to_string(*p.element) : std::string("-");
    for (const std::string* field :
         {&p.source, &p.boid, &p.filename, &p.format, &p.version, &p.type, &element, &p.ranges, &p.derivedVersion}) {
        h = Fnv1a(*field, h);
        h = Fnv1a(std::string_view("\0", 1), h);  // so that "ab","c" and "a","bc" differ
    }
    return h;
}

}  // namespace

std::string FieldsHash(const NameParts& p) {
    const std::uint64_t h = FieldsFnv(p);
    return Hex((h ^ (h >> 32)) & 0xFFFFFFFFULL, 8);
}

std::string RecordIdentity(const NameParts& p) {
    return Hex(FieldsFnv(p), 16);
}

std::string TextHash(std::string_view text) {
    return Hex(Fnv1a(text), 16);
}

bool NameTemplate::Parse(std::string_view text, std::string& why) {
    text_.clear();
    pieces_.clear();
    std::vector<Piece> pieces;
    std::string literal;
    bool anyField = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            literal += c;
            ++i;
        } else if (c == '}') {
            why = "a \"}\" closes no placeholder (\"}}\" stands for \"}\")";
            return false;
        } else if (c == '{') {
            const std::size_t close = text.find('}', i);
            if (close == std::string_view::npos) {
                why = "a \"{\" is not closed by \"}\" (\"{{\" stands for \"{\")";
                return false;
            }
            const std::string_view name = text.substr(i + 1, close - i - 1);
            const auto* known = std::find_if(std::begin(kPlaceholders), std::end(kPlaceholders),
                                             [name](const auto& p) { return name == p.name; });
            if (known == std::end(kPlaceholders)) {
                why = "{" + SafeComponent(std::string(name)) + "} is no placeholder (they are " + Known() + ")";
                return false;
            }
            if (!literal.empty()) {
                pieces.push_back({false, Field::kSource, std::move(literal)});
                literal.clear();
            }
            pieces.push_back({true, known->field, {}});
            anyField = true;
            i = close;
        } else if (c == '/' || c == '\\') {
            why = "a name cannot name a folder: the template holds \"" + std::string(1, c) + "\"";
            return false;
        } else {
            literal += c;
        }
    }
    if (!literal.empty()) {
        pieces.push_back({false, Field::kSource, std::move(literal)});
    }
    if (!text.empty() && !anyField) {
        why = "the template has no placeholder: every record would have the same name";
        return false;
    }
    text_ = std::string(text);
    pieces_ = std::move(pieces);
    return true;
}

std::string NameTemplate::DefaultName(const NameParts& p) const {
    std::string name;
    NameWriter w(name);
    const auto add = [&name, &w](std::string_view prefix, const std::string& part) {
        if (part.empty()) {
            return;
        }
        if (!name.empty()) {
            name += '_';
        }
        w.Text(prefix);
        w.Text(part);
    };
    add("", p.source);
    add("", p.boid);
    add("", p.type);
    if (p.element) {
        add("", std::to_string(*p.element));
    }
    add("v", p.version);
    return name;
}

std::string NameTemplate::Make(const NameParts& fields, std::size_t* extension) const {
    const NameParts p = DecodedParts(fields);
    const std::string_view ext = Extension(p.filename);
    std::string name;
    if (pieces_.empty()) {
        name = DefaultName(p);
        if (name.empty()) {
            name = "record";
        }
        if (!ext.empty()) {
            name += '.';
            name += ext;
        }
    } else {
        NameWriter w(name);
        for (const Piece& piece : pieces_) {
            w.Text(piece.isField ? FieldText(p, fields, piece.field) : piece.literal);
        }
        if (name.empty()) {
            name = "record";
        }
    }
    if (extension != nullptr) {
        // The extension at the end: the default's, or a template's that
        // ends with ".{ext}".
        const std::size_t at = name.size() - std::min(name.size(), ext.size());
        *extension = !ext.empty() && at > 1 && name[at - 1] == '.' && name.compare(at, ext.size(), ext) == 0
                         ? ext.size() + 1
                         : 0;
    }
    return name;
}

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

FileNames SafeFileNames(const std::vector<NameParts>& records, const NameTemplate& nameTemplate) {
    return SafeFileNames(
        records.size(), [&records](std::size_t i) { return records[i]; }, nameTemplate);
}

FileNames SafeFileNames(std::size_t count, const std::function<NameParts(std::size_t)>& parts,
                        const NameTemplate& nameTemplate) {
    FileNames out;
    std::vector<std::size_t> ext(count, 0);
    out.names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Made m;
        m.name = nameTemplate.Make(parts(i), &m.ext);
        m = Capped(std::move(m));
        ext[i] = m.ext;
        out.names.push_back(std::move(m.name));
    }
    // Names that stand for more than one record, found through views of the
    // names (the vector no longer moves), so that no name is held twice.
    out.shared.assign(count, false);
    bool anyShared = false;
    {
        std::unordered_map<std::string_view, std::size_t> first;  // a name, and its first record
        first.reserve(count);
        for (std::size_t i = 0; i < out.names.size(); ++i) {
            const auto [at, fresh] = first.emplace(out.names[i], i);
            if (!fresh) {
                out.shared[i] = true;
                out.shared[at->second] = true;
                anyShared = true;
            }
        }
    }
    if (!anyShared) {
        return out;
    }
    // A shared name takes its record's hash; the name made must be neither
    // one that stands alone nor one made before (records equal in every
    // field have one hash: the later ones take "~2", "~3"...).
    std::unordered_set<std::string_view> alone;
    for (std::size_t i = 0; i < out.names.size(); ++i) {
        if (!out.shared[i]) {
            alone.insert(out.names[i]);
        }
    }
    std::unordered_set<std::string> made;
    for (std::size_t i = 0; i < out.names.size(); ++i) {
        if (!out.shared[i]) {
            continue;
        }
        const Made m{out.names[i], ext[i]};
        const std::string hash = "~" + FieldsHash(parts(i));
        std::string candidate = WithSuffix(m, hash);
        for (unsigned n = 2; alone.count(candidate) != 0 || !made.insert(candidate).second; ++n) {
            candidate = WithSuffix(m, hash + "~" + std::to_string(n));
        }
        out.names[i] = std::move(candidate);
    }
    return out;
}

}  // namespace tavrin::downloads::detail
