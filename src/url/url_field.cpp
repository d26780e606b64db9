// GetURLField: one key=value piece of an access URL's query.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "url/query.h"

// Splits pair into key and value and looks the key up under fieldMask, where a negative number
// means no match. Both outputs are written after the last check, so a false return leaves field
// and value as they were.
template <class T>
bool TavrinURLServices<T>::GetURLField(const T& pair, unsigned fieldMask, EField& field, T& value) {
    using namespace tavrin::detail;
    const auto split = SplitPair(Text<T>::ViewOf(pair));
    if (!split) {
        return false;
    }
    const int f = FieldOfURLKey(split->key, fieldMask);
    if (f < 0) {
        return false;
    }
    field = static_cast<EField>(f);
    Text<T>::Assign(value, split->value);
    return true;
}

#define TAVRIN_URL_FIELD_MEMBERS(T) template bool TavrinURLServices<T>::GetURLField(const T&, unsigned, EField&, T&);
TAVRIN_FOR_EACH_STRING(TAVRIN_URL_FIELD_MEMBERS)
