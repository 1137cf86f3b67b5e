// A bench of pinpad-sim processes for the end-to-end tests of pinpadfix-cli: a folder of the
// test's own holding the package the simulators expect, the machine's own ports hidden, and
// each simulator's device path as it starts.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/flow/pinpad_profile.h"
#include "resources/embedded.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"

namespace testing_process {

class SimBench : public ::testing::Test {
 protected:
  explicit SimBench(const std::string& folderPrefix) {
    dir_ = std::filesystem::temp_directory_path() / (folderPrefix + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::span<const unsigned char> view = resources::FindEmbedded(app::Vx800Vx810Profile().packageResource);
    std::ofstream(Package(), std::ios::binary)
        .write(reinterpret_cast<const char*>(view.data()), static_cast<std::streamsize>(view.size()));
    ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);  // leave the machine's own ports alone
  }
  ~SimBench() override {
    sims_.clear();  // the simulators end before their folder goes
    std::filesystem::remove_all(dir_);
  }

  // The program's own package, as a file the simulators' --expect can compare with.
  std::filesystem::path Package() const { return dir_ / "expected.zip"; }

  // Starts a pinpad-sim with these options; returns its device path.
  std::string StartSim(std::vector<std::string> options) {
    options.insert(options.begin(), PINPAD_SIM);
    sims_.push_back(std::make_unique<Child>(options, false));
    Child& sim = *sims_.back();
    EXPECT_TRUE(sim.Started());
    EXPECT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
    return sim.out.substr(0, sim.out.find('\n'));
  }

  std::filesystem::path dir_;
  std::vector<std::unique_ptr<Child>> sims_;
};

}  // namespace testing_process
