// An answer's head as every exchange of the run reads it, one header line at
// a time, through the library's reader of range answers' heads.
#pragma once

#include <string>
#include <string_view>

#include <TavrinURLServices.h>

namespace tavrin::downloads::detail {

// Takes one header of an answer: Date is kept aside in `date` (the version's
// facts read it beside Last-Modified), every other line goes to `head`. A
// line it cannot read changes nothing; a header it keeps given again with
// another value, or a Content-Length that is no number, sets `conflict`,
// which stays set.
void TakeAnswerHeader(std::string_view name, std::string_view value,
                      TavrinURLServices<std::string>::RangeAnswerHead& head, std::string& date, bool& conflict);

}  // namespace tavrin::downloads::detail
