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

// A text value as one record field: made once, from the text itself or
// from its unescaped copy.
template <class T>
T MakeUnescaped(View<typename Text<T>::Char> raw, bool escaped) {
    if (!escaped) {
        return Text<T>::Of(raw);
    }
    typename Text<T>::Buffer buffer;
    buffer.reserve(raw.size());
    AppendUnescaped(buffer, raw);
    return Text<T>::Make(std::move(buffer));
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
