// Faults of the line itself in virtual time: stray bytes that would put the download's
// answers out of step, floods that would hold a wait past its limit, stray SYNs in front of
// a response, ports whose output never drains.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/flow/correction.h"
#include "app/flow/record.h"
#include "download/ddl.h"
#include "download/download.h"
#include "download/stream.h"
#include "pinpad/pinpad.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"
#include "tests/case_name.h"
#include "tests/download_fixture.h"
#include "tests/recording_ui.h"
#include "resources/texts.h"

namespace {

using testing_download::DownloadLine;

std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::uint32_t x = 777;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// ---- The answer read belongs to the packet just written --------------------------------

// Packets as the device counts them for one 10,000-byte file: 1 header, then data and a
// progress text by turns (2 data, 3 text, 4 data, ...).
struct DesyncCase {
  const char* what = "";
  std::optional<char> noiseAfterPacket3{};  // one byte on the line before packet 4 is written
  bool lateAckForPacket4 = false;           // its ACK comes after the 2,000 ms resend went out
  std::uint32_t corruptPacket = 0;          // 0: none
  // Display texts received: eleven, and one more when a noise byte other than ACK came
  // behind the text's ACK (it may have been the terminal's refusal, so the text goes again).
  std::size_t texts = 0;
};
void PrintTo(const DesyncCase& c, std::ostream* os) { *os << c.what; }

class AnswerBelongsToItsPacket : public ::testing::TestWithParam<DesyncCase> {};

TEST_P(AnswerBelongsToItsPacket, TheDamagedPacketIsSentAgainAndThePackageArrivesWhole) {
  const DesyncCase& c = GetParam();
  sim::DeviceConfig config;
  config.turnaroundMs = 1;
  config.download.corruptPacket = c.corruptPacket;
  DownloadLine line(config);
  bool injected = false;
  line.os.SetOnSleep([&](std::uint32_t) {
    const std::uint32_t packets = line.Record().packets;
    if (c.noiseAfterPacket3 && packets == 3 && !injected) {
      line.os.Inject(DownloadLine::kPort, std::string(1, *c.noiseAfterPacket3));
      injected = true;
    }
    if (c.lateAckForPacket4) line.Faults().ackDelayMs = packets == 3 ? 2500 : 0;
  });

  const std::string package = Bytes(10000);
  download::MemoryStream stream(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(package.data()), package.size()));
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  job.AddFile("DL_ZIP.zip", &stream);
  ASSERT_TRUE(job.Connect());
  EXPECT_EQ(job.Transfer(), 0);
  EXPECT_EQ(job.Finish(), 0);

  const sim::DownloadRecord& record = line.Record();
  const sim::ReceivedFile* file = record.File("DL_ZIP.zip");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Whole());
  EXPECT_TRUE(file->data == package);
  EXPECT_EQ(record.badCrc, c.corruptPacket == 0 ? 0u : 1u);
  // Ten progress texts and the closing one, none lost to an answer read a packet late.
  EXPECT_EQ(record.texts.size(), c.texts);
  EXPECT_EQ(record.finishes, 1u);
  EXPECT_EQ(record.eots, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Desync, AnswerBelongsToItsPacket,
    ::testing::Values(DesyncCase{.what = "a noise ACK alone", .noiseAfterPacket3 = '\x06', .texts = 11},
                      DesyncCase{.what = "a noise ACK then a damaged data packet",
                                 .noiseAfterPacket3 = '\x06',
                                 .corruptPacket = 8,
                                 .texts = 11},
                      DesyncCase{.what = "a noise byte then a damaged data packet",
                                 .noiseAfterPacket3 = 'x',
                                 .corruptPacket = 8,
                                 .texts = 12},
                      DesyncCase{.what = "a late ACK alone", .lateAckForPacket4 = true, .texts = 11},
                      DesyncCase{.what = "a late ACK then a damaged data packet",
                                 .lateAckForPacket4 = true,
                                 .corruptPacket = 7,
                                 .texts = 11},
                      DesyncCase{.what = "both, then a damaged data packet",
                                 .noiseAfterPacket3 = '\x06',
                                 .lateAckForPacket4 = true,
                                 .corruptPacket = 10,
                                 .texts = 11}),
    testing_names::ByWhat());

// A byte waiting before a packet is written answers nothing, the one right behind the
// handshake's reply included.
TEST(AnswerBelongsToItsPacket, AByteAlreadyWaitingNeverAnswersAPacket) {
  DownloadLine line;
  line.Faults().strayAfterHandshake = "x";
  ASSERT_TRUE(ddl::Handshake(line.port, 1000));
  EXPECT_EQ(ddl::SendFileClose(line.port, 15000), 0);
  EXPECT_EQ(line.Record().packets, 1u);
  line.os.Inject(DownloadLine::kPort, "x");
  EXPECT_EQ(ddl::SendFileClose(line.port, 15000), 0);
  EXPECT_EQ(line.Record().packets, 2u);
  EXPECT_EQ(line.os.Pending(DownloadLine::kPort), 0u);
}

// A pinpad that answers one write late, after the packet went again, leaves one ACK too many
// on the line. It is the late write's, not a sign that an earlier answer was noise: even
// with a refused packet earlier on (whose ACK before it then stands as a suspect), the load
// goes on undoubted.
TEST(AnswerBelongsToItsPacket, TheLateAckOfAWriteThatTimedOutPutsNothingInDoubt) {
  sim::DeviceConfig config;
  config.download.corruptPacket = 2;  // the first data packet, once
  DownloadLine line(config);
  ddl::Session session;
  const platform::DateTime when{2013, 3, 7, 14, 5, 9};
  ASSERT_EQ(ddl::SendFileHeader(line.port, "f", 2000, when, 15000, session), 0);
  ASSERT_EQ(ddl::SendFileData(line.port, Bytes(1000), 0, 15000, session), 0);
  // The next block's first write is answered after 2,500 ms; its second write, at 2,000 ms,
  // is answered at once, behind that late ACK: one ACK too many.
  line.Faults().ackDelayMs = 2500;
  line.os.SetOnSleep([&](std::uint32_t) {
    if (line.Record().packets == 4) line.Faults().ackDelayMs = 0;
  });
  ASSERT_EQ(ddl::SendFileData(line.port, Bytes(1000), 1000, 15000, session), 0);
  EXPECT_EQ(line.Record().packets, 5u);
  EXPECT_EQ(line.os.Pending(DownloadLine::kPort), 0u);
  EXPECT_EQ(ddl::SendFileClose(line.port, 15000, session), 0);
  EXPECT_FALSE(session.InDoubt());
  EXPECT_TRUE(session.repeats.empty());
  ASSERT_NE(line.Record().File("f"), nullptr);
  EXPECT_TRUE(line.Record().File("f")->Whole());
  EXPECT_EQ(line.Record().packets, 6u);
}

// ---- A flood cannot hold the response wait ---------------------------------------------

struct FloodCase {
  const char* what = "";
  std::string chunk{};        // sent again for every look at the line, one ms apart
  std::uint32_t floodMs = 0;  // how long the flood lasts
  std::string after{};        // what the pinpad sends once the flood is over
  bool answered = false;
  std::uint32_t endsBeforeMs = 0;  // the wait has returned by then
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.what; }

class FloodedWait : public ::testing::TestWithParam<FloodCase> {};

const std::string kOpnResponse = "\x16OPN000\x17" + sim::DeviceCrc("OPN000\x17");

TEST_P(FloodedWait, EndsAtItsLimitWithABoundedBuffer) {
  const FloodCase& c = GetParam();
  platform::SimPlatform os;
  os.AddPort("COM1", nullptr);
  TPortaSerial port(os);
  port.Port = "COM1";
  ASSERT_TRUE(port.Open());
  TPinpadSerialProtocol protocol(os);
  protocol.Port = &port;

  const std::uint32_t start = os.TickCount();
  // Stops at 30 s whatever happens, so that a wait that never looks at its clock fails
  // here instead of hanging.
  const std::uint32_t floodEnd = std::min<std::uint32_t>(c.floodMs, 30000);
  std::size_t largestBuffer = 0;
  bool afterSent = false;
  os.SetOnRead([&](std::uint32_t now) {
    largestBuffer = std::max(largestBuffer, protocol.RxBuffer.size());
    const std::uint32_t elapsed = platform::ElapsedMs(start, now);
    if (elapsed < floodEnd) {
      os.Inject("COM1", c.chunk);
      os.Advance(1);
    } else if (!afterSent) {
      os.Inject("COM1", c.after);
      afterSent = true;
    }
  });
  const std::unique_ptr<TPinpadMsg> response = protocol.WaitResponse();
  const std::uint32_t elapsed = platform::ElapsedMs(start, os.TickCount());
  EXPECT_EQ(response != nullptr, c.answered);
  EXPECT_LT(elapsed, c.endsBeforeMs);
  EXPECT_LE(largestBuffer, pinpad::kMaxFrameBytes);
}

const std::string kNoise(255, 'A');
constexpr std::uint32_t kResponseLimitAndTwoLooksMs =
    TPinpadSerialProtocol::kResponseTimeoutMs + 2 * TPinpadSerialProtocol::kResponsePollMs;

INSTANTIATE_TEST_SUITE_P(Floods, FloodedWait,
                         ::testing::Values(
                             // 256 bytes a millisecond: about what a USB adapter that ignores the speed delivers.
                             FloodCase{.what = "noise outside frames for ever",
                                       .chunk = kNoise + 'B',
                                       .floodMs = 60000,
                                       .answered = false,
                                       .endsBeforeMs = kResponseLimitAndTwoLooksMs},
                             FloodCase{.what = "noise behind a SYN for ever",
                                       .chunk = "\x16" + kNoise,
                                       .floodMs = 60000,
                                       .answered = false,
                                       .endsBeforeMs = kResponseLimitAndTwoLooksMs},
                             FloodCase{.what = "a stray SYN, two seconds of noise, then the answer",
                                       .chunk = "\x16" + kNoise,
                                       .floodMs = 2000,
                                       .after = kOpnResponse,
                                       .answered = true,
                                       .endsBeforeMs = 2000 + 2 * TPinpadSerialProtocol::kResponsePollMs}),
                         testing_names::ByWhat());

// ---- Stray SYNs in front of a response -------------------------------------------------

TEST(StraySyn, CancelEmptiesAHalfReceivedFrame) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  os.AddPort("COM1", &device);
  TPortaSerial port(os);
  port.Port = "COM1";
  ASSERT_TRUE(port.Open());
  TPinpadSerialProtocol protocol(os);
  protocol.Port = &port;
  protocol.RxBuffer = "\x16GIN0";
  EXPECT_TRUE(protocol.CancelPending());
  EXPECT_TRUE(protocol.RxBuffer.empty());
}

struct StraySynCase {
  const char* what;
  std::string before;  // what comes in front of the pinpad's answer
};
void PrintTo(const StraySynCase& c, std::ostream* os) { *os << c.what; }

class StraySynBeforeTheAnswer : public ::testing::TestWithParam<StraySynCase> {};

TEST_P(StraySynBeforeTheAnswer, TheAnswerIsStillTaken) {
  const StraySynCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  os.AddPort("COM1", &device);
  TPortaSerial port(os);
  port.Port = "COM1";
  ASSERT_TRUE(port.Open());
  TPinpadSerialProtocol protocol(os);
  protocol.Offline = false;
  // The noise comes right behind the EOT that answers the cancel, so it is still on the
  // line when "OPN" goes out and its answer queues behind it.
  os.SetOnRead([&, sent = false](std::uint32_t) mutable {
    if (!sent && device.Record().command.cans == 1) {
      os.Inject("COM1", c.before);
      sent = true;
    }
  });
  const std::uint32_t start = os.TickCount();
  const std::unique_ptr<TPinpadMsg> response = protocol.OpenPinpad(port);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Command, "OPN");
  EXPECT_EQ(response->Status, "000");
  EXPECT_LT(platform::ElapsedMs(start, os.TickCount()), 1000u);
  EXPECT_TRUE(protocol.RxBuffer.empty());
}

INSTANTIATE_TEST_SUITE_P(Syns, StraySynBeforeTheAnswer,
                         ::testing::Values(StraySynCase{"one stray SYN", "\x16"},
                                           StraySynCase{"two stray SYNs", "\x16\x16"},
                                           StraySynCase{"a SYN with noise behind it", "\x16\x17zz\x16q"},
                                           StraySynCase{"the start of another frame", "\x16GIN000005ab"}),
                         testing_names::ByWhat());

// ---- Ports whose output never drains ----------------------------------------------------

TEST(ProbeWrite, PortsThatNeverDrainDoNotHoldDetection) {
  platform::SimPlatform os;
  sim::PinpadDevice pinpad;
  for (const char* name : {"COM1", "COM2", "COM3"}) {
    os.AddPort(name, nullptr);
    os.SetOutputStalled(name, true);
  }
  os.AddPort("COM4", &pinpad);
  pinpad.Config().command.canReply = sim::CanReply::kAfterDelay;
  pinpad.Config().command.canDelayMs = 100;
  std::vector<std::string> names;
  TPortaSerial::ListPorts(os, names);
  std::string found;
  const std::uint32_t start = os.TickCount();
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  TPinpadSerialProtocol::DetectPort(os, names, found, unopened);
  EXPECT_EQ(found, "COM4");
  // Three probe writes of at most a few ms each, then the EOT 100 ms after its CAN.
  EXPECT_LE(platform::ElapsedMs(start, os.TickCount()), 3 * 5 + 100 + 1u);
  EXPECT_EQ(os.OpenCount(), 0u);
}

// ---- A pinpad that goes away during the run ---------------------------------------------

struct GoneCase {
  const char* what;
  // Unplugged once this holds (looked at after every sleep).
  std::function<bool(const sim::DeviceRecord&)> when;
  app::Outcome outcome;
  const char* state;  // the part of the notice that says what state the pinpad is in
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.what; }

class DeviceGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(DeviceGone, EndsTheRunAtOnceWithItsOwnNotice) {
  const GoneCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 5;
  os.AddPort("COM3", &device);
  testing_ui::RecordingUi ui(os);
  std::optional<std::uint32_t> unpluggedAt;
  os.SetOnSleep([&](std::uint32_t now) {
    if (!unpluggedAt && c.when(device.Record())) {
      os.SetUnplugged("COM3", true);
      unpluggedAt = now;
    }
  });
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), c.outcome);
  // Its own motivo, before the load as during it: the record and the run log's advice say to
  // plug it in again, not to look at the cable and power of a load that failed.
  EXPECT_EQ(correction.Reason(), app::EndReason::kUnplugged);
  EXPECT_EQ(app::ReasonName(correction.Reason()), "pinpad desconectado");
  ASSERT_TRUE(unpluggedAt.has_value());
  ASSERT_EQ(ui.boxes.size(), 1u);
  const testing_ui::Box& box = ui.boxes[0];
  EXPECT_EQ(box.notice.kind, app::NoticeKind::kDeviceGone);
  EXPECT_EQ(box.title, texts::kDeviceGoneTitle);
  EXPECT_EQ(box.text, std::string(texts::kDeviceGoneText) + " (porta COM3" + c.state);
  EXPECT_EQ(box.notice.port, "COM3");
  // Seen at the next look at the line, not after the limits of every wait.
  EXPECT_LE(platform::ElapsedMs(*unpluggedAt, box.atMs), 2u);
  EXPECT_EQ(os.OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Unplugged, DeviceGone,
    ::testing::Values(GoneCase{"while the pinpad is asked to open",
                               [](const sim::DeviceRecord& r) { return r.command.commands.size() == 1; },
                               app::Outcome::kStopped, texts::kDeviceGoneBeforeLoad},
                      GoneCase{"during the handshake",
                               [](const sim::DeviceRecord& r) { return r.command.downloadModePacket; },
                               app::Outcome::kLoadFailed, texts::kDeviceGoneDuringLoad},
                      GoneCase{"in the middle of the load",
                               [](const sim::DeviceRecord& r) { return r.download.dataPackets == 100; },
                               app::Outcome::kLoadFailed, texts::kDeviceGoneDuringLoad}),
    testing_names::ByWhat());

}  // namespace

namespace {

// ---- Why no pinpad was found ------------------------------------------------------------

struct UnopenedCase {
  const char* what;
  std::function<void(platform::SimPlatform&)> setup;
  std::string after;  // what follows the not-found text
};
void PrintTo(const UnopenedCase& c, std::ostream* os) { *os << c.what; }

class NotFound : public ::testing::TestWithParam<UnopenedCase> {};

TEST_P(NotFound, NamesEachPortThatWouldNotOpenAndWhy) {
  const UnopenedCase& c = GetParam();
  platform::SimPlatform os;
  os.AddPort("COM1", nullptr);
  os.AddPort("COM2", nullptr);
  c.setup(os);
  testing_ui::RecordingUi ui(os);
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kNotFound);
  EXPECT_EQ(ui.boxes[0].text, texts::kNotFoundText + c.after);
  // Behind the box the log holds the search's first line and every port tried, however many
  // the box leaves out.
  std::vector<std::string> ports;
  os.ListPorts(ports);
  std::string search = "Procurando o pinpad nas portas: ";
  for (const std::string& port : ports) search += (port == ports.front() ? "" : ", ") + port;
  ASSERT_EQ(ui.boxes[0].memo.size(), ports.size() + 1);
  EXPECT_EQ(ui.boxes[0].memo[0], search);
}

void AddPorts(platform::SimPlatform& os, int from, int to) {
  for (int n = from; n <= to; ++n) os.AddPort("COM" + std::to_string(n), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, NotFound,
    ::testing::Values(
        UnopenedCase{"every port opened", [](platform::SimPlatform&) {},
                     "\nA porta COM1 não respondeu\nA porta COM2 não respondeu"},
        UnopenedCase{"a port held by another program",
                     [](platform::SimPlatform& os) { os.SetHeldByOther("COM2", true); },
                     std::string("\nA porta COM2 está em uso por outro programa\nA porta COM1 não respondeu\n") +
                         texts::kInUseHint},
        UnopenedCase{"a port held by a program the system names",
                     [](platform::SimPlatform& os) {
                       os.SetHeldByOther("COM2", true);
                       os.SetHolder("COM2", platform::PortHolder{"pdv", 4321});
                     },
                     std::string("\nA porta COM2 está em uso por pdv (PID 4321)\nA porta COM1 não respondeu\n") +
                         texts::kInUseHint},
        UnopenedCase{"ports the system describes",
                     [](platform::SimPlatform& os) {
                       platform::PortDescription usb;
                       usb.friendlyName = "USB Serial Port (COM2)";
                       usb.hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_6001";
                       os.SetDescription("COM2", usb);
                     },
                     "\nA porta COM1 não respondeu\nA porta COM2 (USB Serial Port (COM2), "
                     "FTDIBUS\\COMPORT&VID_0403&PID_6001) não respondeu"},
        // The box stays short; those that would not open come first, as one may be the pinpad's.
        UnopenedCase{"more ports than the box lists",
                     [](platform::SimPlatform& os) {
                       AddPorts(os, 3, 8);
                       os.SetHeldByOther("COM8", true);
                     },
                     std::string("\nA porta COM8 está em uso por outro programa\nA porta COM1 não respondeu\nA porta "
                                 "COM2 não respondeu\nA porta COM3 não respondeu\nA porta COM4 não respondeu\n"
                                 "e mais 3 portas\n") +
                         texts::kInUseHint},
        UnopenedCase{"a port that would not open, and one held",
                     [](platform::SimPlatform& os) {
                       os.SetOpenError("COM1", platform::SimPlatform::kErrorFileNotFound);
                       os.SetHeldByOther("COM2", true);
                     },
                     std::string("\nA porta COM1 não pôde ser aberta: ") + texts::kPortGoneCause +
                         " Mensagem do sistema: O sistema não pode encontrar o arquivo especificado\nA porta COM2 "
                         "está em uso por outro programa\n" +
                         texts::kInUseHint}),
    testing_names::ByWhat());

}  // namespace
