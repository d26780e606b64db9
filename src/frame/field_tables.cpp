// The exported field tables, the default option records and the class's
// assignment operators; this file also instantiates the class itself.
#include <TavrinURLServices.h>

#include "frame/fields.h"

namespace {

// The public header cannot include the field list: check that it agrees.
template <class T>
constexpr bool PublicFieldsAgree() {
    using EField = typename TavrinURLServices<T>::EField;
    static_assert(TavrinURLServices<T>::kFieldCount == tavrin::detail::kFieldCount,
                  "EField and TAVRIN_FIELDS list a different number of fields");
#define TAVRIN_FIELD_AGREES(number, name, urlKey, kind)                          \
    static_assert(static_cast<unsigned>(EField::name) == tavrin::detail::number, \
                  "EField::" #name " is not numbered as in TAVRIN_FIELDS");
    TAVRIN_FIELDS(TAVRIN_FIELD_AGREES)
#undef TAVRIN_FIELD_AGREES
    return true;
}
static_assert(PublicFieldsAgree<std::string>() && PublicFieldsAgree<OskUnicodeString>());

}  // namespace

// Every table is made from the field list (frame/fields.h). The constant
// tables are initialised without code at load; the string tables hold the
// same names as the compile-time constants the operations read.
template <class T>
const std::uint32_t TavrinURLServices<T>::s_JSONFieldLen[kFieldCount] = {
#define TAVRIN_FIELD_NAME_LENGTH(number, name, urlKey, kind) sizeof(#name) - 1,
    TAVRIN_FIELDS(TAVRIN_FIELD_NAME_LENGTH)
#undef TAVRIN_FIELD_NAME_LENGTH
};

template <class T>
const bool TavrinURLServices<T>::s_NumericField[kFieldCount] = {
#define TAVRIN_FIELD_NUMERIC(number, name, urlKey, kind) tavrin::detail::kFields[tavrin::detail::number].numeric,
    TAVRIN_FIELDS(TAVRIN_FIELD_NUMERIC)
#undef TAVRIN_FIELD_NUMERIC
};

template <class T>
const bool TavrinURLServices<T>::s_ArrayField[kFieldCount] = {
#define TAVRIN_FIELD_ARRAY(number, name, urlKey, kind) tavrin::detail::kFields[tavrin::detail::number].array,
    TAVRIN_FIELDS(TAVRIN_FIELD_ARRAY)
#undef TAVRIN_FIELD_ARRAY
};

template <class T>
const T TavrinURLServices<T>::s_JSONField[kFieldCount] = {
#define TAVRIN_FIELD_JSON(number, name, urlKey, kind) #name,
    TAVRIN_FIELDS(TAVRIN_FIELD_JSON)
#undef TAVRIN_FIELD_JSON
};

template <class T>
const T TavrinURLServices<T>::s_URLField[kFieldCount] = {
#define TAVRIN_FIELD_URL(number, name, urlKey, kind) urlKey,
    TAVRIN_FIELDS(TAVRIN_FIELD_URL)
#undef TAVRIN_FIELD_URL
};

template <class T>
const typename TavrinURLServices<T>::URLsRequestOptions TavrinURLServices<T>::kDefaultRequestOptions{};
template <class T>
const typename TavrinURLServices<T>::FetchOptions TavrinURLServices<T>::kDefaultFetchOptions{};
template <class T>
const typename TavrinURLServices<T>::BatchOptions TavrinURLServices<T>::kDefaultBatchOptions{};

template <class T>
TavrinURLServices<T>& TavrinURLServices<T>::operator=(const TavrinURLServices& /*other*/) {
    return *this;
}

template <class T>
TavrinURLServices<T>& TavrinURLServices<T>::operator=(TavrinURLServices&& /*other*/) noexcept {
    return *this;
}

template class TavrinURLServices<std::string>;
template class TavrinURLServices<OskUnicodeString>;
