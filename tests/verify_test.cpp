// The check after a load, in virtual time against the simulated pinpad's restart: the
// pinpad comes back corrected, comes back with another version, or never comes back within
// the limit; the answer is printed and goes to the record.
#include <gtest/gtest.h>

#include "resources/texts.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "app/cli/bench/bench.h"
#include "app/flow/verify.h"
#include "app/cli/cli.h"
#include "app/flow/correction.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"
#include "tests/case_name.h"

namespace {

struct VerifyCase {
  const char* what = "";
  std::optional<std::uint32_t> rebootMs{};
  std::string rebootVersion{};  // empty: the default
  std::string timeoutSeconds{};
  std::string verification{};  // as recorded
  std::string printed{};       // the line printed, on out when verified, on err otherwise
  bool verified = false;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.what; }

class Verify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, ReportsWhatCameBackAndRecordsIt) {
  const VerifyCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().rebootAfterLoadMs = c.rebootMs;
  if (!c.rebootVersion.empty()) device.Config().rebootVersion = c.rebootVersion;
  os.AddPort("COM1", &device);
  const std::filesystem::path record =
      std::filesystem::path(::testing::TempDir()) / ("verify-" + testing_names::Name(c.what) + ".jsonl");
  std::filesystem::remove(record);

  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> args{"--port", "COM1", "--verify", "--record", record.string()};
  if (!c.timeoutSeconds.empty()) args.insert(args.end(), {"--verify-timeout=" + c.timeoutSeconds});
  EXPECT_EQ(app::RunCli(args, os, app::CliStreams{out, err, false}), app::kExitCorrected);
  // The wait is measured from the EOT that ended the load (the last write that carried one).
  std::uint32_t loadEndMs = 0;
  for (const platform::SimPlatform::Write& write : os.Writes("COM1"))
    if (device.Record().download.eots > 0 && write.bytes.find('\x04') != std::string::npos) loadEndMs = write.timeMs;
  const std::uint32_t waitedMs = platform::ElapsedMs(loadEndMs, os.TickCount());

  EXPECT_NE((c.verified ? out : err).str().find(c.printed + "\n"), std::string::npos) << out.str() << err.str();
  // The wait was said before it began, with its limit.
  const std::string waitLine = "verificando COM1: aguardando o pinpad reiniciar, até " +
                               (c.timeoutSeconds.empty() ? std::string("120") : c.timeoutSeconds) + " s\n";
  EXPECT_NE(out.str().find(std::string(texts::kCorrectedTitle) + ": " + texts::kSuccessText + "\n" + waitLine),
            std::string::npos)
      << out.str();
  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(nlohmann::json::parse(line).at("verificacao"), c.verification);

  // The table's timeouts are a few seconds: they fit 32 bits.
  const std::uint32_t limitMs =
      (c.timeoutSeconds.empty() ? 120u : static_cast<std::uint32_t>(std::stoul(c.timeoutSeconds))) * 1000u;
  if (c.verified || c.verification == "versão inesperada") {
    // Found at the first look after the restart ended.
    EXPECT_GE(waitedMs, *c.rebootMs);
    EXPECT_LT(waitedMs, *c.rebootMs + app::kVerifyPollMs + 2000u) << waitedMs;
  } else {
    // The last look starts before the limit and lasts one probe.
    EXPECT_GE(waitedMs, limitMs);
    EXPECT_LT(waitedMs, limitMs + app::kVerifyPollMs + 2000u) << waitedMs;
  }
  in.close();  // Windows will not remove a file that is still open
  std::filesystem::remove(record);
}

INSTANTIATE_TEST_SUITE_P(Cases, Verify,
                         ::testing::Values(VerifyCase{.what = "comes back corrected",
                                                      .rebootMs = 3000,
                                                      .verification = "verificado: v4.30z",
                                                      .printed = "verificado: v4.30z",
                                                      .verified = true},
                                           // Each look sends one CAN: the pinpad must be back when the last look before
                                           // the limit begins (here at 9,000 ms).
                                           VerifyCase{.what = "comes back before the last look",
                                                      .rebootMs = 8500,
                                                      .timeoutSeconds = "10",
                                                      .verification = "verificado: v4.30z",
                                                      .printed = "verificado: v4.30z",
                                                      .verified = true},
                                           VerifyCase{.what = "comes back with the old version",
                                                      .rebootMs = 3000,
                                                      .rebootVersion = "v4.30y",
                                                      .verification = "versão inesperada",
                                                      .printed = "versão inesperada (v4.30y)",
                                                      .verified = false},
                                           VerifyCase{.what = "stays silent past the limit",
                                                      .rebootMs = 60000,
                                                      .timeoutSeconds = "5",
                                                      .verification = "não voltou",
                                                      .printed = "não voltou",
                                                      .verified = false},
                                           VerifyCase{.what = "never restarts",
                                                      .rebootMs = std::nullopt,
                                                      .timeoutSeconds = "7",
                                                      .verification = "não voltou",
                                                      .printed = "não voltou",
                                                      .verified = false}),
                         testing_names::ByWhat());

TEST(VerifyOptions, TheLimitIsAWholeNumberOfSeconds) {
  platform::SimPlatform os;
  for (const char* bad : {"0", "abc", "-5", "3601", ""}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::RunCli({"--verify", "--verify-timeout", bad}, os, app::CliStreams{out, err, false}), app::kExitUsage)
        << bad;
    EXPECT_NE(err.str().find("--verify-timeout"), std::string::npos) << err.str();
  }
}

}  // namespace
