// The tests, and the programs they start, keep what a run leaves behind (run logs, record
// files) in a folder of their own, made for this test program and removed at its end, never
// in the home of whoever runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

class StateHome final : public ::testing::Environment {
 public:
  void SetUp() override {
    namespace fs = std::filesystem;
#ifdef _WIN32
    folder_ = fs::temp_directory_path() / ("pinpadfix-tests-state-" + std::to_string(_getpid()));
    fs::create_directories(folder_);
    _putenv_s("LOCALAPPDATA", folder_.string().c_str());
#else
    std::string pattern = (fs::temp_directory_path() / "pinpadfix-tests-state-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    setenv("XDG_STATE_HOME", folder_.c_str(), 1);
#endif
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};

[[maybe_unused]] ::testing::Environment* const kStateHome = ::testing::AddGlobalTestEnvironment(new StateHome);

}  // namespace
