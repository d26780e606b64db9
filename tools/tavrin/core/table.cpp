/*
 * Rows are escaped and measured as they are added, so WriteTo can align every column in a single
 * pass over the stored cells.
 */
#include "table.h"

#include <algorithm>

#include "messages.h"

namespace tavrin_tool {
namespace {

// Characters on the screen: UTF-8 continuation bytes take no column.
std::size_t Width(std::string_view s) {
    std::size_t n = 0;
    for (const char ch : s) {
        n += (static_cast<unsigned char>(ch) & 0xC0U) != 0x80U ? 1 : 0;
    }
    return n;
}

}  // namespace

std::string Cell(std::string_view value) {
    return Escaped(value);
}

void Table::Add(const std::vector<std::string>& row) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    // Rows may differ in length; a longer one adds columns that start at width 0.
    widths_.resize(std::max(widths_.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
        cells.push_back(Cell(row[i]));
        widths_[i] = std::max(widths_[i], Width(cells.back()));
    }
    rows_.push_back(std::move(cells));
}

void Table::WriteTo(Output& out, std::string_view prefix) const {
    for (const auto& row : rows_) {
        out.Write(prefix);
        for (std::size_t i = 0; i < row.size(); ++i) {
            out.Write(row[i]);
            if (i + 1 < row.size()) {
                // In a column 5 wide a 3-column cell gets 5 - 3 + 2 = 4 blanks; the last cell gets
                // none.
                out.Write(std::string(widths_[i] - Width(row[i]) + 2, ' '));
            }
        }
        out.Put('\n');
    }
}

}  // namespace tavrin_tool
