// Filling the caller's Diagnostic.
#pragma once

#include <cstddef>

#include <TavrinURLServices.h>

namespace tavrin::detail {

// Replaces diagnostic with what one call found; returns result.
inline long Diagnose(Diagnostic& diagnostic, long result, Reason reason = Reason::kNone, std::size_t index = kNoIndex,
                     std::size_t position = kNoIndex) noexcept {
    diagnostic = Diagnostic{result, reason, index, position};
    return result;
}

}  // namespace tavrin::detail
