// A failed run of pinpadfix-cli ends its standard error with the line naming its run log.
// Tests of what the run printed take that line off, and check that it names a file that is
// there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "resources/texts.h"

namespace testing_run_log {

// Removes the last line of err when it names the run log, and returns the path it names
// (empty when there was no such line).
inline std::string TakeRunLogLine(std::string& err) {
  const std::string prefix = std::string("\n") + texts::kRunLogNamed;
  const std::size_t at = ("\n" + err).rfind(prefix);
  if (at == std::string::npos || err.empty() || err.back() != '\n') return {};
  const std::string path = err.substr(at + prefix.size() - 1, err.size() - 1 - (at + prefix.size() - 1));
  if (path.find('\n') != std::string::npos) return {};
  err.erase(at);
  return path;
}

// Takes the run log's line off err and checks that it was there and names a file.
inline void ExpectRunLogLine(std::string& err) {
  const std::string path = TakeRunLogLine(err);
  EXPECT_FALSE(path.empty()) << "no line naming the run log at the end of:\n" << err;
  if (!path.empty()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  }
}

}  // namespace testing_run_log
