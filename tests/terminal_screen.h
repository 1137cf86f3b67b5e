// A terminal of a given width for tests, fed the bytes a program writes: enough of the
// terminal's language for the bars (carriage return, new line, cursor up, erase to the end of
// the line or of the screen), and the wrap of a line wider than the screen, which takes the
// next row as a real terminal does (the cursor waits on the last column until one more
// character comes).
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace testing_screen {

// Columns of UTF-8 text: one per code point.
inline std::size_t Columns(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

class Screen {
 public:
  explicit Screen(std::size_t columns) : columns_(columns) {}

  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t j = i + 2;
        std::size_t n = 0;
        while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])))
          n = n * 10 + static_cast<std::size_t>(bytes[j++] - '0');
        Escape(j < bytes.size() ? bytes[j] : '\0', n);
        i = j;
      } else if (c == '\r') {
        col_ = 0;
        pendingWrap_ = false;
      } else if (c == '\n') {
        Down();
        col_ = 0;
        pendingWrap_ = false;
      } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
        if (col_ > 0) Row()[col_ - 1] += c;  // the rest of a UTF-8 character
      } else {
        Put(std::string(1, c));
      }
    }
  }

  // The rows as text, trailing blanks cut, the last empty rows left out.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const auto& cells : rows_) {
      std::string row;
      for (const std::string& cell : cells) row += cell;
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  // Whether any line ever went past the last column.
  bool Wrapped() const { return wrapped_; }

 private:
  std::vector<std::string>& Row() {
    while (rows_.size() <= row_) rows_.emplace_back(columns_, " ");
    return rows_[row_];
  }
  void Down() {
    ++row_;
    Row();
  }
  void Put(const std::string& cell) {
    if (pendingWrap_) {
      wrapped_ = true;
      Down();
      col_ = 0;
      pendingWrap_ = false;
    }
    Row()[col_] = cell;
    if (col_ + 1 == columns_) {
      pendingWrap_ = true;
    } else {
      ++col_;
    }
  }
  void Escape(char command, std::size_t n) {
    if (command == 'A') {
      row_ -= std::min(row_, n == 0 ? 1 : n);
      pendingWrap_ = false;
    } else if (command == 'K' || command == 'J') {
      std::vector<std::string>& row = Row();
      for (std::size_t c = col_; c < columns_; ++c) row[c] = " ";
      if (command == 'J') rows_.resize(row_ + 1);
      pendingWrap_ = false;
    }
  }

  std::size_t columns_;
  std::vector<std::vector<std::string>> rows_;
  std::size_t row_ = 0;
  std::size_t col_ = 0;
  bool pendingWrap_ = false;
  bool wrapped_ = false;
};

}  // namespace testing_screen
