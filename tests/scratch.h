// A folder of a test's own under the temporary directory, made empty and removed with
// everything in it at the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace testing_scratch {

class Scratch {
 public:
  // The folder's name begins with prefix; the process's clock and a count make it unique.
  explicit Scratch(const std::string& prefix = "pinpadfix_scratch_") {
    static int count = 0;
    dir_ = std::filesystem::temp_directory_path() /
           (prefix + std::to_string(++count) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  // A file of these bytes in the folder; its path.
  std::string File(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // A folder that cannot be made: its parent is a regular file (root ignores permissions,
  // not this).
  std::filesystem::path Unwritable() const {
    std::ofstream(dir_ / "a-file") << "x";
    return dir_ / "a-file" / "runs";
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace testing_scratch
