// Table-driven tests name each case after its `what` text, with every character a test name
// cannot hold turned into '_'.
#pragma once

#include <cctype>
#include <string>

namespace testing_names {

inline std::string Name(std::string text) {
  for (char& ch : text)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return text;
}

// For INSTANTIATE_TEST_SUITE_P: a case is named by its parameter's `what`.
struct ByWhat {
  template <class Info>
  std::string operator()(const Info& info) const {
    return Name(info.param.what);
  }
};

}  // namespace testing_names
