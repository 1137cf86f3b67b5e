// Why a run ended, as the flow decides it: one row per way a run can end, in virtual time
// against the simulated pinpad. The outcome keeps its four values; the reason tells apart
// what they lump together (a wrong model, no pinpad, a stop, a "Não" are all kStopped).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "app/flow/correction.h"
#include "app/flow/record.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/recording_ui.h"

namespace {

using app::EndReason;
using app::Outcome;

constexpr const char* kPort = "COM3";

// What a case can change before the run: the pinpad, the line, the operator, the options.
struct Bench {
  platform::SimPlatform os;
  sim::DeviceConfig device;  // the pinpad is made from it once the case has set it
  testing_ui::RecordingUi ui{os};
  app::CorrectionOptions options;
  bool pinpadPlugged = true;
  bool portHeld = false;  // by another program
};

struct ReasonCase {
  const char* what = "";
  std::function<void(Bench&)> arrange;
  Outcome outcome{};
  EndReason reason{};
  const char* recordWord = "";  // ReasonName's, as the record, the run log and the table write it
};
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.what; }

std::string StandInFile() {
  std::ifstream in(PINPADFIX_STANDIN_ZIP, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EndReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(EndReasons, AreDecidedByTheStepThatEndsTheRun) {
  const ReasonCase& c = GetParam();
  Bench bench;
  bench.device.turnaroundMs = 1;
  c.arrange(bench);
  sim::PinpadDevice device(bench.device);
  bench.os.AddPort("COM1", nullptr);
  if (bench.pinpadPlugged) bench.os.AddPort(kPort, &device);
  bench.os.SetHeldByOther(kPort, bench.portHeld);
  app::Correction correction(bench.os, bench.ui, bench.options);

  EXPECT_EQ(correction.Run(), c.outcome);
  EXPECT_EQ(correction.Reason(), c.reason);
  EXPECT_EQ(app::ReasonName(correction.Reason()), c.recordWord);
}

// A wrong pinpad is refused, and what it said it was stays for the record.
TEST(EndReason, AnUnsupportedModelKeepsTheIdentityRead) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().command.model = "VX520;";
  os.AddPort(kPort, &device);
  testing_ui::RecordingUi ui(os);
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), Outcome::kStopped);
  EXPECT_EQ(correction.Reason(), EndReason::kUnsupportedModel);
  ASSERT_TRUE(correction.Identity().has_value());
  EXPECT_EQ(correction.Identity()->model, "VX520;");
}

// One Correction runs many times in a window: each run's reason is its own.
TEST(EndReason, EachRunDecidesItsOwn) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().command.version = "v4.30z";
  os.AddPort(kPort, &device);
  testing_ui::RecordingUi ui(os);
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), Outcome::kAlreadyCorrected);
  EXPECT_EQ(correction.Reason(), EndReason::kAlreadyCorrected);
  os.SetHeldByOther(kPort, true);
  EXPECT_EQ(correction.Run(), Outcome::kStopped);
  EXPECT_EQ(correction.Reason(), EndReason::kNotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndReasons,
    ::testing::Values(ReasonCase{.what = "a pinpad that needs the correction",
                                 .arrange = [](Bench&) {},
                                 .outcome = Outcome::kCorrected,
                                 .reason = EndReason::kCorrected,
                                 .recordWord = "corrigido"},
                      ReasonCase{.what = "a pinpad already corrected",
                                 .arrange = [](Bench& b) { b.device.command.version = "v4.30z"; },
                                 .outcome = Outcome::kAlreadyCorrected,
                                 .reason = EndReason::kAlreadyCorrected,
                                 .recordWord = "já corrigido"},
                      ReasonCase{.what = "a pinpad that stops answering during the load",
                                 .arrange = [](Bench& b) { b.device.download.silentFromPacket = 40; },
                                 .outcome = Outcome::kLoadFailed,
                                 .reason = EndReason::kLoadFailed,
                                 .recordWord = "falha na carga"},
                      ReasonCase{.what = "a pinpad that refuses every packet from the 40th",
                                 .arrange = [](Bench& b) { b.device.download.refuseFromPacket = 40; },
                                 .outcome = Outcome::kLoadFailed,
                                 .reason = EndReason::kPinpadRefused,
                                 .recordWord = "pinpad recusou o pacote"},
                      ReasonCase{.what = "answers garbled on the line from the 40th packet",
                                 .arrange = [](Bench& b) { b.device.download.garbledFromPacket = 40; },
                                 .outcome = Outcome::kLoadFailed,
                                 .reason = EndReason::kLineUnreadable,
                                 .recordWord = "respostas ilegíveis"},
                      ReasonCase{.what = "a package that fails its check",
                                 .arrange =
                                     [](Bench& b) {
                                       b.options.package =
                                           std::make_shared<const std::string>("PK\x03\x04 not an archive");
                                       b.options.allowStandIn = true;
                                     },
                                 .outcome = Outcome::kLoadFailed,
                                 .reason = EndReason::kLoadFailed,
                                 .recordWord = "falha na carga"},
                      ReasonCase{.what = "another model",
                                 .arrange = [](Bench& b) { b.device.command.model = "VX520;"; },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kUnsupportedModel,
                                 .recordWord = "modelo não suportado"},
                      ReasonCase{.what = "another maker",
                                 .arrange = [](Bench& b) { b.device.command.maker = "INGENICO"; },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kUnsupportedModel,
                                 .recordWord = "modelo não suportado"},
                      ReasonCase{.what = "no pinpad on any port",
                                 .arrange = [](Bench& b) { b.pinpadPlugged = false; },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kNotFound,
                                 .recordWord = "pinpad não encontrado"},
                      ReasonCase{.what = "the named port held by another program",
                                 .arrange =
                                     [](Bench& b) {
                                       b.options.port = kPort;
                                       b.options.portGiven = true;
                                       b.portHeld = true;
                                     },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kPortError,
                                 .recordWord = "erro na porta"},
                      ReasonCase{.what = "no answer to GIN",
                                 .arrange = [](Bench& b) { b.device.command.silentFrom = "GIN"; },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kCommunicationFailure,
                                 .recordWord = "falha de comunicação"},
                      ReasonCase{.what = "OPN refused",
                                 .arrange =
                                     [](Bench& b) {
                                       b.options.port = kPort;
                                       b.options.portGiven = true;
                                       b.device.command.openStatus = "001";
                                     },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kCommunicationFailure,
                                 .recordWord = "falha de comunicação"},
                      ReasonCase{.what = "an identity without its block",
                                 .arrange = [](Bench& b) { b.device.command.infoWithoutBlock = true; },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kCommunicationFailure,
                                 .recordWord = "falha de comunicação"},
                      ReasonCase{.what = "the stand in package where it is not allowed",
                                 .arrange =
                                     [](Bench& b) {
                                       b.options.package = std::make_shared<const std::string>(StandInFile());
                                       b.options.allowStandIn = false;
                                     },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kStandIn,
                                 .recordWord = "pacote de demonstração"},
                      ReasonCase{.what = "Não to loading a pinpad left in download mode",
                                 .arrange =
                                     [](Bench& b) {
                                       b.device.startInDownloadMode = true;
                                       b.ui.answer = false;
                                     },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kLoadPostponed,
                                 .recordWord = "carga adiada"},
                      ReasonCase{.what = "a stop before the switch",
                                 .arrange = [](Bench& b) { b.options.stopBeforeLoad = [] { return true; }; },
                                 .outcome = Outcome::kStopped,
                                 .reason = EndReason::kInterrupted,
                                 .recordWord = "interrompido"},
                      ReasonCase{
                          .what = "a stop during the load",
                          .arrange =
                              [](Bench& b) {
                                b.options.stopBeforeLoad = [] { return false; };
                                // Asked between packets (by copies of it): from the tenth question on, stop.
                                b.options.stopRequested = [asked = std::make_shared<int>(0)] { return ++*asked > 10; };
                              },
                          .outcome = Outcome::kLoadFailed,
                          .reason = EndReason::kInterrupted,
                          .recordWord = "interrompido"}),
    testing_names::ByWhat());

}  // namespace
