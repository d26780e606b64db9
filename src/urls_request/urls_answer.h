// The URLs answer's decoding with a chosen walk, for the tests and fuzzers
// that hold the walks on tokens of every path to the byte walk.
#pragma once

#include <optional>
#include <vector>

#include <TavrinURLServices.h>

#include "json/structurals.h"

namespace tavrin::detail {

// DecodeURLsRequestAnswer walking the text on the tokens of path, or byte by
// byte without one.
template <class T>
long DecodeURLsAnswerOn(const T& answer, std::vector<typename TavrinURLServices<T>::URLOnObject>& urlObjects,
                        std::optional<ScanPath> path);

// DecodeURLsRequestAnswer with the one-pass reader of path (json/one_pass.h),
// and with the token walk of path on the texts that reader does not take;
// taken, when given, receives whether it took the text.
template <class T>
long DecodeURLsAnswerOnePassOn(const T& answer, std::vector<typename TavrinURLServices<T>::URLOnObject>& urlObjects,
                               ScanPath path, bool* taken = nullptr);

}  // namespace tavrin::detail
