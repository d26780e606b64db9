// GetJSONField: one query piece of an access URL as a JSON member.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "request/json_member.h"

// Empty when the piece gives no member, and for a numeric value that is not
// a JSON integer (the builders refuse such a URL).
template <class T>
T TavrinURLServices<T>::GetJSONField(const T& pair, unsigned fieldMask) {
    using namespace tavrin::detail;
    typename Text<T>::Buffer member;
    if (AppendJSONMember(member, Text<T>::ViewOf(pair), fieldMask) != Member::kWritten) {
        return T();
    }
    return Text<T>::Make(std::move(member));
}

#define TAVRIN_JSON_FIELD_MEMBERS(T) template T TavrinURLServices<T>::GetJSONField(const T&, unsigned);
TAVRIN_FOR_EACH_STRING(TAVRIN_JSON_FIELD_MEMBERS)
