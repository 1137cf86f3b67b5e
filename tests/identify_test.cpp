// Identification in virtual time against the simulated pinpad: what the log shows, which
// box comes up, the outcome, and how the click handler acts on it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "resources/texts.h"
#include "tests/case_name.h"
#include "app/flow/click_guard.h"
#include "app/flow/correction.h"
#include "app/flow/package.h"
#include "tests/correction_steps.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"
#include "tests/recording_ui.h"
#include "tests/spoilt_write.h"
#include "text/cp1252.h"

namespace {

using testing_ui::RecordingUi;

const std::string kDetected = "line: Pinpad detectado na porta COM1";
const std::string kNoResponse = "box: Falha de conexão: Pinpad não responde. Verifique se ele está ligado [error]";
// The lead line that comes before that box when nothing answered at all.
const std::string kSilentLead = "line: " + std::string(texts::kLeadSilentAtIdentify);
const std::string kDamaged = "line: O pinpad respondeu, mas a resposta chegou corrompida (CRC inválido)";
const std::string kWrongMaker = "box: Pinpad Incorreto: Este aplicativo corrige apenas pinpads VeriFone [error]";
const std::string kWrongModel = "box: Pinpad Incorreto: Este aplicativo corrige apenas pinpads Vx800 e Vx810 [error]";
const std::string kCorrected = "box: Pinpad Corrigido: Este pinpad já está corrigido e pronto para uso! [info]";

// An identity block with the three columns where the host reads them.
std::string Block(const std::string& maker, const std::string& model, const std::string& version) {
  // The maker starts at column 0, the model at 20 and the version at 64, counted from zero. resize
  // pads with blanks, but would also cut a maker longer than 20 characters. With "v4.30z" as the
  // version the block is 70 characters long, so cutting it at 68 leaves "v4.3".
  std::string block = maker;
  block.resize(20, ' ');
  block += model;
  block.resize(64, ' ');
  return block + version;
}

// Identification on COM1, the port open at 19,200 baud, against what the line has behind it.
struct Identification {
  explicit Identification(sim::Device& line) {
    os.AddPort("COM1", &line);
    port.Port = "COM1";
    port.BaudRate = 19200;
    opened = port.Open();
    protocol.Offline = false;
  }
  app::Outcome Check() { return app::CorrectionSteps::CheckPinpad(correction, port, protocol); }

  platform::SimPlatform os;
  TPortaSerial port{os};
  TPinpadSerialProtocol protocol{os};
  RecordingUi ui{os};
  app::Correction correction{os, ui};
  bool opened = false;
};

struct IdentifyCase {
  const char* what;
  // Changes the simulated pinpad before its port is added. Null leaves the default identity,
  // VERIFONE, VX810; and v4.30y, which needs the correction.
  std::function<void(sim::CommandConfig&)> setup;
  app::Outcome outcome;
  std::vector<std::string> events;
  std::vector<std::string> commands;
};

void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.what; }

class Identify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(Identify, ShowsTheIdentityAndDecides) {
  const IdentifyCase& c = GetParam();
  sim::PinpadDevice device;
  if (c.setup) c.setup(device.Config().command);
  Identification identification(device);
  ASSERT_TRUE(identification.opened);

  EXPECT_EQ(identification.Check(), c.outcome);

  EXPECT_EQ(identification.ui.events, c.events);
  std::vector<std::string> commands;
  for (const auto& received : device.Record().command.commands) {
    commands.push_back(received.name);
    if (received.name == "GIN") {
      EXPECT_EQ(received.params, std::vector<std::string>{"00"});
    }
  }
  EXPECT_EQ(commands, c.commands);
  // Identification leaves the pinpad in command mode; only the download run switches it.
  EXPECT_FALSE(device.Record().command.downloadModePacket);
}

const std::vector<std::string> kBoth{"OPN", "GIN"};
const std::vector<std::string> kOpnOnly{"OPN"};
// A lost or spoilt answer is asked for again three times, the whole exchange each time.
const std::vector<std::string> kOpnFourTimes{"OPN", "OPN", "OPN", "OPN"};

INSTANTIATE_TEST_SUITE_P(Cases, Identify,
                         ::testing::Values(
                             IdentifyCase{"Vx810 that needs the correction",
                                          nullptr,
                                          app::Outcome::kNeedsCorrection,
                                          {"line: Pinpad VERIFONE VX810;", "line: Versão v4.30y"},
                                          kBoth},
                             IdentifyCase{"maker in capitals with blanks around",
                                          [](auto& c) { c.maker = "  VERIFONE  "; },
                                          app::Outcome::kNeedsCorrection,
                                          {"line: Pinpad VERIFONE VX810;", "line: Versão v4.30y"},
                                          kBoth},
                             IdentifyCase{"mixed case and control characters around",
                                          [](auto& c) {
                                            c.maker = "\tVeriFone\x01";
                                            c.model = "vx800;";
                                            c.version = "\x1Fv4.3";
                                          },
                                          // Checked stripped of them, shown with them: nothing that came is hidden.
                                          app::Outcome::kNeedsCorrection,
                                          {"line: Pinpad \\x09VeriFone\\x01 vx800;", "line: Versão \\x1Fv4.3"},
                                          kBoth},
                             IdentifyCase{"VX810 without the semicolon",
                                          [](auto& c) { c.model = "VX810"; },
                                          app::Outcome::kStopped,
                                          {"line: Pinpad VERIFONE VX810", "line: Versão v4.30y", kWrongModel},
                                          kBoth},
                             IdentifyCase{"V4.30Z is already corrected",
                                          [](auto& c) { c.version = "V4.30Z"; },
                                          app::Outcome::kAlreadyCorrected,
                                          {"line: Pinpad VERIFONE VX810;", "line: Versão V4.30Z", kCorrected},
                                          kBoth},
                             IdentifyCase{"Vx800 already corrected",
                                          [](auto& c) {
                                            c.model = "Vx800;";
                                            c.version = "v4.30z";
                                          },
                                          app::Outcome::kAlreadyCorrected,
                                          {"line: Pinpad VERIFONE Vx800;", "line: Versão v4.30z", kCorrected},
                                          kBoth},
                             IdentifyCase{"empty version needs the correction",
                                          [](auto& c) { c.version = ""; },
                                          app::Outcome::kNeedsCorrection,
                                          {"line: Pinpad VERIFONE VX810;", "line: Versão "},
                                          kBoth},
                             IdentifyCase{"another maker is refused even with a matching model and version",
                                          [](auto& c) {
                                            c.maker = "INGENICO";
                                            c.version = "v4.30z";
                                          },
                                          app::Outcome::kStopped,
                                          {"line: Pinpad INGENICO VX810;", "line: Versão v4.30z", kWrongMaker},
                                          kBoth},
                             IdentifyCase{"OPN status 010",
                                          [](auto& c) { c.openStatus = "010"; },
                                          app::Outcome::kStopped,
                                          {"box: Falha de conexão: Erro ao abrir pinpad: 010 [error]"},
                                          kOpnOnly},
                             IdentifyCase{"GIN status 001",
                                          [](auto& c) { c.infoStatus = "001"; },
                                          app::Outcome::kStopped,
                                          {"box: Falha de conexão: Erro ao obter dados do pinpad: 001 [error]"},
                                          kBoth},
                             IdentifyCase{"GIN with no data block",
                                          [](auto& c) { c.infoWithoutBlock = true; },
                                          app::Outcome::kStopped,
                                          {"box: Falha de conexão: Pinpad não informou dados [error]"},
                                          kBoth},
                             IdentifyCase{"block shorter than 26 characters fails the model",
                                          [](auto& c) { c.infoBlock = "VERIFONE            VX8"; },
                                          app::Outcome::kStopped,
                                          {"line: Pinpad VERIFONE VX8", "line: Versão ", kWrongModel},
                                          kBoth},
                             IdentifyCase{"block shorter than 65 characters gives an empty version",
                                          [](auto& c) { c.infoBlock = Block("VERIFONE", "VX800;", "").substr(0, 64); },
                                          app::Outcome::kNeedsCorrection,
                                          {"line: Pinpad VERIFONE VX800;", "line: Versão "},
                                          kBoth},
                             IdentifyCase{
                                 "version column cut by the end of the block",
                                 [](auto& c) { c.infoBlock = Block("VERIFONE", "VX800;", "v4.30z").substr(0, 68); },
                                 app::Outcome::kNeedsCorrection,
                                 {"line: Pinpad VERIFONE VX800;", "line: Versão v4.3"},
                                 kBoth},
                             IdentifyCase{"Windows-1252 identity is shown in UTF-8",
                                          [](auto& c) {
                                            c.maker =
                                                "F\xC1"
                                                "BRICA \x80";
                                          },
                                          app::Outcome::kStopped,
                                          {"line: Pinpad FÁBRICA € VX810;", "line: Versão v4.30y", kWrongMaker},
                                          kBoth},
                             // A device must not be able to clear the screen or break a line in the window.
                             IdentifyCase{
                                 "control characters inside the identity show as escapes",
                                 [](auto& c) {
                                   c.maker = "VERI\x1B[2JFONE";
                                   c.version = "v\x07\n.30";
                                 },
                                 app::Outcome::kStopped,
                                 {"line: Pinpad VERI\\x1B[2JFONE VX810;", "line: Versão v\\x07\\x0A.30", kWrongMaker},
                                 kBoth},
                             IdentifyCase{"a control character in a status",
                                          [](auto& c) {
                                            c.openStatus =
                                                "0\x1B"
                                                "1";
                                          },
                                          app::Outcome::kStopped,
                                          {"box: Falha de conexão: Erro ao abrir pinpad: 0\\x1B1 [error]"},
                                          kOpnOnly},
                             IdentifyCase{"silent from OPN",
                                          [](auto& c) { c.silentFrom = "OPN"; },
                                          app::Outcome::kStopped,
                                          {kSilentLead, kNoResponse},
                                          kOpnFourTimes},
                             IdentifyCase{"silent from GIN",
                                          [](auto& c) { c.silentFrom = "GIN"; },
                                          app::Outcome::kStopped,
                                          {kSilentLead, kNoResponse},
                                          {"OPN", "GIN", "OPN", "OPN", "OPN"}},
                             // An answer the line spoilt is not silence: the log says it came, the box stays.
                             IdentifyCase{"OPN response whose CRC never passes",
                                          [](auto& c) { c.corruptCrcFor = "OPN"; },
                                          app::Outcome::kStopped,
                                          {kDamaged, kNoResponse},
                                          kOpnFourTimes},
                             IdentifyCase{"GIN response whose CRC never passes",
                                          [](auto& c) { c.corruptCrcFor = "GIN"; },
                                          app::Outcome::kStopped,
                                          {kDamaged, kNoResponse},
                                          {"OPN", "GIN", "OPN", "GIN", "OPN", "GIN", "OPN", "GIN"}},
                             IdentifyCase{"noisy line: stray bytes, notifications, split frames, false end",
                                          [](auto& c) {
                                            c.strayBeforeResponse = "\x06\x19";
                                            c.notificationsBeforeResponse = 2;
                                            c.notificationLeadMs = 250;
                                            c.splitBytes = 5;
                                            c.splitDelayMs = 30;
                                            c.etbInInfoBlock = true;
                                          },
                                          app::Outcome::kNeedsCorrection,
                                          {"line: Pinpad VERIFONE VX810;", "line: Versão v4.30y"},
                                          kBoth}),
                         testing_names::ByWhat());

// One of the host's own requests spoilt on the line. The pinpad drops what it cannot take
// and listens on, so the identification's next attempt (cancel, "OPN", "GIN") is heard,
// after the silence that shows the answer is not coming. A pinpad that hangs on the broken
// frame (deafInFrame) is never reached again, and the box says it does not answer.
struct RequestFaultCase {
  const char* what;
  std::string request;  // the host's write that is spoilt, the first time it goes
  std::size_t at;
  testing_line::Spoil spoil;
  bool deaf = false;
  app::Outcome outcome = app::Outcome::kNeedsCorrection;
  std::vector<std::string> writes{};    // the host's writes, in order
  std::vector<std::string> commands{};  // the frames the pinpad took
  std::uint32_t cancelled = 0;          // frames its cancel ended half received
  std::uint32_t dropped = 0;            // frames dropped for their CRC
};

void PrintTo(const RequestFaultCase& c, std::ostream* os) { *os << c.what; }

class RequestFault : public ::testing::TestWithParam<RequestFaultCase> {};

const std::string kCan = "\x18";
const std::string kOpn = BuildFrame("OPN");
const std::string kGin = BuildFrame("GIN", {"00"});

TEST_P(RequestFault, TheNextAttemptIsHeard) {
  const RequestFaultCase& c = GetParam();
  sim::PinpadDevice device;
  device.Config().command.deafInFrame = c.deaf;
  testing_line::SpoiltWrite line(device, c.request, c.at, c.spoil);
  Identification identification(line);
  ASSERT_TRUE(identification.opened);

  EXPECT_EQ(identification.Check(), c.outcome);

  EXPECT_TRUE(line.Spoilt());
  const std::vector<platform::SimPlatform::Write>& writes = identification.os.Writes("COM1");
  std::vector<std::string> written;
  for (const platform::SimPlatform::Write& write : writes) written.push_back(write.bytes);
  EXPECT_EQ(written, c.writes);
  // The attempt after the spoilt request begins with its cancel once the line has brought
  // nothing for the silence that ends an attempt, and then been quiet for the cancel.
  std::size_t spoilt = 0;
  while (written[spoilt] != c.request) ++spoilt;
  ASSERT_LT(spoilt + 1, writes.size());
  EXPECT_EQ(written[spoilt + 1], kCan);
  EXPECT_EQ(platform::ElapsedMs(writes[spoilt].timeMs, writes[spoilt + 1].timeMs),
            TPinpadSerialProtocol::kAnswerSilenceMs + TPinpadSerialProtocol::kCancelQuietMs + 1);

  const sim::CommandRecord& record = device.Record().command;
  EXPECT_EQ(record.CommandNames(), c.commands);
  EXPECT_EQ(record.cancelledFrames, c.cancelled);
  EXPECT_EQ(record.droppedFrames, c.dropped);
  const std::vector<std::string>& events = identification.ui.events;
  if (c.outcome == app::Outcome::kNeedsCorrection) {
    EXPECT_EQ(events, (std::vector<std::string>{"line: Pinpad VERIFONE VX810;", "line: Versão v4.30y"}));
  } else {
    EXPECT_EQ(events, (std::vector<std::string>{kSilentLead, kNoResponse}));
  }
}

const std::vector<std::string> kOpnAgainWrites{kCan, kOpn, kCan, kOpn, kGin};
const std::vector<std::string> kGinAgainWrites{kCan, kOpn, kGin, kCan, kOpn, kGin};

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFault,
    ::testing::Values(RequestFaultCase{.what = "OPN cut before its last CRC byte: the cancel ends the frame",
                                       .request = kOpn,
                                       .at = 6,
                                       .spoil = testing_line::Spoil::kLost,
                                       .writes = kOpnAgainWrites,
                                       .commands = {"OPN", "GIN"},
                                       .cancelled = 1},
                      RequestFaultCase{.what = "OPN without its ETB: the cancel ends the frame",
                                       .request = kOpn,
                                       .at = 4,
                                       .spoil = testing_line::Spoil::kLost,
                                       .writes = kOpnAgainWrites,
                                       .commands = {"OPN", "GIN"},
                                       .cancelled = 1},
                      RequestFaultCase{.what = "OPN with a letter spoilt: dropped for its CRC",
                                       .request = kOpn,
                                       .at = 2,
                                       .spoil = testing_line::Spoil::kFlipped,
                                       .writes = kOpnAgainWrites,
                                       .commands = {"OPN", "GIN"},
                                       .dropped = 1},
                      RequestFaultCase{.what = "OPN without its SYN: nothing to drop",
                                       .request = kOpn,
                                       .at = 0,
                                       .spoil = testing_line::Spoil::kLost,
                                       .writes = kOpnAgainWrites,
                                       .commands = {"OPN", "GIN"}},
                      RequestFaultCase{.what = "GIN with its parameter spoilt: dropped for its CRC",
                                       .request = kGin,
                                       .at = 7,
                                       .spoil = testing_line::Spoil::kFlipped,
                                       .writes = kGinAgainWrites,
                                       .commands = {"OPN", "OPN", "GIN"},
                                       .dropped = 1},
                      RequestFaultCase{.what = "GIN cut before its CRC: the cancel ends the frame",
                                       .request = kGin,
                                       .at = 10,
                                       .spoil = testing_line::Spoil::kLost,
                                       .writes = kGinAgainWrites,
                                       .commands = {"OPN", "OPN", "GIN"},
                                       .cancelled = 1},
                      // The fault switch: every later attempt joins the broken frame.
                      RequestFaultCase{.what = "a pinpad that hangs on OPN cut short is never reached again",
                                       .request = kOpn,
                                       .at = 6,
                                       .spoil = testing_line::Spoil::kLost,
                                       .deaf = true,
                                       .outcome = app::Outcome::kStopped,
                                       .writes = {kCan, kOpn, kCan, kOpn, kCan, kOpn, kCan, kOpn}},
                      RequestFaultCase{.what = "a pinpad that hangs on GIN spoilt is never reached again",
                                       .request = kGin,
                                       .at = 7,
                                       .spoil = testing_line::Spoil::kFlipped,
                                       .deaf = true,
                                       .outcome = app::Outcome::kStopped,
                                       .writes = {kCan, kOpn, kGin, kCan, kOpn, kCan, kOpn, kCan, kOpn},
                                       .commands = {"OPN"}}),
    testing_names::ByWhat());

// The search's CAN or its EOT lost on the line: the second CAN finds the pinpad, and the run
// loads it instead of ending "Pinpad Não Localizado".
TEST(IdentifyFlow, ALostSearchCanOrEotStillFindsAndLoadsThePinpad) {
  for (const bool canLost : {true, false}) {
    SCOPED_TRACE(canLost ? "CAN lost" : "EOT lost");
    platform::SimPlatform os;
    sim::PinpadDevice device;
    device.Config().turnaroundMs = 1;
    if (!canLost) device.Config().command.lostEots = 1;
    testing_line::SpoiltWrite line(device, kCan, 0, testing_line::Spoil::kLost);
    os.AddPort("COM1", canLost ? static_cast<sim::Device*>(&line) : &device);
    RecordingUi ui(os);
    app::CorrectionOptions options;
    options.allowStandIn = true;
    app::Correction correction(os, ui, options);

    EXPECT_EQ(correction.Run(), app::Outcome::kCorrected);
    ASSERT_GE(ui.events.size(), 2u);
    EXPECT_EQ(ui.events[1], kDetected);
    const std::vector<platform::SimPlatform::Write>& writes = os.Writes("COM1");
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes + writes[1].bytes, kCan + kCan);
    EXPECT_EQ(platform::ElapsedMs(writes[0].timeMs, writes[1].timeMs), 1000u);
    // The search's two CANs and the cancel's, of which the pinpad heard all but the lost one.
    EXPECT_EQ(device.Record().command.cans, canLost ? 2u : 3u);
    const sim::ReceivedFile* zip = device.Record().download.File("DL_ZIP.zip");
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(zip->Whole());
    EXPECT_TRUE(zip->data == app::EmbeddedPackage());
  }
}

// The click handler around the identification: the detection line first, the program
// ended after an already corrected pinpad, the window back to idle after a refusal.
TEST(IdentifyFlow, AlreadyCorrectedEndsTheProgramARefusalDoesNot) {
  struct Case {
    const char* maker;
    app::Outcome outcome;
    std::string box;
    bool ends;
  };
  for (const Case& c : {Case{"VERIFONE", app::Outcome::kAlreadyCorrected, kCorrected, true},
                        Case{"ACME", app::Outcome::kStopped, kWrongMaker, false}}) {
    platform::SimPlatform os;
    sim::PinpadDevice device;
    device.Config().command.maker = c.maker;
    // Both pinpads report the corrected version, so only the maker can account for the different
    // endings.
    device.Config().command.version = "v4.30z";
    os.AddPort("COM1", &device);
    RecordingUi ui(os);
    app::Correction correction(os, ui);
    app::ClickGuard guard;
    // The guard runs the correction as a click would, and returns its outcome together with what
    // the program should do next.
    const app::ClickGuard::Result result = guard.Click(ui, [&correction] { return correction.Run(); });
    EXPECT_EQ(result.outcome, c.outcome) << c.maker;
    EXPECT_EQ(ui.events, (std::vector<std::string>{"line: Procurando o pinpad nas portas: COM1", kDetected,
                                                   "line: Pinpad " + std::string(c.maker) + " VX810;",
                                                   "line: Versão v4.30z", c.box}));
    // Compared with a bool so that both directions are checked: the corrected pinpad must end the
    // program and the refused one must not.
    EXPECT_EQ(result.after == app::ClickGuard::After::kEndProgram, c.ends) << c.maker;
    // The instructions and the button must be back in both cases, even when the program is about
    // to end.
    EXPECT_EQ(ui.memo, std::vector<std::string>{"instrucoes"}) << c.maker;
    EXPECT_TRUE(ui.buttonVisible) << c.maker;
    EXPECT_FALSE(device.Record().command.downloadModePacket) << c.maker;
    EXPECT_EQ(os.OpenCount(), 0u) << c.maker;
  }
}

TEST(IdentifyFlow, ClosingTheWindowEndsTheWaitAtOnce) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().command.silentFrom = "OPN";
  os.AddPort("COM1", &device);
  RecordingUi ui(os);
  app::Correction correction(os, ui);
  // The run's own passes before the first wait (the cleared log, the search's line) are
  // calls 1 and 2; the wait's passes follow, and the close comes with the third of them.
  ui.closeAtCall = 5;

  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  EXPECT_EQ(ui.events, (std::vector<std::string>{"line: Procurando o pinpad nas portas: COM1", kDetected, kSilentLead,
                                                 kNoResponse}));
  const std::vector<platform::SimPlatform::Write>& writes = os.Writes("COM1");
  ASSERT_FALSE(writes.empty());
  const std::uint32_t opnSentAt = writes.back().timeMs;
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(platform::ElapsedMs(opnSentAt, ui.boxes[0].atMs), 300u);
}

TEST(IdentifyFlow, TheWindowKeepsProcessingWhileASlowPinpadAnswers) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 2000;
  // An already corrected version ends the run after identification, so no download adds its own
  // calls to the count below.
  device.Config().command.version = "v4.30z";
  os.AddPort("COM1", &device);
  RecordingUi ui(os);
  app::CorrectionOptions options;
  // Named port: an EOT that slow would miss detection's 2,000 ms.
  options.port = "COM1";
  app::Correction correction(os, ui, options);
  EXPECT_EQ(correction.Run(), app::Outcome::kAlreadyCorrected);
  // Two waits of 2,000 ms, one call every 100 ms in each, plus the run's own first pass.
  EXPECT_EQ(ui.keepWaitingCalls, 1 + 20 + 20);
}

TEST(Cp1252, DisplayTextShowsControlCharactersAfterTheConversion) {
  struct Case {
    std::string in;
    std::string shown;
  };
  const Case cases[] = {
      {"VX810;", "VX810;"},
      {"\x1B[2J", "\\x1B[2J"},
      {std::string("a\0\r\n\x7F", 5), "a\\x00\\x0D\\x0A\\x7F"},
      // Converted first: the bytes 0x80 to 0x9F are letters and signs in Windows-1252, and
      // the code page's holes are U+FFFD, none of them a control character.
      {"\x80\x9B\x81", "€›\xEF\xBF\xBD"},
      {"\xC1\x1F", "Á\\x1F"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp1252::DisplayText(c.in), c.shown) << c.shown;
}

}  // namespace
