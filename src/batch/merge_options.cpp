// RecommendedMergeOptions: the limits that every common HTTP server serves
// whole. Defined here rather than inline in the header, so that it is one
// exported function on every target: a DLL does not export the inline members
// of its classes, and a program importing the class would find none.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"

template <class T>
typename TavrinURLServices<T>::MergeOptions TavrinURLServices<T>::RecommendedMergeOptions() {
    MergeOptions options;
    options.maxRanges = 10;
    options.maxRangeValueLength = 4000;
    options.coalesceRanges = true;
    return options;
}

#define TAVRIN_MERGE_OPTIONS_MEMBERS(T) \
    template TavrinURLServices<T>::MergeOptions TavrinURLServices<T>::RecommendedMergeOptions();
TAVRIN_FOR_EACH_STRING(TAVRIN_MERGE_OPTIONS_MEMBERS)
