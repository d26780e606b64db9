// File names for batch records, made from the service's texts (which are
// outside input) so that no name can leave the output folder.
//
// A field's %XX escapes (the access URL's encoding, which the service's
// texts often keep) are decoded first. A name keeps UTF-8 as UTF-8 and
// escapes as %XX only what is unsafe in a name: path separators, control characters (C0, DEL and C1), the bytes that
// common file systems refuse (: * ? " < > |), "%" itself (so that two texts
// never give one name), each byte of a sequence that is not UTF-8, and a "."
// that begins the name or follows another "." (no ".", "..", or hidden
// name). A name depends on its record's fields only; when two records of a
// run would get one name, each takes a short hash of its own fields, never
// its place in the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::downloads::detail {

// The longest name made, in bytes (collision suffixes come on top, and stay
// well inside the 255 bytes of common file systems).
inline constexpr std::size_t kMaxNameBytes = 200;

// The fields of a record that its name may be made of.
struct NameParts {
    std::string source;
    std::string boid;
    std::string filename;
    std::string format;
    std::string version;
    std::string type;
    std::optional<unsigned long long> element;
    std::string ranges;          // its Range header's value: parts of one object told apart
    std::string derivedVersion;  // tells versions apart too, for the hash
};

// The extension of a file name: what follows its last "." (not its first
// byte), 1 to 16 ASCII letters and digits; empty otherwise.
std::string_view Extension(std::string_view filename);

// A short hash of the record's own fields (8 hex digits), the same in every
// run and batch.
std::string FieldsHash(const NameParts& p);

// The record's identity across runs: 16 hex digits of a hash of the fields
// FieldsHash reads, its URL left out (a service signs it anew every run).
std::string RecordIdentity(const NameParts& p);

// 16 hex digits of a hash of `text`.
std::string TextHash(std::string_view text);

// A template of names: literal text and placeholders ({source}, {boid},
// {filename}, {stem}, {ext}, {format}, {version}, {type}, {element},
// {hash}; "{{" and "}}" stand for braces). The empty template is the
// default: SOURCE_BOID_TYPE_ELEMENT_vVERSION.EXT, its empty parts left out.
class NameTemplate {
public:
    // False, with why, for a template that names a folder ("/" or "\"), has
    // an unknown placeholder or an unmatched brace, or has no placeholder
    // (every record would have the same name). The template is then the
    // default.
    bool Parse(std::string_view text, std::string& why);
    const std::string& text() const { return text_; }
    // The record's name before caps and collisions ("record" when it would
    // be empty), its fields' %XX escapes decoded first; `extension`, when
    // given, gets the bytes at its end that are its extension, "." included.
    std::string Make(const NameParts& p, std::size_t* extension = nullptr) const;

    enum class Field : std::uint8_t {
        kSource,
        kBoid,
        kFilename,
        kStem,
        kExt,
        kFormat,
        kVersion,
        kType,
        kElement,
        kHash
    };

private:
    struct Piece {
        bool isField = false;
        Field field = Field::kSource;
        std::string literal;
    };
    std::string DefaultName(const NameParts& p) const;

    std::string text_;
    std::vector<Piece> pieces_;  // none: the default
};

// The ASCII-only escape of a text, for where it must stay printable ASCII
// (reasons): bytes outside [A-Za-z0-9-_+=,@.] and a "." that begins the text
// or follows another "." become %XX.
std::string SafeComponent(const std::string& text);

// One name per record, in order: the template's name, capped at
// kMaxNameBytes (cut at a character, its extension kept, with a hash of the
// whole), and names that would be equal made distinct with "~HASH" of each
// record's fields before the extension (records equal in every field, which
// nothing else tells apart, also with "~2", "~3"... in their order). No name
// begins with ".", which marks temporary files.
struct FileNames {
    std::vector<std::string> names;
    std::vector<bool> shared;  // the record's name was another's too: it carries its hash
};
FileNames SafeFileNames(const std::vector<NameParts>& records, const NameTemplate& nameTemplate = {});
// The same for `count` records whose fields `parts` makes on demand, so that
// a batch's fields are never all copied at once (a name is made from one
// record's at a time; a shared name's hash asks for them again).
FileNames SafeFileNames(std::size_t count, const std::function<NameParts(std::size_t)>& parts,
                        const NameTemplate& nameTemplate = {});

}  // namespace tavrin::downloads::detail
