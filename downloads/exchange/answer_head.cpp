/*
 * Sorts an answer's header lines between the caller's date string and the library's head reader,
 * rebuilding each line as "Name: value" for the latter.
 */
#include "answer_head.h"

#include "text/ascii.h"

namespace tavrin::downloads::detail {

void TakeAnswerHeader(std::string_view name, std::string_view value,
                      TavrinURLServices<std::string>::RangeAnswerHead& head, std::string& date, bool& conflict) {
    if (IEquals(name, "Date")) {
        date = value;
        return;
    }
    std::string line(name);
    line += ": ";
    line += value;
    // The reader stands left of || so that it still runs once a conflict is set; swapped, later
    // headers would be skipped.
    conflict = TavrinURLServices<std::string>::ReadRangeAnswerHeader(line, head) == tavrin::kFail || conflict;
}

}  // namespace tavrin::downloads::detail
