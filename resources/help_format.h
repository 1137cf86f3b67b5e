// The --help of pinpadfix-cli and pinpad-sim in Portuguese throughout. CLI11 writes some
// words of its own into a help ("Usage", "OPTIONS", "Excludes:", "Needs:", "REQUIRED", the
// kinds of values such as "TEXT" or "INT"); this formatter gives them in Portuguese and says
// how options relate on a line of the option's own text.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace help_format {

// Every line of a --help fits a terminal this wide, its last column left free.
inline constexpr std::size_t kHelpColumns = 80;

// Columns of UTF-8 text: one per code point.
inline std::size_t TextColumns(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// The words of text (split at blanks and line breaks) in lines of at most width columns; a
// word longer than that stands alone on its line.
inline std::string Wrap(const std::string& text, std::size_t width) {
  std::string out;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && TextColumns(line) + 1 + TextColumns(word) > width) {
      out += (out.empty() ? "" : "\n") + line;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += (out.empty() ? "" : "\n") + line;
  return out;
}

class PortugueseFormatter final : public CLI::Formatter {
 public:
  PortugueseFormatter() {
    label("Usage", "Uso");
    label("OPTIONS", "OPÇÕES");
    label("REQUIRED", "OBRIGATÓRIA");
    label("Positionals", "Argumentos");
    label("SUBCOMMAND", "SUBCOMANDO");
    label("SUBCOMMANDS", "SUBCOMANDOS");
    // The kinds of values CLI11 names when an option gives no name of its own.
    label("TEXT", "TEXTO");
    label("INT", "NÚMERO");
    label("UINT", "NÚMERO");
    label("FLOAT", "NÚMERO");
    label("BOOLEAN", "SIM/NÃO");
    label("ENUM", "VALOR");
  }

  // The value's name, and " ..." for an option that takes several; nothing else.
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string opts;
    if (option->get_type_size() == 0) return opts;
    if (!option->get_type_name().empty()) opts += " " + get_label(option->get_type_name());
    if (!option->get_default_str().empty()) opts += "=" + option->get_default_str();
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) opts += " ...";
    if (option->get_required()) opts += " " + get_label("REQUIRED");
    return opts;
  }

  // The option's text, then a line for each relation CLI11 would have written in English,
  // each wrapped to what is left of kHelpColumns beside the first column (the text's own line
  // breaks are only where it was wrapped before: its words flow again).
  std::string make_option_desc(const CLI::Option* option) const override {
    const std::size_t width = kHelpColumns - 1 - get_column_width();
    std::string text = Wrap(option->get_description(), width);
    if (!option->get_needs().empty()) text += "\n" + Wrap("(só com " + Names(option->get_needs()) + ")", width);
    if (!option->get_excludes().empty())
      text += "\n" + Wrap("(não se combina com " + Names(option->get_excludes()) + ")", width);
    if (!option->get_envname().empty())
      text += "\n" + Wrap("(também pela variável " + option->get_envname() + ")", width);
    return text;
  }

 private:
  // In name order: CLI11 keeps them by address, which differs from run to run.
  template <typename Options>
  static std::string Names(const Options& options) {
    std::vector<std::string> sorted;
    for (const CLI::Option* other : options) sorted.push_back(other->get_name());
    std::sort(sorted.begin(), sorted.end());
    std::string names;
    for (const std::string& name : sorted) names += (names.empty() ? "" : ", ") + name;
    return names;
  }
};

// Puts the formatter on app, keeping the width of its first column.
inline void UsePortugueseHelp(CLI::App& app, std::size_t columnWidth) {
  auto formatter = std::make_shared<PortugueseFormatter>();
  formatter->column_width(columnWidth);
  app.formatter(formatter);
}

}  // namespace help_format
