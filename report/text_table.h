// The one table printer of the reports on a terminal: columns of a given
// width, numbers to the right and texts to the left, one row a line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quorvel {

class TextTable {
 public:
  struct Column {
    int width = 0;
    bool left = false;      // texts; numbers stand to the right
    const char* gap = " ";  // before the column (not the first)
  };

  explicit TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {}

  // A row's cells, one a column (the first row is the header); a cell wider
  // than its column pushes the rest along.
  TextTable& row(const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size() && i < columns_.size(); ++i) {
      const Column& c = columns_[i];
      if (i) text_ += c.gap;
      const std::string pad(cells[i].size() < size_t(c.width) ? size_t(c.width) - cells[i].size() : 0, ' ');
      text_ += c.left ? cells[i] + pad : pad + cells[i];
    }
    text_ += '\n';
    return *this;
  }

  const std::string& text() const { return text_; }

 private:
  std::vector<Column> columns_;
  std::string text_;
};

// A number with `digits` decimals, as a table shows it.
inline std::string fixedText(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// A share (0 to 1) in percent with one decimal: "99.8%".
inline std::string percentText(double share) { return fixedText(100.0 * share, 1) + "%"; }

}  // namespace quorvel
