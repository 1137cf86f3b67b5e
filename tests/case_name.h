// Table-driven tests name each case after its `what` text: its words joined by '_', every
// run of characters a test name cannot hold (spaces, commas, slashes) becoming one '_'.
#pragma once

#include <cctype>
#include <string>

namespace testing_names {

inline std::string Name(const std::string& text) {
  std::string name;
  for (char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      name += ch;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  if (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: a case is named by its parameter's `what`.
struct ByWhat {
  template <class Info>
  std::string operator()(const Info& info) const {
    return Name(info.param.what);
  }
};

}  // namespace testing_names
