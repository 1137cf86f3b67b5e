// The summary that opens a run log: one story per reason a run can end, in the help desk's
// words; outside text escaped; written into the space kept at the top of the file, there
// even when the program never reached its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/evidence/run_log.h"
#include "app/evidence/run_log_ui.h"
#include "app/evidence/run_summary.h"
#include "app/flow/record.h"
#include "download/ddl.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/case_name.h"
#include "tests/recording_ui.h"

namespace {

namespace fs = std::filesystem;
using app::EndReason;

// A load that stopped at packet 141 of a 365,537-byte package, on an FTDI adapter.
app::RunStory Story(EndReason reason) {
  app::RunStory s;
  s.reason = reason;
  s.port = "COM3";
  s.portDescription = "FTDI FT232R USB UART, nº de série A9K2";
  s.identity = app::PinpadIdentity{"INGENICO", "IPP320", "v1.00a", "block"};
  s.bytesAcknowledged = 140000;
  s.bytesTotal = 365537;
  s.loadMs = 23400;
  s.runMs = 108000;
  s.failureText = "Não foi possível atualizar o pinpad.\nSegunda linha";
  s.lastPacket = app::LastDataPacket{141, 140000, 7, false};
  return s;
}

struct SummaryCase {
  const char* what = "";
  EndReason reason{};
  std::function<void(app::RunStory&)> change = [](app::RunStory&) {};
  std::string happened;  // the first line
  std::string toDo;      // after "O que fazer: "
};
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.what; }

class Summary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, TellsWhatHappenedWhyAndWhatToDo) {
  const SummaryCase& c = GetParam();
  app::RunStory story = Story(c.reason);
  c.change(story);
  const std::vector<std::string> lines = app::SummaryLines(story);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front(), c.happened);
  EXPECT_EQ(lines.back(), std::string(texts::kSummaryWhatToDo) + c.toDo);
  EXPECT_EQ(lines[lines.size() - 2], std::string(texts::kSummaryReason) + app::ReasonName(c.reason));
  EXPECT_EQ(lines[lines.size() - 3], story.port.empty()
                                         ? std::string("Porta: (nenhuma)")
                                         : "Porta: COM3 (adaptador: FTDI FT232R USB UART, nº de série A9K2)");
  EXPECT_EQ(lines[lines.size() - 4], "Duração: 1 min 48 s");
  // The box's text behind a failure, line by line; none behind good news.
  const bool good = c.reason == EndReason::kCorrected || c.reason == EndReason::kAlreadyCorrected;
  EXPECT_EQ(lines.size(), good ? 5u : 7u);
  if (!good) {
    EXPECT_EQ(lines[1], "Aviso mostrado: Não foi possível atualizar o pinpad.");
    EXPECT_EQ(lines[2], "  Segunda linha");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, Summary,
    ::testing::Values(
        SummaryCase{.what = "corrected",
                    .reason = EndReason::kCorrected,
                    .change = [](app::RunStory& s) { s.bytesAcknowledged = s.bytesTotal; },
                    .happened = "O pinpad em COM3 foi corrigido: 365.537 bytes carregados em 23,4 s.",
                    .toDo = texts::kDoCorrected},
        SummaryCase{.what = "already corrected",
                    .reason = EndReason::kAlreadyCorrected,
                    .happened = "O pinpad em COM3 já tem a versão corrigida (v1.00a); nada foi carregado.",
                    .toDo = texts::kDoAlreadyCorrected},
        SummaryCase{.what = "stopped answering during the load",
                    .reason = EndReason::kLoadFailed,
                    .happened = "O pinpad parou de responder aos 38% (140.000 de 365.537 bytes); o pacote 141 foi "
                                "enviado 7 vezes sem resposta.",
                    .toDo = texts::kDoLoadFailed},
        SummaryCase{.what = "load failed with its last packet answered",
                    .reason = EndReason::kLoadFailed,
                    .change = [](app::RunStory& s) { s.lastPacket->answered = true; },
                    .happened = "A carga no pinpad em COM3 falhou aos 38% (140.000 de 365.537 bytes).",
                    .toDo = texts::kDoLoadFailed},
        SummaryCase{.what = "load failed before it began",
                    .reason = EndReason::kLoadFailed,
                    .change =
                        [](app::RunStory& s) {
                          s.bytesTotal = 0;
                          s.bytesAcknowledged = 0;
                          s.lastPacket.reset();
                        },
                    .happened = "A carga no pinpad em COM3 falhou antes do primeiro bloco do pacote.",
                    .toDo = texts::kDoLoadFailed},
        SummaryCase{.what = "unsupported model",
                    .reason = EndReason::kUnsupportedModel,
                    .happened = "O pinpad em COM3 é \"INGENICO IPP320\", e não um VeriFone Vx800/Vx810; nada foi "
                                "alterado nele.",
                    .toDo = texts::kDoUnsupportedModel},
        SummaryCase{.what = "not found",
                    .reason = EndReason::kNotFound,
                    .change = [](app::RunStory& s) { s.port.clear(); },
                    .happened = "Nenhum pinpad respondeu nas portas tentadas; nada foi alterado.",
                    .toDo = texts::kDoNotFound},
        SummaryCase{.what = "no answer on the bench's port",
                    .reason = EndReason::kNoAnswer,
                    .happened = "Nada respondeu na porta COM3; nada foi alterado.",
                    .toDo = texts::kDoNoAnswer},
        SummaryCase{.what = "port error",
                    .reason = EndReason::kPortError,
                    .happened = "A porta COM3 não pôde ser aberta ou configurada.",
                    .toDo = texts::kDoPortError},
        SummaryCase{.what = "communication failure",
                    .reason = EndReason::kCommunicationFailure,
                    .happened = "O pinpad em COM3 não respondeu como devia aos comandos de identificação (OPN, GIN); "
                                "nada foi alterado nele.",
                    .toDo = texts::kDoCommunicationFailure},
        SummaryCase{.what = "stand in package",
                    .reason = EndReason::kStandIn,
                    .happened = "Este programa traz apenas o pacote de demonstração, que não é carregado em pinpads; "
                                "nada foi alterado no pinpad em COM3.",
                    .toDo = texts::kDoStandIn},
        SummaryCase{.what = "load postponed",
                    .reason = EndReason::kLoadPostponed,
                    .happened = "O pinpad em COM3 estava com uma carga interrompida, e a resposta foi não carregá-lo "
                                "agora; ele continua sem aceitar cartões.",
                    .toDo = texts::kDoLoadPostponed},
        SummaryCase{.what = "interrupted during the load",
                    .reason = EndReason::kInterrupted,
                    .happened = "A carga no pinpad em COM3 foi interrompida aos 38% (140.000 de 365.537 bytes) por um "
                                "pedido de parada (Ctrl+C, SIGTERM ou a janela fechada).",
                    .toDo = texts::kDoInterrupted},
        SummaryCase{
            .what = "interrupted before the load",
            .reason = EndReason::kInterrupted,
            .change = [](app::RunStory& s) { s.bytesTotal = 0; },
            .happened = "A execução foi interrompida antes da carga (Ctrl+C, SIGTERM ou a janela fechada); nada "
                        "foi alterado no pinpad.",
            .toDo = texts::kDoInterrupted}),
    testing_names::ByWhat());

// What the system and the pinpad say cannot put an escape sequence on whoever reads the log
// with cat or less.
TEST(SummaryText, EscapesOutsideText) {
  app::RunStory story = Story(EndReason::kUnsupportedModel);
  story.port = "COM\x1b[2J3";
  story.portDescription = "FTDI\x07";
  story.identity->maker = "ACME\x1b]0;x\x07";
  story.failureText = "box\x1b[31m";
  const std::string text = app::SummaryText(story, "[COM3] ");
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_NE(text.find("COM\\x1B[2J3"), std::string::npos) << text;
  EXPECT_NE(text.find("ACME\\x1B]0;x\\x07"), std::string::npos) << text;
  // Every line behind the bench's prefix.
  std::size_t lines = 0;
  for (std::size_t at = 0; at != std::string::npos; at = text.find('\n', at + 1)) {
    EXPECT_EQ(text.compare(at == 0 ? 0 : at + 1, 7, "[COM3] "), 0) << text.substr(at);
    ++lines;
  }
  EXPECT_EQ(lines, app::SummaryLines(story).size());
}

TEST(SummaryText, NumbersAndDurationsAsPortugueseWritesThem) {
  EXPECT_EQ(app::GroupedNumber(0), "0");
  EXPECT_EQ(app::GroupedNumber(999), "999");
  EXPECT_EQ(app::GroupedNumber(1000), "1.000");
  EXPECT_EQ(app::GroupedNumber(365537), "365.537");
  EXPECT_EQ(app::GroupedNumber(12345678), "12.345.678");
  EXPECT_EQ(app::DurationText(0), "0,0 s");
  EXPECT_EQ(app::DurationText(59999), "59,9 s");
  EXPECT_EQ(app::DurationText(60000), "1 min 0 s");
  EXPECT_EQ(app::DurationText(3723000), "62 min 3 s");
}

class SummaryFile : public ::testing::Test {
 protected:
  SummaryFile()
      : dir_(fs::temp_directory_path() /
             ("pinpadfix_summary_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {}
  ~SummaryFile() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::unique_ptr<app::RunLog> Create(std::size_t summaryBytes = app::RunLogHeader{}.summaryBytes,
                                      const char* frontEnd = app::kFrontEndTerminal) {
    app::RunLogHeader header{"pinpadfix-cli", frontEnd, "2027-01-02T10:00:00-03:00", "PDV01", {}};
    header.summaryBytes = summaryBytes;
    return app::RunLog::Create(dir_, header);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }
  fs::path dir_;
};

// Until the end writes it, the top of the file says that the run did not get there: a
// program killed mid-run leaves a whole file that says so.
TEST_F(SummaryFile, OpensTheFileBeforeItsHeaderAndIsThereAtOnce) {
  const std::unique_ptr<app::RunLog> log = Create();
  log->Line("--- Início da correção");
  const std::string path = log->PathText();
  const std::string before = Read(path);
  ASSERT_EQ(Lines(before).front(), texts::kSummaryPending);
  const std::size_t headerAt = before.find("pinpadfix-cli ");
  EXPECT_EQ(headerAt, app::RunLogHeader{}.summaryBytes);

  log->AddSummary("O pinpad em COM3 foi corrigido.\nMotivo: corrigido");
  // Written at once, not at Close: the file as it stands now has it.
  const std::string after = Read(path);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(headerAt), before.substr(headerAt));
  const std::vector<std::string> lines = Lines(after);
  EXPECT_EQ(lines[0], texts::kSummaryTitle);
  EXPECT_EQ(lines[1], "O pinpad em COM3 foi corrigido.");
  EXPECT_EQ(lines[2], "Motivo: corrigido");
  EXPECT_EQ(lines[3].find_first_not_of(' '), std::string::npos) << "blanks fill the kept space";
  log->Line("Fim");
  ASSERT_TRUE(log->Close());
  // At the end the blanks go: the header follows the summary.
  const std::string closed = Read(path);
  const std::vector<std::string> closedLines = Lines(closed);
  EXPECT_EQ(closedLines.back(), "Fim");
  ASSERT_GE(closedLines.size(), 5u);
  EXPECT_EQ(closedLines[2], "Motivo: corrigido");
  EXPECT_EQ(closedLines[3].rfind("pinpadfix-cli ", 0), 0u) << closedLines[3];
  // "Fim" and the file's own line end ("\r\n" on Windows).
  EXPECT_EQ(closed.substr(closed.find("pinpadfix-cli ")), after.substr(headerAt) + closed.substr(closed.rfind("Fim")));
}

// A run with nothing to tell (the bench found no port at all) closes with no summary and no
// blanks: the file opens with its header.
TEST_F(SummaryFile, ARunWithoutAStoryOpensWithItsHeader) {
  const std::unique_ptr<app::RunLog> log = Create();
  log->Line("Nenhuma porta");
  ASSERT_TRUE(log->Close());
  const std::vector<std::string> lines = Lines(Read(log->PathText()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("pinpadfix-cli ", 0), 0u) << lines.front();
}

// The bench adds one story per pinpad; those that do not fit give way to one line that
// says where the rest is.
TEST_F(SummaryFile, StoriesThatDoNotFitEndInALineSayingSo) {
  const std::unique_ptr<app::RunLog> log = Create(600, app::kFrontEndBench);
  for (int i = 0; i < 40; ++i) log->AddSummary("[COM" + std::to_string(i) + "] Motivo: corrigido");
  const std::string text = Read(log->PathText());
  const std::vector<std::string> lines = Lines(text.substr(0, 600));
  EXPECT_EQ(lines.front(), texts::kSummaryTitle);
  EXPECT_EQ(lines[1], "[COM0] Motivo: corrigido");
  const auto more = std::find(lines.begin(), lines.end(), texts::kSummaryMore);
  ASSERT_NE(more, lines.end()) << text.substr(0, 600);
  EXPECT_GT(more - lines.begin(), 10);
  EXPECT_EQ(text.substr(600).rfind("pinpadfix-cli ", 0), 0u) << "the header stays where it was";
  ASSERT_TRUE(log->Close());
  const std::vector<std::string> closed = Lines(Read(log->PathText()));
  const auto closedMore = std::find(closed.begin(), closed.end(), texts::kSummaryMore);
  ASSERT_NE(closedMore, closed.end());
  EXPECT_EQ((closedMore + 1)->rfind("pinpadfix-cli ", 0), 0u) << *(closedMore + 1);
}

// A line longer than the whole space (a port's name of 5 KB) is cut with "…" where the
// space ends, and the summary keeps its title and that line; one pinpad's summary never
// speaks of more pinpads.
TEST_F(SummaryFile, ALineTooLongForTheSpaceIsCutAndTheSummaryStays) {
  const std::string port = "/dev/" + std::string(5000, 'p');
  for (const char* frontEnd : {app::kFrontEndTerminal, app::kFrontEndBench}) {
    const std::unique_ptr<app::RunLog> log = Create(app::RunLogHeader{}.summaryBytes, frontEnd);
    log->AddSummary("O pinpad em " + port + " foi corrigido.\nMotivo: corrigido");
    const std::string text = Read(log->PathText()).substr(0, app::RunLogHeader{}.summaryBytes);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 3u) << frontEnd;
    EXPECT_EQ(lines[0], texts::kSummaryTitle) << frontEnd;
    EXPECT_EQ(lines[1].rfind("O pinpad em /dev/ppp", 0), 0u) << frontEnd;
    EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "\xE2\x80\xA6") << frontEnd;
    const bool bench = std::string(frontEnd) == app::kFrontEndBench;
    EXPECT_EQ(lines[2], bench ? texts::kSummaryMore : texts::kSummaryMoreOfOne) << frontEnd;
    EXPECT_TRUE(bench || text.find("mais pinpads") == std::string::npos) << text;
    ASSERT_TRUE(log->Close());
  }
}

// A pinpad that refuses a packet every time: the run log's front-end side keeps the refusals
// it passes on, and the summary names the packet the load gave up on and its sends, the
// close of DL_ZIP.zip (the load's 12th packet) being no data packet the trace would count.
TEST_F(SummaryFile, ARefusingPinpadsSummaryNamesThePacketAndItsSends) {
  const std::unique_ptr<app::RunLog> log = Create();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().download.refuseFromPacket = 12;
  os.AddPort("COM1", &device);
  testing_ui::RecordingUi front(os);
  app::RunLogUi ui(front, log.get(), os, app::RunLogUi::WindowMode());
  app::Correction correction(os, ui);
  const app::Outcome outcome = correction.Run();
  ASSERT_EQ(correction.Reason(), EndReason::kPinpadRefused);
  ASSERT_GE(front.refusals.size(), ddl::kMaxSends);
  ui.Finish(correction, outcome);
  ASSERT_TRUE(log->Close());
  const std::vector<std::string> lines = Lines(Read(log->PathText()));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("O pinpad em COM1 recusou o pacote 12 todas as 8 vezes em que ele foi enviado", 0), 0u)
      << lines[1];
}

}  // namespace
