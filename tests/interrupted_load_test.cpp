// A pinpad left in download mode by an interrupted load, in virtual time: it answers no CAN,
// so detection finds nothing; the ENQ probe at the download speed finds it, the operator
// is asked, and a yes loads it as right after a switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/flow/correction.h"
#include "download/probe.h"
#include "sim/sim_platform.h"
#include "resources/embedded.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "tests/case_name.h"
#include "tests/recording_ui.h"

namespace {

constexpr char kEnq = 0x05;

sim::DeviceConfig InDownloadMode(std::uint32_t turnaroundMs = 1) {
  sim::DeviceConfig config;
  config.startInDownloadMode = true;
  config.turnaroundMs = turnaroundMs;
  return config;
}

std::string EmbeddedPackage() {
  const auto view = resources::FindEmbedded(app::Vx800Vx810Profile().packageResource);
  return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

std::string Question(const std::string& port) {
  return texts::kInterruptedLoadPrefix + port + texts::kInterruptedLoadSuffix;
}

class InterruptedLoad : public ::testing::Test {
 protected:
  InterruptedLoad() : pinpad(InDownloadMode()), ui(os) {}

  app::Outcome Run() {
    start = os.TickCount();
    app::Correction correction(os, ui);
    const app::Outcome outcome = correction.Run();
    portName = correction.PortName();
    return outcome;
  }

  platform::SimPlatform os;
  sim::PinpadDevice pinpad;
  testing_ui::RecordingUi ui;
  std::uint32_t start = 0;
  std::string portName;
};

TEST_F(InterruptedLoad, ASimLoadsThePinpadAsRightAfterASwitch) {
  os.AddPort("COM1", nullptr);
  os.AddPort("COM2", &pinpad);
  ui.answer = true;
  EXPECT_EQ(Run(), app::Outcome::kCorrected);

  ASSERT_EQ(ui.questions.size(), 1u);
  const testing_ui::Box& question = ui.questions[0];
  EXPECT_EQ(question.text,
            "Foi encontrado na porta COM2 um pinpad com uma carga interrompida. Deseja carregar o "
            "software agora?");
  EXPECT_EQ(question.title, texts::kInterruptedLoadTitle);
  EXPECT_EQ(question.notice.kind, app::NoticeKind::kInterruptedLoad);
  EXPECT_EQ(question.notice.port, "COM2");
  EXPECT_EQ(question.icon, app::Icon::kQuestion);
  EXPECT_EQ(question.memo, (std::vector<std::string>{"Procurando o pinpad nas portas: COM1, COM2",
                                                     std::string(texts::kInterruptedLoadLine) + "COM2"}));
  EXPECT_EQ(portName, "COM2");

  // The same ending as a correction that switched the pinpad itself.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kCorrected);
  EXPECT_EQ(ui.boxes[0].memo, (std::vector<std::string>{"Procurando o pinpad nas portas: COM1, COM2",
                                                        std::string(texts::kInterruptedLoadLine) + "COM2",
                                                        texts::kDownloadingLine, texts::kDoneLine}));
  EXPECT_FALSE(ui.progress.empty());

  const sim::DownloadRecord& got = pinpad.Record().download;
  const sim::ReceivedFile* zip = got.File("DL_ZIP.zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->Whole());
  EXPECT_TRUE(zip->data == EmbeddedPackage());
  EXPECT_EQ(got.sequence.substr(0, 5), "OCOCO");
  EXPECT_EQ(got.sequence.substr(got.sequence.size() - 6), "CLLMSE");
  // The probe's ENQ and the load's own handshake; the probe began no session (no ACK).
  EXPECT_EQ(got.enqs, 2u);
  EXPECT_EQ(got.hostAcks, 1u);
  // The CANs at 19,200 (the search's, and the one a silent port gets after 1,000 ms)
  // reached a pinpad listening at 460,800: noise, never an answer.
  EXPECT_EQ(pinpad.Record().noise, "\x18\x18");
  EXPECT_FALSE(pinpad.Record().command.downloadModePacket);
  EXPECT_EQ(os.OpenCount(), 0u);
  EXPECT_EQ(os.BaudRate("COM2"), 460800u);
}

// No: the run ends as a not-found run ends, kStopped, but without its box; the pinpad gets
// nothing more than the search's two CANs and the probe's ENQ.
TEST_F(InterruptedLoad, ANaoLeavesThePinpadAloneAndShowsNoBox) {
  os.AddPort("COM1", &pinpad);
  ui.answer = false;
  EXPECT_EQ(Run(), app::Outcome::kStopped);
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(ui.begins, 1);
  EXPECT_EQ(ui.ends, 1);
  EXPECT_EQ(pinpad.Record().download.enqs, 1u);
  EXPECT_EQ(pinpad.Record().download.packets, 0u);
  EXPECT_EQ(os.Written("COM1"), std::string("\x18\x18") + kEnq);
  EXPECT_EQ(os.OpenCount(), 0u);
}

// Every port that opened gets one ENQ at 460,800, all written before the wait; the first in
// list order that answers is the one asked about; a port that would not open is not probed.
TEST_F(InterruptedLoad, ThePortInDownloadModeIsFoundAmongSilentOnes) {
  sim::PinpadDevice second(InDownloadMode());
  os.AddPort("COM1", nullptr);
  os.AddPort("COM2", nullptr);
  os.AddPort("COM3", &pinpad);
  os.AddPort("COM4", nullptr);
  os.AddPort("COM5", &second);
  os.AddPort("COM6", nullptr);
  os.SetHeldByOther("COM6", true);
  ui.answer = false;
  EXPECT_EQ(Run(), app::Outcome::kStopped);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0].text, Question("COM3"));

  std::vector<std::uint32_t> enqAt;
  for (const char* port : {"COM1", "COM2", "COM3", "COM4", "COM5"}) {
    const auto& writes = os.Writes(port);
    // The search's CAN, its second to a silent port, then the ENQ.
    ASSERT_EQ(writes.size(), 3u) << port;
    EXPECT_EQ(writes[2].bytes, std::string(1, kEnq)) << port;
    enqAt.push_back(writes[2].timeMs);
  }
  EXPECT_TRUE(std::all_of(enqAt.begin(), enqAt.end(), [&](std::uint32_t t) { return t == enqAt.front(); }))
      << "every ENQ goes out before the wait";
  EXPECT_TRUE(os.Writes("COM6").empty());
  EXPECT_EQ(second.Record().download.enqs, 1u);
}

// Nothing in download mode anywhere: the not-found box as it always was, ports that would
// not open named; the probe added at most its 500 ms to the detection's 2,000.
TEST_F(InterruptedLoad, NothingAnywhereGivesTheNotFoundBoxUnchanged) {
  os.AddPort("COM1", nullptr);
  os.AddPort("COM2", nullptr);
  os.SetHeldByOther("COM2", true);
  EXPECT_EQ(Run(), app::Outcome::kStopped);
  EXPECT_TRUE(ui.questions.empty());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kNotFound);
  EXPECT_EQ(ui.boxes[0].title, texts::kNotFoundTitle);
  EXPECT_EQ(ui.boxes[0].text, std::string(texts::kNotFoundText) +
                                  "\nA porta COM2 está em uso por outro programa\nA porta COM1 não respondeu\n" +
                                  texts::kInUseHint);
  EXPECT_EQ(os.Written("COM1"), std::string("\x18\x18") + kEnq);
  const std::uint32_t took = ui.boxes[0].atMs - start;
  EXPECT_GE(took, 2000u + ddl::kDownloadProbeMs);
  EXPECT_LE(took, 2000u + ddl::kDownloadProbeMs + 5);
}

// A port the operator named skips detection, so the pinpad's silence to "OPN" is the first
// sign of download mode: the port is probed then, and the run goes on as for a pinpad that
// detection missed. A silent pinpad in command mode still gets the box it always got.
TEST(InterruptedLoadNamedPort, IsProbedOnceTheFirstCommandGoesUnanswered) {
  struct Case {
    bool inDownloadMode;
    bool answer;
    app::Outcome outcome;
  };
  for (const Case& c : {Case{true, true, app::Outcome::kCorrected}, Case{true, false, app::Outcome::kStopped},
                        Case{false, true, app::Outcome::kStopped}}) {
    SCOPED_TRACE(std::string(c.inDownloadMode ? "in download mode, " : "silent, ") + (c.answer ? "sim" : "não"));
    platform::SimPlatform os;
    sim::DeviceConfig config = InDownloadMode();
    config.startInDownloadMode = c.inDownloadMode;
    if (!c.inDownloadMode) config.command.silentFrom = "OPN";
    sim::PinpadDevice pinpad(config);
    os.AddPort("COM1", nullptr);
    os.AddPort("COM7", &pinpad);
    testing_ui::RecordingUi ui(os);
    ui.answer = c.answer;
    app::CorrectionOptions options;
    options.port = "COM7";
    options.portGiven = true;
    app::Correction correction(os, ui, options);
    EXPECT_EQ(correction.Run(), c.outcome);

    std::vector<std::string> events{"line: " + std::string(texts::kDetectedLine) + "COM7"};
    if (c.inDownloadMode) {
      events.push_back("line: " + std::string(texts::kInterruptedLoadLine) + "COM7");
      events.push_back("question: " + std::string(texts::kInterruptedLoadTitle) + ": " + Question("COM7") +
                       (c.answer ? " [sim]" : " [não]"));
      // A no leaves the pinpad unable to take cards, and the log says so.
      if (!c.answer) events.push_back("line: " + std::string(texts::kResumeDeclinedLine));
    } else {
      events.push_back("line: " + std::string(texts::kLeadSilentAtIdentify));
      events.push_back("box: " + std::string(texts::kConnectionTitle) + ": " + texts::kNoResponseText + " [error]");
    }
    if (c.outcome == app::Outcome::kCorrected) {
      events.insert(events.end(),
                    {"line: " + std::string(texts::kDownloadingLine), "line: " + std::string(texts::kDoneLine),
                     "box: " + std::string(texts::kCorrectedTitle) + ": " + texts::kSuccessText + " [info]"});
    }
    EXPECT_EQ(ui.events, events);
    // The other port was never touched: the operator named this one.
    EXPECT_EQ(os.Opens("COM1"), 0u);
    // The probe's one ENQ, written on its own after the command went unanswered.
    const auto& writes = os.Writes("COM7");
    EXPECT_EQ(
        std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.bytes == std::string(1, kEnq); }),
        c.answer && c.inDownloadMode ? 2 : 1);
    const sim::ReceivedFile* zip = pinpad.Record().download.File("DL_ZIP.zip");
    EXPECT_EQ(zip != nullptr && zip->Whole() && zip->data == EmbeddedPackage(), c.outcome == app::Outcome::kCorrected);
    EXPECT_FALSE(pinpad.Record().command.downloadModePacket);
    EXPECT_EQ(os.OpenCount(), 0u);
  }
}

// ---- The probe's wait is bounded -------------------------------------------------------

struct ProbeCase {
  const char* what = "";
  std::uint32_t turnaroundMs = 0;  // how long the pinpad takes to answer ENQ
  bool flood = false;              // a second port sends bytes without end, never an ETX
  bool found = false;
  std::uint32_t maxMs = 0;  // the whole probe, from its first open to its return
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.what; }

class ProbeWait : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeWait, EndsAtItsLimitWhateverTheLinesDo) {
  const ProbeCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice pinpad(InDownloadMode(c.turnaroundMs));
  os.AddPort("COM1", &pinpad);
  os.AddPort("COM2", nullptr);
  if (c.flood) {
    os.SetOnRead([&os](std::uint32_t) {
      if (os.IsOpen("COM2") && os.Pending("COM2") < 256) os.Inject("COM2", std::string(256, 'x'));
    });
  }
  const std::uint32_t start = os.TickCount();
  const ddl::DownloadProbe probe = ddl::ProbeDownloadMode(os, {"COM1", "COM2"}, 460800);
  const std::uint32_t took = os.TickCount() - start;
  EXPECT_EQ(probe.found, c.found ? std::vector<std::string>{"COM1"} : std::vector<std::string>{});
  EXPECT_LE(took, c.maxMs);
  EXPECT_EQ(os.OpenCount(), 0u);
  if (c.found && !c.flood) {
    EXPECT_EQ(os.Pending("COM1"), 0u) << "the reply's trailer is left for nobody";
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, ProbeWait,
                         ::testing::Values(ProbeCase{.what = "an answer at once",
                                                     .turnaroundMs = 1,
                                                     .found = true,
                                                     .maxMs = ddl::kDownloadProbeMs + 1},
                                           ProbeCase{.what = "an answer just inside the limit",
                                                     .turnaroundMs = ddl::kDownloadProbeMs - 10,
                                                     .found = true,
                                                     .maxMs = ddl::kDownloadProbeMs + 1},
                                           ProbeCase{.what = "an answer after the limit",
                                                     .turnaroundMs = ddl::kDownloadProbeMs + 100,
                                                     .found = false,
                                                     .maxMs = ddl::kDownloadProbeMs + 1},
                                           ProbeCase{.what = "a flooded port beside a pinpad",
                                                     .turnaroundMs = 1,
                                                     .flood = true,
                                                     .found = true,
                                                     .maxMs = ddl::kDownloadProbeMs + 1},
                                           ProbeCase{.what = "a flooded port alone",
                                                     .turnaroundMs = ddl::kDownloadProbeMs + 100,
                                                     .flood = true,
                                                     .found = false,
                                                     .maxMs = ddl::kDownloadProbeMs + 1}),
                         testing_names::ByWhat());

// A host that was held up (a loaded machine) past the limit still takes a reply that came
// within it: the look after the limit is made before the probe gives up.
TEST(InterruptedLoadProbe, AReplyThatCameInTimeIsTakenByALateHost) {
  platform::SimPlatform os;
  sim::PinpadDevice pinpad(InDownloadMode());
  os.AddPort("COM1", &pinpad);
  bool held = false;
  os.SetOnSleep([&](std::uint32_t) {
    if (!held) {
      held = true;
      os.Advance(ddl::kDownloadProbeMs + 100);
    }
  });
  EXPECT_EQ(ddl::ProbeDownloadMode(os, {"COM1"}, 460800).found, std::vector<std::string>{"COM1"});
}

// A port that opened for the CAN but not for the ENQ is named among the not-found reasons.
TEST(InterruptedLoadProbe, APortThatWillNotOpenForTheProbeIsNamed) {
  platform::SimPlatform os;
  os.AddPort("COM1", nullptr);
  const std::uint32_t start = os.TickCount();
  os.SetOnSleep([&os, start](std::uint32_t nowMs) {
    // Taken by another program as soon as detection lets it go.
    if (nowMs - start >= 1990) os.SetHeldByOther("COM1", true);
  });
  testing_ui::RecordingUi ui(os);
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text,
            std::string(texts::kNotFoundText) + "\nA porta COM1 está em uso por outro programa\n" + texts::kInUseHint);
}

}  // namespace
