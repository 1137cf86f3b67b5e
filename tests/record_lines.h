// What the record's lock tests check in the file several processes appended to.
#pragma once

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace testing_record {

// How many whole records of each port the file holds; a line that is not one whole record
// (two mixed, one cut short) counts under "broken".
inline std::map<std::string, int> CountRecords(const std::string& path) {
  std::map<std::string, int> counts;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("porta") || !j.contains("identificacao")) {
      ++counts["broken"];
      continue;
    }
    const std::string port = j["porta"];
    const std::string block = j["identificacao"];
    if (port.empty() || block.find_first_not_of(port[0]) != std::string::npos) {
      ++counts["broken"];
      continue;
    }
    ++counts[port + ":" + std::to_string(block.size())];
  }
  return counts;
}

}  // namespace testing_record
