// Whether a --help is Portuguese throughout: the English words CLI11 writes of its own
// accord, and the commonest words of English prose, found in a help text.
#pragma once

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace testing_help {

// The English words of text, each once, in the order found. Option names, values written as
// the program takes them ("at-once", "delay:MS") and paths are not words of the text.
inline std::vector<std::string> EnglishWords(const std::string& text) {
  // CLI11's own, as it writes them.
  static const std::set<std::string> cli11 = {
      "Usage",      "OPTIONS",     "Options", "Excludes", "Needs", "REQUIRED", "Env",      "Positionals",
      "SUBCOMMAND", "SUBCOMMANDS", "TEXT",    "INT",      "UINT",  "FLOAT",    "BOOLEAN",  "ENUM",
      "FILE",       "PATH",        "MODE",    "CMD",      "COUNT", "Exactly",  "required", "allowed"};
  // Prose, in any case; none of them is a Portuguese word.
  static const std::set<std::string> prose = {
      "the",  "and",   "of",     "to",    "with", "when",    "from",  "before", "after", "every",  "each",  "is",
      "this", "that",  "until",  "its",   "it",   "by",      "or",    "for",    "on",    "only",   "print", "write",
      "send", "reply", "answer", "start", "end",  "default", "which", "then",   "once",  "instead"};
  std::vector<std::string> found;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const std::string edges = ",.;:()[]\"'!?";
    const std::size_t first = word.find_first_not_of(edges);
    if (first == std::string::npos) continue;
    word = word.substr(first, word.find_last_not_of(edges) - first + 1);
    if (word.find_first_of("-:/_\\$=%,") != std::string::npos) continue;
    std::string lower = word;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if ((cli11.count(word) > 0 || prose.count(lower) > 0) &&
        std::find(found.begin(), found.end(), word) == found.end()) {
      found.push_back(word);
    }
  }
  return found;
}

}  // namespace testing_help
