// pinpad-sim's --help is Portuguese throughout, CLI11's own words included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/build_paths.h"
#include "tests/child_process.h"
#include "tests/help_language.h"

namespace {

// Runs the simulator as a child process and checks its exit code, its empty error output and then
// the wording of the help.
TEST(HelpLanguage, PinpadSimHelpIsPortugueseThroughout) {
  testing_process::Child sim({PINPAD_SIM, "--help"}, true);
  ASSERT_TRUE(sim.Started());
  // The time limit makes a child that hangs fail the test instead of blocking it.
  ASSERT_TRUE(sim.ReadUntil(testing_process::Clock::now() + testing_process::kHangGuard));
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(sim.err, "");
  // Empty output would hold no English words either, so the usage line must be found first.
  ASSERT_NE(sim.out.find("Uso: pinpad-sim [OPÇÕES]"), std::string::npos) << sim.out;
  EXPECT_EQ(testing_help::EnglishWords(sim.out), std::vector<std::string>{}) << sim.out;
  EXPECT_NE(sim.out.find("(só com --reboot-after-load)"), std::string::npos) << sim.out;
  EXPECT_NE(sim.out.find("(não se combina com --exit-after-eot)"), std::string::npos) << sim.out;
}

}  // namespace
