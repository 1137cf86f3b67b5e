// The whole correction in virtual time: detection, identification, the switch to download
// mode and the load of the embedded package, against the simulated pinpad.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/correction.h"
#include "platform/embedded.h"
#include "platform/sim/sim_platform.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "tests/case_name.h"
#include "tests/zip_writer.h"

namespace {

constexpr const char* kPort = "COM3";

struct Box {
  std::string text;
  std::string title;
  app::Icon icon;
  std::vector<std::string> memo;  // the log as it stood when the box came up
  std::uint32_t atMs;
};

// A front end that records what the operator would see.
class RecordingUi final : public app::Ui {
 public:
  explicit RecordingUi(platform::Platform& os) : os_(os) {}

  std::string MemoText() override {
    std::string text;
    for (const auto& line : memo) text += (text.empty() ? "" : "\n") + line;
    return text;
  }
  void SetMemoText(const std::string& text) override {
    memo.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      memo.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  void MemoClear() override { memo.clear(); }
  void MemoAddLine(const std::string& line) override { memo.push_back(line); }
  void SetButtonVisible(bool visible) override { buttonVisible = visible; }
  void MessageBox(const std::string& text, const std::string& title, app::Icon icon) override {
    boxes.push_back(Box{text, title, icon, memo, os_.TickCount()});
  }
  void ProcessMessages() override {}
  void Terminate() override { ++terminations; }

  std::vector<std::string> memo{"instrucoes"};
  bool buttonVisible = true;
  std::vector<Box> boxes;
  int terminations = 0;

 private:
  platform::Platform& os_;
};

class CorrectionRun : public ::testing::Test {
 protected:
  CorrectionRun() : ui(os) {
    device.Config().turnaroundMs = 1;
    os.AddPort("COM1", nullptr);
    os.AddPort(kPort, &device);
    os.AddResource(app::Correction::kPackageResource, Package());
  }

  static platform::ResourceView Package() {
    return platform::LookupEmbeddedResource(app::Correction::kPackageResource);
  }
  static std::string PackageBytes() {
    const platform::ResourceView view = Package();
    return std::string(reinterpret_cast<const char*>(view.data), view.size);
  }

  int Run() {
    start = os.TickCount();
    app::Correction correction(os, ui);
    return correction.Run();
  }

  platform::SimPlatform os;
  sim::PinpadDevice device;
  RecordingUi ui;
  std::uint32_t start = 0;
};

TEST_F(CorrectionRun, LoadsThePackageByteForByteAndEndsTheProgram) {
  ASSERT_EQ(Package().size, 365537u);
  EXPECT_EQ(Run(), app::kGoOn);

  ASSERT_EQ(ui.boxes.size(), 1u);
  const Box& box = ui.boxes[0];
  EXPECT_EQ(box.text, texts::kSuccessText);
  EXPECT_EQ(box.title, texts::kCorrectedTitle);
  EXPECT_EQ(box.icon, app::Icon::kInformation);
  EXPECT_EQ(box.memo, (std::vector<std::string>{
                          std::string(texts::kDetectedLine) + kPort, "Pinpad VERIFONE VX810;",
                          "Versão v4.30y", texts::kDownloadingLine, texts::kDoneLine}));
  EXPECT_EQ(ui.terminations, 1);
  EXPECT_EQ(ui.memo, std::vector<std::string>{"instrucoes"});
  EXPECT_TRUE(ui.buttonVisible);
  EXPECT_EQ(os.OpenCount(), 0u);
  EXPECT_EQ(os.BaudRate(kPort), 460800u);
  EXPECT_TRUE(device.Record().noise.empty());

  const sim::DownloadRecord& got = device.Record().download;
  ASSERT_EQ(got.files.size(), 3u);
  EXPECT_EQ(got.files[0].name, "setgroup.1");
  EXPECT_EQ(got.files[1].name, "setdrive.f");
  for (int i = 0; i < 2; ++i) {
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
  EXPECT_EQ(Run(), app::kAlreadyCorrected);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, texts::kCorrectedTitle);
  EXPECT_EQ(ui.terminations, 1);
  EXPECT_FALSE(device.Record().command.downloadModePacket);
  EXPECT_EQ(os.Written(kPort).find("\x02M00\x03\x4E"), std::string::npos);
  EXPECT_EQ(os.OpenCount(), 0u);
}

// After a failed load the operator is back at the start, and a second click works.
TEST_F(CorrectionRun, SilentPinpadAfterTheSwitchShowsTheFailureTwiceAndAllowsASecondRun) {
  device.Config().download.handshakeReply = sim::HandshakeReply::kNone;
  device.Config().download.silentFromPacket = 1;
  EXPECT_EQ(Run(), app::kLoadFailed);
  ASSERT_EQ(ui.boxes.size(), 2u);
  for (const Box& box : ui.boxes) {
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
  EXPECT_EQ(ui.terminations, 0);
  EXPECT_EQ(ui.memo, std::vector<std::string>{"instrucoes"});
  EXPECT_TRUE(ui.buttonVisible);
  EXPECT_EQ(os.OpenCount(), 0u);

  // The pinpad is still in download mode: a new run starts again with detection at 19,200
  // baud, which such a pinpad does not answer.
  ui.boxes.clear();
  EXPECT_EQ(Run(), app::kStopped);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, texts::kNotFoundTitle);
}

TEST_F(CorrectionRun, UnacknowledgedPacketStopsTheLoadAndTheFinishStillGoesOut) {
  // The device hangs in the middle of the package: nothing more is acknowledged, neither
  // the data nor the finish packet.
  device.Config().download.silentFromPacket = 100;
  EXPECT_EQ(Run(), app::kLoadFailed);
  ASSERT_EQ(ui.boxes.size(), 2u);
  const std::string written = os.Written(kPort);
  // The finish packet was written after the failed transfer.
  EXPECT_NE(written.rfind(std::string("\x02S\x03\x6A\x0F", 5)), std::string::npos);
  EXPECT_LT(device.Record().download.dataPackets, 366u);
}

// What the flow does with the package it is about to load, before the switch: the
// stand-in only with permission, a damaged package never, another valid archive always.
struct PackageCase {
  const char* what;
  std::function<std::string()> package;
  bool allowStandIn;
  int outcome;
  std::string boxTitle;
  std::string boxText;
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
  // As the program image would hold it, whatever this build embeds.
  const std::string bytes = c.package();
  os.AddResource(app::Correction::kPackageResource,
                 platform::ResourceView{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  RecordingUi ui(os);
  app::CorrectionOptions options;
  options.allowStandIn = c.allowStandIn;
  app::Correction correction(os, ui, options);

  EXPECT_EQ(correction.Run(), c.outcome);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, c.boxTitle);
  EXPECT_EQ(ui.boxes[0].text, c.boxText);
  EXPECT_EQ(ui.boxes[0].icon, c.outcome == app::kGoOn ? app::Icon::kInformation : app::Icon::kError);
  const bool loaded = c.outcome == app::kGoOn;
  EXPECT_EQ(device.Record().command.downloadModePacket, loaded);
  if (loaded) {
    EXPECT_EQ(device.Record().download.File("DL_ZIP.zip")->data, bytes);
  } else {
    // Identified, then left alone: no switch, nothing at the download speed.
    EXPECT_EQ(ui.boxes[0].memo, (std::vector<std::string>{std::string(texts::kDetectedLine) + kPort,
                                                          "Pinpad VERIFONE VX810;", "Versão v4.30y"}));
    EXPECT_EQ(device.Record().download.enqs, 0u);
    EXPECT_EQ(os.BaudRate(kPort), 19200u);
  }
  EXPECT_EQ(ui.terminations, loaded ? 1 : 0);
  EXPECT_EQ(os.OpenCount(), 0u);
}

std::string Flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionPackage,
    ::testing::Values(
        PackageCase{"stand-in without permission", StandInFile, false, app::kStopped, texts::kStandInTitle,
                    texts::kStandInText},
        PackageCase{"stand-in with permission", StandInFile, true, app::kGoOn, texts::kCorrectedTitle,
                    texts::kSuccessText},
        PackageCase{"another archive without permission", [] { return testzip::Small().bytes; }, false, app::kGoOn,
                    texts::kCorrectedTitle, texts::kSuccessText},
        PackageCase{"damaged archive", [] { return Flipped(testzip::Small().bytes, testzip::Small().dataAt[0]); },
                    true, app::kLoadFailed, texts::kUpdateFailedTitle,
                    std::string(texts::kBadPackageText) + texts::kPackageEntry + "\"F1/APP.out\": " +
                        texts::kPackageCrcMismatch},
        PackageCase{"no package at all", [] { return std::string(); }, true, app::kLoadFailed,
                    texts::kUpdateFailedTitle, std::string(texts::kBadPackageText) + texts::kPackageEmpty}),
    [](const auto& info) { return testing_names::Name(info.param.what); });

// A device that lets the port go back to another program the moment it switches modes.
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

TEST(CorrectionReopen, PortThatDoesNotReopenAtTheDownloadSpeedStopsBeforeTheLoad) {
  platform::SimPlatform os;
  sim::PinpadDevice pinpad;
  SeizingDevice device(os, pinpad);
  os.AddPort(kPort, &device);
  os.AddResource(app::Correction::kPackageResource,
                 platform::LookupEmbeddedResource(app::Correction::kPackageResource));
  RecordingUi ui(os);
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::kLoadFailed);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].title, texts::kOpenErrorTitle);
  EXPECT_EQ(ui.boxes[0].text, "Acesso negado");
  EXPECT_TRUE(pinpad.Record().command.downloadModePacket);
  EXPECT_EQ(pinpad.Record().download.enqs, 0u);
  EXPECT_EQ(os.OpenCount(), 0u);
  EXPECT_EQ(ui.terminations, 0);
}

TEST_F(CorrectionRun, ProgressReportsAcknowledgedBytesUpToTheWholePackage) {
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  app::CorrectionOptions options;
  options.onProgress = [&](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); };
  app::Correction correction(os, ui, options);
  EXPECT_EQ(correction.Run(), app::kGoOn);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_pair(std::int64_t{0}, std::int64_t{365537}));
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t{365537}, std::int64_t{365537}));
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
}

}  // namespace
