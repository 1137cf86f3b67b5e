// A pinpad that stops answering during the load, in virtual time against the simulated
// pinpad: the download job tells each whole second of silence from 1 s on, and whether it is
// sending again; the flow passes it to the front end and announces the finish's wait.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/flow/correction.h"
#include "download/ddl.h"
#include "download/download.h"
#include "download/stream.h"
#include "resources/texts.h"
#include "tests/case_name.h"
#include "tests/download_fixture.h"
#include "tests/recording_ui.h"

namespace {

using testing_download::DownloadLine;

struct Told {
  std::uint32_t silentMs;
  bool resending;
  std::uint32_t atMs;  // since the line was ready
};

// Seconds from..to, resending while below resendUntil.
std::vector<std::pair<std::uint32_t, bool>> Seconds(std::uint32_t from, std::uint32_t to, std::uint32_t resendUntil) {
  std::vector<std::pair<std::uint32_t, bool>> out;
  for (std::uint32_t s = from; s <= to; ++s) out.emplace_back(s * 1000, s < resendUntil);
  return out;
}

struct SilenceCase {
  std::string what;
  std::function<void(sim::DownloadConfig&)> fault;
  // Runs the job's steps; the file is 3,000 bytes.
  std::function<void(TDDLDownload&)> drive;
  std::vector<std::pair<std::uint32_t, bool>> told;  // silentMs, resending
};

class JobSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(JobSilence, IsToldEachSecondFromOneWithWhetherItSendsAgain) {
  const SilenceCase& c = GetParam();
  DownloadLine line;
  c.fault(line.Faults());
  const std::string bytes(3000, 'z');
  download::MemoryStream stream(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  job.AddFile("DL_ZIP.zip", &stream);
  std::vector<Told> told;
  job.Silent = [&](std::uint32_t ms, bool resending) { told.push_back(Told{ms, resending, line.ElapsedMs()}); };
  c.drive(job);

  std::vector<std::pair<std::uint32_t, bool>> seen;
  for (const Told& t : told) seen.emplace_back(t.silentMs, t.resending);
  EXPECT_EQ(seen, c.told);
  if (told.empty() || told.front().silentMs == 0) return;
  // Each told second is that long after the first write of what went unanswered: the write
  // just before the first report, and the earliest write of the same bytes.
  const auto writes = line.Writes();
  std::string unanswered;
  for (const auto& w : writes)
    if (w.atMs <= told.front().atMs) unanswered = w.bytes;
  std::uint32_t since = 0;
  for (const auto& w : writes) {
    if (w.bytes == unanswered) {
      since = w.atMs;
      break;
    }
  }
  for (const Told& t : told) {
    if (t.silentMs == 0) continue;
    EXPECT_GE(t.atMs - since, t.silentMs) << t.silentMs;
    EXPECT_LT(t.atMs - since, t.silentMs + 20) << t.silentMs;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JobSilence,
                         ::testing::Values(
                             // The handshake is sent again every second: told from 1 s to 14 s, then Connect gives up.
                             SilenceCase{"handshake never answered",
                                         [](sim::DownloadConfig& d) { d.handshakeReply = sim::HandshakeReply::kNone; },
                                         [](TDDLDownload& job) { EXPECT_FALSE(job.Connect()); }, Seconds(1, 14, 15)},
                             // The second data packet (header 1, data 2, bar 3, data 4) goes again every 2 s while
                             // the budget lasts; its last write's answer is awaited to 16 s, with nothing more sent.
                             SilenceCase{"data packet unanswered",
                                         [](sim::DownloadConfig& d) { d.silentFromPacket = 4; },
                                         [](TDDLDownload& job) {
                                           ASSERT_TRUE(job.Connect());
                                           EXPECT_EQ(job.Transfer(), 1);
                                         },
                                         Seconds(1, 15, 15)},
                             // The finish waits its whole budget on one write: told, but never as sent again.
                             SilenceCase{"finish unanswered", [](sim::DownloadConfig& d) { d.silentFromPacket = 1; },
                                         [](TDDLDownload& job) {
                                           ASSERT_TRUE(job.Connect());
                                           EXPECT_EQ(job.Finish(), 1);
                                         },
                                         Seconds(1, 14, 0)},
                             // An answer that comes at 2.5 s: two seconds told, then the end of the silence.
                             SilenceCase{"late answer ends it",
                                         [](sim::DownloadConfig& d) { d.ackDelayMs = 2500; },
                                         [](TDDLDownload& job) {
                                           ASSERT_TRUE(job.Connect());
                                           EXPECT_EQ(job.Finish(), 0);
                                         },
                                         {{1000, false}, {2000, false}, {0, false}}},
                             // A pinpad that answers at once is never said to be silent.
                             SilenceCase{"healthy",
                                         [](sim::DownloadConfig&) {},
                                         [](TDDLDownload& job) {
                                           ASSERT_TRUE(job.Connect());
                                           EXPECT_EQ(job.Transfer(), 0);
                                           EXPECT_EQ(job.Finish(), 0);
                                         },
                                         {}}),
                         testing_names::ByWhat());

// The flow, with a pinpad that hangs in the middle of the package: the front end hears of the
// silence from 1 s on while the progress stands, then the failure box, the line that says
// what the finish waits for and how long, the finish's own silence, and the box again.
TEST(FlowSilence, ReachesTheFrontEndAndTheFinishIsAnnounced) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().download.silentFromPacket = 100;
  os.AddPort("COM3", &device);
  testing_ui::RecordingUi ui(os);
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::Outcome::kLoadFailed);

  const std::string finishing = std::string(texts::kFinishingLinePrefix) + "15" + texts::kFinishingLineSuffix;
  EXPECT_EQ(finishing, "Encerrando a carga no pinpad; aguarde até 15 segundos e não desconecte o pinpad");
  const std::string failed =
      "box: " + std::string(texts::kUpdateFailedTitle) + ": " + texts::kUpdateFailedText + " [error]";
  ASSERT_GE(ui.events.size(), 5u);
  // The first box has the cause before it; once the port is let go, the pinpad may be unplugged.
  EXPECT_EQ(ui.events[ui.events.size() - 5].rfind("line: Causa: o pinpad parou de responder aos ", 0), 0u)
      << ui.events[ui.events.size() - 5];
  EXPECT_EQ(
      std::vector<std::string>(ui.events.end() - 4, ui.events.end()),
      (std::vector<std::string>{failed, "line: " + finishing, failed, "line: " + std::string(texts::kMayUnplugLine)}));

  ASSERT_EQ(ui.boxes.size(), 2u);
  std::vector<std::pair<std::uint32_t, bool>> beforeBox;
  std::vector<std::pair<std::uint32_t, bool>> duringFinish;
  for (const testing_ui::Silent& s : ui.silences) {
    (s.atMs <= ui.boxes[0].atMs ? beforeBox : duringFinish).emplace_back(s.silentMs, s.resending);
    // Nothing is told of the finish before the line that announces it.
    if (s.atMs > ui.boxes[0].atMs) {
      EXPECT_EQ(s.memo.back(), finishing);
    }
  }
  EXPECT_EQ(beforeBox, Seconds(1, 15, 15));
  EXPECT_EQ(duringFinish, Seconds(1, 14, 0));
  // The progress stands where the pinpad stopped, short of the whole package.
  ASSERT_FALSE(ui.progress.empty());
  EXPECT_GT(ui.progress.back().first, 0);
  EXPECT_LT(ui.progress.back().first, ui.progress.back().second);
}

}  // namespace
