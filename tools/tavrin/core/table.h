// Aligned text columns for people. A value's line ends, tabs and other control
// characters are shown escaped (\n, \r, \t, \xHH), so that one record stays
// one row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace tavrin_tool {

// A value as one line of text: control characters escaped, bytes that are
// not UTF-8 replaced by U+FFFD.
std::string Cell(std::string_view value);

class Table {
public:
    // The first row added is the heading.
    void Add(const std::vector<std::string>& row);
    // prefix goes before every row.
    void WriteTo(Output& out, std::string_view prefix = {}) const;

private:
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::size_t> widths_;
};

}  // namespace tavrin_tool
