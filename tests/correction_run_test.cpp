// The whole correction in virtual time: detection, identification, the switch to download
// mode and the load of the embedded package, against the simulated pinpad.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/flow/click_guard.h"
#include "app/flow/correction.h"
#include "sim/sim_platform.h"
#include "resources/embedded.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/paced_loads.h"
#include "tests/zip_writer.h"
#include "tests/recording_ui.h"

namespace {

constexpr const char* kPort = "COM3";

using testing_ui::Box;
using testing_ui::RecordingUi;

class CorrectionRun : public ::testing::Test {
 protected:
  CorrectionRun() : ui(os) {
    device.Config().turnaroundMs = 1;
    os.AddPort("COM1", nullptr);
    os.AddPort(kPort, &device);
  }

  static std::span<const unsigned char> Package() {
    return resources::FindEmbedded(app::Vx800Vx810Profile().packageResource);
  }
  static std::string PackageBytes() {
    const std::span<const unsigned char> view = Package();
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
  }

  // One click: the run behind the same guard as the windows' button.
  app::ClickGuard::Result Click() {
    start = os.TickCount();
    app::Correction correction(os, ui);
    return guard.Click(ui, [&correction] { return correction.Run(); });
  }
  app::Outcome Run() { return Click().outcome; }

  platform::SimPlatform os;
  sim::PinpadDevice device;
  RecordingUi ui;
  app::ClickGuard guard;
  std::uint32_t start = 0;
};

TEST_F(CorrectionRun, LoadsThePackageByteForByteAndEndsTheProgram) {
  ASSERT_EQ(Package().size(), 365537u);
  EXPECT_EQ(Click().after, app::ClickGuard::After::kEndProgram);

  ASSERT_EQ(ui.boxes.size(), 1u);
  const Box& box = ui.boxes[0];
  EXPECT_EQ(box.text, texts::kSuccessText);
  EXPECT_EQ(box.title, texts::kCorrectedTitle);
  EXPECT_EQ(box.icon, app::Icon::kInformation);
  EXPECT_EQ(box.memo, (std::vector<std::string>{"Procurando o pinpad nas portas: COM1, COM3",
                                                std::string(texts::kDetectedLine) + kPort, "Pinpad VERIFONE VX810;",
                                                "Versão v4.30y", texts::kDownloadingLine, texts::kDoneLine}));
  EXPECT_EQ(box.notice.kind, app::NoticeKind::kCorrected);
  EXPECT_EQ(box.notice.port, kPort);
  EXPECT_EQ(ui.memo, std::vector<std::string>{"instrucoes"});
  EXPECT_TRUE(ui.buttonVisible);
  EXPECT_EQ(os.OpenCount(), 0u);
  EXPECT_EQ(os.BaudRate(kPort), 460800u);
  EXPECT_TRUE(device.Record().noise.empty());

  const sim::DownloadRecord& got = device.Record().download;
  ASSERT_EQ(got.files.size(), 3u);
  EXPECT_EQ(got.files[0].name, "setgroup.1");
  EXPECT_EQ(got.files[1].name, "setdrive.f");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got.files[i].sizeField, "00000000");
    EXPECT_TRUE(got.files[i].data.empty());
    EXPECT_TRUE(got.files[i].closed);
  }
  const sim::ReceivedFile* zip = got.File("DL_ZIP.zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->sizeField, "000593E1");
  EXPECT_TRUE(zip->Whole());
  EXPECT_TRUE(zip->data == PackageBytes());
  EXPECT_EQ(got.dataPackets, 366u);
  for (std::size_t i = 0; i < zip->pieces.size(); ++i) EXPECT_EQ(zip->pieces[i].first, i * 1000);

  ASSERT_EQ(got.variables.size(), 2u);
  EXPECT_EQ(got.variables[0].name, "*GO");
  EXPECT_EQ(got.variables[0].value, "F:ZIZODEV.OUT");
  EXPECT_EQ(got.variables[1].name, "*UNZIP");
  EXPECT_EQ(got.variables[1].value, "F:DL_ZIP.ZIP");
  ASSERT_EQ(got.texts.size(), 12u);
  EXPECT_EQ(got.texts[0].text, "          ");
  EXPECT_EQ(got.texts[10].text, "**********");
  EXPECT_EQ(got.texts[11].text, "DOWNLOAD DONE");
  EXPECT_EQ(got.finishes, 1u);
  EXPECT_EQ(got.eots, 1u);
  // Everything in its place: two empty files, the package with its progress texts, the
  // variables, the closing text, the finish and the EOT.
  std::string expected = "OCOCO";
  for (int packet = 1; packet <= 366; ++packet) {
    expected += 'W';
    for (int mark : {1, 37, 74, 110, 147, 183, 220, 256, 293, 329, 366})
      if (packet == mark) expected += 'M';
  }
  expected += "CLLMSE";
  EXPECT_EQ(got.sequence, expected);
}

TEST_F(CorrectionRun, AlreadyCorrectedPinpadGetsNoDownloadModePacket) {
  device.Config().command.version = "V4.30Z";
  EXPECT_EQ(Click().after, app::ClickGuard::After::kEndProgram);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, texts::kCorrectedTitle);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kAlreadyCorrected);
  EXPECT_FALSE(device.Record().command.downloadModePacket);
  EXPECT_EQ(os.Written(kPort).find("\x02M00\x03\x4E"), std::string::npos);
  EXPECT_EQ(os.OpenCount(), 0u);
}

// After a failed load the operator is back at the start, and a second click works.
TEST_F(CorrectionRun, SilentPinpadAfterTheSwitchShowsTheFailureTwiceAndAllowsASecondRun) {
  device.Config().download.handshakeReply = sim::HandshakeReply::kNone;
  device.Config().download.silentFromPacket = 1;
  const app::ClickGuard::Result result = Click();
  EXPECT_EQ(result.outcome, app::Outcome::kLoadFailed);
  EXPECT_EQ(result.after, app::ClickGuard::After::kStay);
  ASSERT_EQ(ui.boxes.size(), 2u);
  for (const Box& box : ui.boxes) {
    EXPECT_EQ(box.notice.kind, app::NoticeKind::kLoadFailed);
    EXPECT_EQ(box.text, texts::kUpdateFailedText);
    EXPECT_EQ(box.title, texts::kUpdateFailedTitle);
    EXPECT_EQ(box.icon, app::Icon::kError);
  }
  // Connect gives up after its 15,000 ms, the finish packet after another 15,000 ms.
  const std::uint32_t firstBox = platform::ElapsedMs(start, ui.boxes[0].atMs);
  const std::uint32_t secondBox = platform::ElapsedMs(ui.boxes[0].atMs, ui.boxes[1].atMs);
  EXPECT_GE(firstBox, 15000u);
  EXPECT_LT(firstBox, 15000u + 2000u + 1000u);  // detection, identification, one handshake
  EXPECT_GE(secondBox, 15000u);
  EXPECT_LE(secondBox, 15001u);
  EXPECT_EQ(device.Record().download.finishes, 0u);
  EXPECT_EQ(ui.memo, std::vector<std::string>{"instrucoes"});
  EXPECT_TRUE(ui.buttonVisible);
  EXPECT_EQ(os.OpenCount(), 0u);

  // The pinpad is still in download mode: a new run starts again with detection at 19,200
  // baud, which such a pinpad does not answer.
  ui.boxes.clear();
  EXPECT_EQ(Run(), app::Outcome::kStopped);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, texts::kNotFoundTitle);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kNotFound);
  EXPECT_EQ(ui.boxes[0].notice.port, "");
}

TEST_F(CorrectionRun, UnacknowledgedPacketStopsTheLoadAndTheFinishStillGoesOut) {
  // The device hangs in the middle of the package: nothing more is acknowledged, neither
  // the data nor the finish packet.
  device.Config().download.silentFromPacket = 100;
  EXPECT_EQ(Run(), app::Outcome::kLoadFailed);
  ASSERT_EQ(ui.boxes.size(), 2u);
  const std::string written = os.Written(kPort);
  // The finish packet was written after the failed transfer.
  EXPECT_NE(written.rfind(std::string("\x02S\x03\x6A\x0F", 5)), std::string::npos);
  EXPECT_LT(device.Record().download.dataPackets, 366u);
}

// From the "Baixando..." line to the end of the run, the window gets a pass at least every
// 50 ms of virtual time, through each of the paced loads the windows' tests also run.
TEST_F(CorrectionRun, TheWindowGetsAPassAtLeastEveryFiftyMillisecondsThroughTheLoad) {
  for (const testing_loads::PacedLoad& c : testing_loads::kPacedLoads) {
    SCOPED_TRACE(c.what);
    testing_loads::PacedLine line(kPort, c);
    platform::SimPlatform& sim = line.os;
    RecordingUi window(sim);
    app::CorrectionOptions options;
    options.port = kPort;
    EXPECT_EQ(app::Correction(sim, window, options).Run(), c.outcome);
    EXPECT_EQ(window.boxes.size(), c.notices);

    // From the first pass after the line to the end of the run.
    const auto first = std::find(window.lastLineAt.begin(), window.lastLineAt.end(), texts::kDownloadingLine);
    ASSERT_NE(first, window.lastLineAt.end());
    std::vector<std::uint32_t> passes(window.keepWaitingAt.begin() + (first - window.lastLineAt.begin()),
                                      window.keepWaitingAt.end());
    passes.push_back(window.endAtMs);
    std::uint32_t largestGap = 0;
    for (std::size_t i = 0; i + 1 < passes.size(); ++i) {
      largestGap = std::max(largestGap, platform::ElapsedMs(passes[i], passes[i + 1]));
    }
    const std::uint32_t loadMs = platform::ElapsedMs(passes.front(), passes.back());
    std::cout << c.what << ": largest gap between passes " << largestGap << " ms over " << loadMs
              << " ms of load (virtual time)\n";
    EXPECT_LE(largestGap, 50u);
    EXPECT_GT(loadMs, testing_loads::kPacedLoadAtLeastMs) << "the load was not paced";
  }
}

// Closing the window during the load does not cut it: the whole package still arrives, the
// log says why the window stays, and the close is carried out once the run has ended.
TEST_F(CorrectionRun, AClosedWindowDuringTheLoadWaitsForItsEnd) {
  ui.closeAfterLine = texts::kDownloadingLine;
  const app::ClickGuard::Result result = Click();
  EXPECT_EQ(result.outcome, app::Outcome::kCorrected);
  ASSERT_EQ(device.Record().download.files.size(), 3u);
  EXPECT_EQ(device.Record().download.files[2].data, PackageBytes());
  EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), std::string("line: ") + texts::kWaitForLoadToCloseLine), 1);
  const auto held =
      std::find(ui.events.begin(), ui.events.end(), std::string("line: ") + texts::kWaitForLoadToCloseLine);
  const auto done = std::find(ui.events.begin(), ui.events.end(), std::string("line: ") + texts::kDoneLine);
  EXPECT_LT(held, done);
}

// What the flow does with the package it is about to load, before the switch: the
// stand-in only with permission, a damaged package never, another valid archive always.
struct PackageCase {
  const char* what = "";
  std::function<std::string()> package{};
  bool allowStandIn = false;
  app::Outcome outcome{};
  app::NoticeKind notice{};
  std::string boxTitle{};
  std::string boxText{};
};
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.what; }

std::string StandInFile() {
  std::ifstream in(PINPADFIX_STANDIN_ZIP, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CorrectionPackage : public ::testing::TestWithParam<PackageCase> {};

TEST_P(CorrectionPackage, IsCheckedBeforeThePinpadIsSwitched) {
  const PackageCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  os.AddPort(kPort, &device);
  RecordingUi ui(os);
  // As the program image would hold it, whatever this build embeds.
  const std::string bytes = c.package();
  app::CorrectionOptions options;
  options.findEmbedded = [&bytes](const std::string&) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  options.allowStandIn = c.allowStandIn;
  app::Correction correction(os, ui, options);

  EXPECT_EQ(correction.Run(), c.outcome);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].notice.kind, c.notice);
  EXPECT_EQ(ui.boxes[0].title, c.boxTitle);
  EXPECT_EQ(ui.boxes[0].text, c.boxText);
  const bool loaded = c.outcome == app::Outcome::kCorrected;
  EXPECT_EQ(ui.boxes[0].icon, loaded ? app::Icon::kInformation : app::Icon::kError);
  EXPECT_EQ(device.Record().command.downloadModePacket, loaded);
  if (loaded) {
    EXPECT_EQ(device.Record().download.File("DL_ZIP.zip")->data, bytes);
  } else {
    // Identified, then left alone: no switch, nothing at the download speed.
    EXPECT_EQ(ui.boxes[0].memo, (std::vector<std::string>{std::string(texts::kSearchLine) + kPort,
                                                          std::string(texts::kDetectedLine) + kPort,
                                                          "Pinpad VERIFONE VX810;", "Versão v4.30y"}));
    EXPECT_EQ(device.Record().download.enqs, 0u);
    EXPECT_EQ(os.BaudRate(kPort), 19200u);
  }
  EXPECT_EQ(os.OpenCount(), 0u);
}

std::string Flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  return bytes;
}

using app::NoticeKind;
using app::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionPackage,
    ::testing::Values(PackageCase{.what = "stand-in without permission",
                                  .package = StandInFile,
                                  .allowStandIn = false,
                                  .outcome = Outcome::kStopped,
                                  .notice = NoticeKind::kStandIn,
                                  .boxTitle = texts::kStandInTitle,
                                  .boxText = texts::kStandInText},
                      PackageCase{.what = "stand-in with permission",
                                  .package = StandInFile,
                                  .allowStandIn = true,
                                  .outcome = Outcome::kCorrected,
                                  .notice = NoticeKind::kCorrected,
                                  .boxTitle = texts::kCorrectedTitle,
                                  .boxText = texts::kSuccessText},
                      PackageCase{.what = "another archive without permission",
                                  .package = [] { return testzip::StoredAndDeflated().bytes; },
                                  .allowStandIn = false,
                                  .outcome = Outcome::kCorrected,
                                  .notice = NoticeKind::kCorrected,
                                  .boxTitle = texts::kCorrectedTitle,
                                  .boxText = texts::kSuccessText},
                      PackageCase{.what = "damaged archive",
                                  .package =
                                      [] {
                                        const testzip::Archive zip = testzip::StoredAndDeflated();
                                        return Flipped(zip.bytes, zip.dataAt[0]);
                                      },
                                  .allowStandIn = true,
                                  .outcome = Outcome::kLoadFailed,
                                  .notice = NoticeKind::kBadPackage,
                                  .boxTitle = texts::kUpdateFailedTitle,
                                  .boxText = std::string(texts::kBadPackageText) + texts::kPackageEntry +
                                             "\"F1/APP.out\": " + texts::kPackageCrcMismatch},
                      PackageCase{.what = "no package at all",
                                  .package = [] { return std::string(); },
                                  .allowStandIn = true,
                                  .outcome = Outcome::kLoadFailed,
                                  .notice = NoticeKind::kBadPackage,
                                  .boxTitle = texts::kUpdateFailedTitle,
                                  .boxText = std::string(texts::kBadPackageText) + texts::kPackageEmpty}),
    testing_names::ByWhat());

// Another program that polls the port and takes it the moment the pinpad switches modes.
class SeizingDevice final : public sim::Device {
 public:
  SeizingDevice(platform::SimPlatform& os, sim::PinpadDevice& inner) : os_(os), inner_(inner) {}
  void Receive(sim::Line& line, std::string_view bytes) override {
    inner_.Receive(line, bytes);
    if (inner_.CurrentMode() == sim::PinpadDevice::Mode::kDownload) os_.SetHeldByOther(kPort, true);
  }

 private:
  platform::SimPlatform& os_;
  sim::PinpadDevice& inner_;
};

// The speed changes on the open port, so the other program never gets it.
TEST(CorrectionSwitch, AProgramWaitingForThePortCannotTakeItBetweenTheTwoSpeeds) {
  platform::SimPlatform os;
  sim::PinpadDevice pinpad;
  SeizingDevice device(os, pinpad);
  os.AddPort(kPort, &device);
  RecordingUi ui(os);
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::Outcome::kCorrected);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, texts::kCorrectedTitle);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kCorrected);
  EXPECT_TRUE(pinpad.Record().command.downloadModePacket);
  const sim::ReceivedFile* file = pinpad.Record().download.File("DL_ZIP.zip");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Whole());
  // Once by detection, once by the run, and never again.
  EXPECT_EQ(os.Opens(kPort), 2u);
  EXPECT_EQ(os.BaudRate(kPort), 460800u);
  EXPECT_EQ(os.OpenCount(), 0u);
}

// A program built without its package must not report an empty load as a correction.
TEST_F(CorrectionRun, AProgramWithoutItsPackageFailsTheLoad) {
  EXPECT_EQ(resources::FindEmbedded("NOSUCHPACKAGE").data(), nullptr);
  app::CorrectionOptions options;
  options.findEmbedded = [](const std::string&) { return std::span<const unsigned char>{}; };
  app::Correction correction(os, ui, options);
  EXPECT_EQ(correction.Run(), app::Outcome::kLoadFailed);
  ASSERT_EQ(ui.boxes.size(), 1u);
  // Found before the switch: the pinpad is never put in download mode for nothing.
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kBadPackage);
  EXPECT_FALSE(device.Record().command.downloadModePacket);
  EXPECT_EQ(device.Record().download.dataPackets, 0u);
  EXPECT_EQ(os.OpenCount(), 0u);
}

// A driver that refuses the line settings is an open error with the system's text, at the
// command speed as at the download speed, and nothing goes out on a port left at a wrong
// speed.
TEST_F(CorrectionRun, SettingsTheDriverRefusesAreAnOpenError) {
  app::CorrectionOptions options;
  options.port = kPort;
  os.SetConfigureError(kPort, platform::SimPlatform::kErrorInvalidParameter);
  app::Correction correction(os, ui, options);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, texts::kOpenErrorTitle);
  EXPECT_EQ(ui.boxes[0].text, std::string(texts::kOtherOpenCause) + " Mensagem do sistema: O parâmetro está incorreto");
  ASSERT_TRUE(ui.boxes[0].notice.system.has_value());
  EXPECT_EQ(ui.boxes[0].notice.system->code, platform::SimPlatform::kErrorInvalidParameter);
  EXPECT_EQ(os.Written(kPort), "");
  EXPECT_EQ(os.OpenCount(), 0u);
}

// Another kind of pinpad is a matter of data: its model is accepted, the Vx810 refused, and
// the download session carries the profile's entries in the profile's order.
TEST_F(CorrectionRun, AnotherProfileIsTakenAsData) {
  app::CorrectionOptions options;
  options.profile.models = {"vx820;"};
  options.profile.correctedVersion = "v5.00a";
  options.profile.files = {{"DL_ZIP.zip", true}, {"setdrive.f", false}};
  options.profile.variables = {{"*GO", "F:OUTRO.OUT"}};

  app::Correction refusing(os, ui, options);
  EXPECT_EQ(refusing.Run(), app::Outcome::kStopped);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kWrongModel);

  ui.boxes.clear();
  device.Config().command.model = "VX820;";
  device.Config().command.version = "V4.30Z";  // corrected for the Vx8x0 profile, not for this one
  app::Correction correction(os, ui, options);
  EXPECT_EQ(correction.Run(), app::Outcome::kCorrected);
  const sim::DownloadRecord& got = device.Record().download;
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].name, "DL_ZIP.zip");
  EXPECT_TRUE(got.files[0].data == PackageBytes());
  EXPECT_EQ(got.files[1].name, "setdrive.f");
  ASSERT_EQ(got.variables.size(), 1u);
  EXPECT_EQ(got.variables[0].value, "F:OUTRO.OUT");
}

TEST_F(CorrectionRun, ProgressReportsAcknowledgedBytesUpToTheWholePackage) {
  EXPECT_EQ(Run(), app::Outcome::kCorrected);
  const auto& reports = ui.progress;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_pair(std::int64_t{0}, std::int64_t{365537}));
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t{365537}, std::int64_t{365537}));
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
}

}  // namespace
