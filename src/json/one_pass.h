// The one-pass reader of answers: the record array of an answer read in one
// walk of its text, with no structural index, each record made in place
// once its object is read. It takes well-formed texts of a narrow shape
// only (json/one_pass_reader.inc); the decoders read every other text with
// the token walk and the byte walk, so that every result is the byte walk's.
//
// The reader is compiled once for each instruction set the build has (one
// unit at a time and eight-byte words everywhere, SSE2, AVX2) so that its
// searches inline into the walk; the decoders choose one once, at their
// first call, from the structural pass's choice (BestScanPath).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "frame/fields.h"
#include "frame/numbers.h"
#include "json/names.h"
#include "json/record_array.h"
#include "json/scanner.h"
#include "json/structurals.h"
#include "json/unescape.h"
#include "json/values.h"
#include "platform/char_sets.h"
#include "platform/features.h"
#include "platform/text.h"

namespace tavrin::detail {

// Turns into a Record by calling make(): a vector's emplace_back given one
// builds the record in its place, with no record moved or destroyed.
template <class Record, class Make>
struct RecordBuilder {
    Make make;
    operator Record() const { return make(); }  // NOLINT(google-explicit-constructor)
};

template <class Record, class Make>
RecordBuilder<Record, Make> BuiltBy(Make make) {
    return RecordBuilder<Record, Make>{make};
}

// The field of a text value that holds a backslash: made once, from its
// unescaped copy. Out of the walk's way: one value in many has one.
template <class T>
[[gnu::noinline]] T MakeFromEscaped(View<typename Text<T>::Char> raw) {
    typename Text<T>::Buffer buffer;
    buffer.reserve(raw.size());
    AppendUnescaped(buffer, raw);
    return Text<T>::Make(std::move(buffer));
}

// A text value as one record field: made once, from the text itself or
// from its unescaped copy.
template <class T>
[[gnu::always_inline]] inline T MakeUnescaped(View<typename Text<T>::Char> raw, bool escaped) {
    return escaped ? MakeFromEscaped<T>(raw) : Text<T>::Of(raw);
}

// The values of one object's wanted fields as the walk finds them: the
// first member of each field decides (seen), whether or not its value is of
// the field's kind (stored).
template <class Char>
struct OnePassFields {          // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::uint32_t seen = 0;     // fields met
    std::uint32_t stored = 0;   // fields whose value was taken
    std::uint32_t escaped = 0;  // text values holding a backslash
    std::optional<unsigned long long> number;
    // Set for the text fields in stored only, and only those are read.
    const Char* text[kFieldCount];
    std::size_t length[kFieldCount];

    template <class T>
    T Make(unsigned f) const {
        if ((stored & Bit(f)) == 0) {
            return T();
        }
        return MakeUnescaped<T>(View<Char>(text[f], length[f]), (escaped & Bit(f)) != 0);
    }
};

// The texts of a few fields of one object, taken from its OnePassFields,
// to make its record later: an array element's, so that the array's
// vector is made once at its size.
template <class Char, unsigned kCount>
struct OnePassTexts {  // NOLINT(cppcoreguidelines-pro-type-member-init): read only where stored says
    const Char* text[kCount];
    std::size_t length[kCount];
    std::uint32_t escaped;
    std::uint32_t stored;

    // The texts of fields, in their order.
    static OnePassTexts Of(const OnePassFields<Char>& f, const unsigned (&fields)[kCount]) noexcept {
        OnePassTexts t;  // NOLINT(cppcoreguidelines-pro-type-member-init): the texts are set where stored says
        t.escaped = 0;
        t.stored = 0;
        for (unsigned k = 0; k < kCount; ++k) {
            const std::uint32_t bit = Bit(fields[k]);
            if ((f.stored & bit) != 0) {
                t.text[k] = f.text[fields[k]];
                t.length[k] = f.length[fields[k]];
                t.stored |= 1U << k;
                t.escaped |= (f.escaped & bit) != 0 ? 1U << k : 0U;
            }
        }
        return t;
    }

    template <class T>
    T Make(unsigned k) const {
        if ((stored & 1U << k) == 0) {
            return T();
        }
        return MakeUnescaped<T>(View<Char>(text[k], length[k]), (escaped & 1U << k) != 0);
    }
};

// The elements of an array read inside an object, kept aside as their
// texts (kInPlace of them without an allocation) until the object's
// record is made. It takes what OnePassArray gives a vector of records.
template <class Item, std::size_t kInPlace>
class OnePassElements {  // NOLINT(cppcoreguidelines-pro-type-member-init): inPlace_ is read below size_ only
public:
    using value_type = Item;

    std::size_t size() const noexcept { return size_; }
    void reserve(std::size_t n) {
        if (n > kInPlace) {
            more_.reserve(n - kInPlace);
        }
    }
    template <class Builder>
    void emplace_back(const Builder& built) {
        const Item item = built;
        if (size_ < kInPlace) {
            inPlace_[size_] = item;
        } else {
            more_.push_back(item);
        }
        ++size_;
    }
    const Item& operator[](std::size_t i) const noexcept { return i < kInPlace ? inPlace_[i] : more_[i - kInPlace]; }

private:
    Item inPlace_[kInPlace];
    std::size_t size_ = 0;
    std::vector<Item> more_;
};

}  // namespace tavrin::detail

#define TAVRIN_ONE_PASS_NS one_pass_scalar
#define TAVRIN_ONE_PASS_VECTOR 0
#define TAVRIN_ONE_PASS_TARGET
#include "json/one_pass_reader.inc"
#undef TAVRIN_ONE_PASS_NS
#undef TAVRIN_ONE_PASS_VECTOR
#undef TAVRIN_ONE_PASS_TARGET

#if defined(TAVRIN_HAVE_SSE2)
#define TAVRIN_ONE_PASS_NS one_pass_sse2
#define TAVRIN_ONE_PASS_VECTOR 1
#define TAVRIN_ONE_PASS_TARGET
#include "json/one_pass_reader.inc"
#undef TAVRIN_ONE_PASS_NS
#undef TAVRIN_ONE_PASS_VECTOR
#undef TAVRIN_ONE_PASS_TARGET
#endif

#if defined(TAVRIN_HAVE_AVX2)
#define TAVRIN_ONE_PASS_NS one_pass_avx2
#define TAVRIN_ONE_PASS_VECTOR 2
#define TAVRIN_ONE_PASS_TARGET __attribute__((target("avx2")))
#include "json/one_pass_reader.inc"
#undef TAVRIN_ONE_PASS_NS
#undef TAVRIN_ONE_PASS_VECTOR
#undef TAVRIN_ONE_PASS_TARGET
#endif

namespace tavrin::detail {

// The one-pass reading of an answer on one instruction set: whether it read
// the answer (the decoder's result is then S_OK and the records appended),
// else nothing is appended.
template <class T, class Record>
using OnePassReader = bool (*)(View<typename Text<T>::Char> text, std::size_t open, unsigned arrayField,
                               std::vector<Record>& records);

// The reader of an available path (the scalar one for any other).
template <class T, class Reading, class Record>
OnePassReader<T, Record> OnePassReaderFor(ScanPath path) noexcept {
    switch (Available(path) ? path : ScanPath::kScalar) {
#if defined(TAVRIN_HAVE_AVX2)
        case ScanPath::kAvx2: return &one_pass_avx2::ReadAnswerOnePass<T, Reading, Record>;
#endif
#if defined(TAVRIN_HAVE_SSE2)
        case ScanPath::kSse2: return &one_pass_sse2::ReadAnswerOnePass<T, Reading, Record>;
#endif
        default: return &one_pass_scalar::ReadAnswerOnePass<T, Reading, Record>;
    }
}

}  // namespace tavrin::detail
