// The exported field tables, the default option records and the class's
// assignment operators; this file also instantiates the class itself.
#include <TavrinURLServices.h>

// Constant tables: initialised without code at load.
template <class T>
const std::uint32_t TavrinURLServices<T>::s_JSONFieldLen[kFieldCount] = {6,  6,  4,  8, 6, 7, 7, 4, 9, 9, 13, 11,
                                                                         14, 16, 14, 6, 3, 7, 4, 5, 4, 5, 13, 15};

template <class T>
const bool TavrinURLServices<T>::s_NumericField[kFieldCount] = {false, false, false, false, false, true,  false, false,
                                                                false, false, false, false, false, false, false, false,
                                                                false, false, false, false, false, false, false, false};

template <class T>
const bool TavrinURLServices<T>::s_ArrayField[kFieldCount] = {false, false, false, false, false, false, false, false,
                                                              false, false, false, false, false, false, false, false,
                                                              false, true,  false, false, true,  true,  true,  true};

// The string tables hold the names of the compile-time vocabulary (frame/fields.h),
// which is what the operations read, so no operation can see these half
// built.
template <class T>
const T TavrinURLServices<T>::s_JSONField[kFieldCount] = {"tenant",
                                                          "source",
                                                          "boid",
                                                          "filename",
                                                          "format",
                                                          "element",
                                                          "version",
                                                          "type",
                                                          "timestamp",
                                                          "signature",
                                                          "correlationID",
                                                          "emptyReason",
                                                          "derivedVersion",
                                                          "updatedAccessURL",
                                                          "ticketWrappers",
                                                          "ticket",
                                                          "url",
                                                          "headers",
                                                          "name",
                                                          "value",
                                                          "urls",
                                                          "files",
                                                          "filesNotFound",
                                                          "inaccurateFiles"};

template <class T>
const T TavrinURLServices<T>::s_URLField[kFieldCount] = {
    "t", "s", "id", "f", "fmt", "e", "v", "type", "ts", "sgn", "", "", "", "", "", "", "", "", "", "", "", "", "", ""};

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
