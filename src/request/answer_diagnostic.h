// Why a decoder refused a service answer, told after the refusal from the
// text alone, so that decoding pays nothing for it.
#pragma once

#include <climits>
#include <cstddef>

#include <TavrinURLServices.h>

#include "frame/diagnostic.h"
#include "json/record_array.h"
#include "json/scanner.h"
#include "platform/text.h"

namespace tavrin::detail {

// Fills diagnostic for a decoder's result on text: kInvalidArg is an answer
// too long or not beginning with "{", kFail one whose top-level object does
// not close (cut short) or, when it does, lacks a complete array of the
// records asked for.
template <class Char>
long DiagnoseAnswer(View<Char> text, long result, Diagnostic& diagnostic) noexcept {
    if (result == kInvalidArg) {
        if (text.size() > static_cast<std::size_t>(INT_MAX)) {
            return Diagnose(diagnostic, result, Reason::kTooLong);
        }
        return Diagnose(diagnostic, result, Reason::kNotAnObject, kNoIndex, SkipBlanksForward(text, 0, text.size()));
    }
    if (result == kFail) {
        const std::size_t open = OpenAnswer(text);
        if (open != kNpos && !AnswerCloses(text, open)) {
            return Diagnose(diagnostic, result, Reason::kAnswerCut, kNoIndex, text.size());
        }
        return Diagnose(diagnostic, result, Reason::kNoArray);
    }
    return Diagnose(diagnostic, result);
}

}  // namespace tavrin::detail
