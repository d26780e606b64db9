// One query pair of an access URL written as the JSON member of its field.
#pragma once

#include <cstdint>

#include "frame/fields.h"
#include "json/writer.h"
#include "platform/text.h"
#include "url/access_url.h"
#include "url/query.h"

namespace tavrin::detail {

enum class Member { kNone, kWritten, kBadNumber };

// Turns one query piece into the JSON member of its field: "name":"value"
// for a text field, "name":value for the numeric field. kNone when the piece
// has no usable "=" or its key is not an admitted field; kBadNumber (nothing
// written) when a numeric value is not a JSON integer.
template <class Char>
Member AppendJSONMember(std::basic_string<Char>& out, View<Char> piece, std::uint32_t fieldMask) {
    const auto pair = SplitPair(piece);
    if (!pair) {
        return Member::kNone;
    }
    const int f = FieldOfURLKey(pair->key, fieldMask);
    if (f < 0) {
        return Member::kNone;
    }
    const FieldInfo& field = kFields[static_cast<unsigned>(f)];
    if (!RequestValueFits(static_cast<unsigned>(f), pair->value)) {
        return Member::kBadNumber;
    }
    out.push_back(Char('"'));
    AppendAscii(out, field.json);
    AppendAscii(out, "\":");
    if (field.numeric) {
        out.append(pair->value);
    } else {
        AppendQuoted(out, pair->value);
    }
    return Member::kWritten;
}

}  // namespace tavrin::detail
