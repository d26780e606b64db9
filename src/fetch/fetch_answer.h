// The fetch answer's decoding with a chosen walk, for the tests and fuzzers
// that hold the walks on tokens of every path to the byte walk.
#pragma once

#include <optional>
#include <vector>

#include <TavrinURLServices.h>

#include "json/structurals.h"

namespace tavrin::detail {

// DecodeFetchAnswer (with the inaccurate files when inaccurate is given)
// walking the text on the tokens of path, or byte by byte without one.
template <class T>
long DecodeFetchAnswerOn(const T& answer, std::vector<typename TavrinURLServices<T>::OrvelMedia>& medias,
                         std::vector<typename TavrinURLServices<T>::FetchObject>& objects,
                         std::vector<typename TavrinURLServices<T>::InaccurateObject>* inaccurate,
                         std::optional<ScanPath> path);

}  // namespace tavrin::detail
