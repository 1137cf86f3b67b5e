// The bench's shared output: lines prefixed with their port, one progress bar per pinpad kept
// together below the log on a terminal, one line per tenth per pinpad otherwise; the closing
// table and the exit code of a bench run.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/bench/bench.h"
#include "app/evidence/record_file.h"
#include "app/cli/cli.h"

namespace {

// Plays the bytes a terminal receives onto a screen of lines: enough of the terminal's
// language for what the output uses (carriage return, new line, cursor up, clear to the end
// of the line or of the screen).
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines{""};
  std::size_t row = 0;
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      int n = 0;
      while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j]))) n = n * 10 + (bytes[j++] - '0');
      const char command = bytes[j];
      if (command == 'A') {
        row -= std::min<std::size_t>(row, static_cast<std::size_t>(n == 0 ? 1 : n));
      } else if (command == 'K') {
        lines[row].resize(std::min(lines[row].size(), col));
      } else if (command == 'J') {
        lines[row].resize(std::min(lines[row].size(), col));
        lines.resize(row + 1);
      } else {
        ADD_FAILURE() << "unexpected escape " << command;
      }
      i = j;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      ++row;
      col = 0;
      if (row == lines.size()) lines.emplace_back();
    } else {
      if (lines[row].size() <= col) lines[row].resize(col + 1, ' ');
      lines[row][col++] = c;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(BenchOutput, OnATerminalTheBarsStayTogetherBelowTheLog) {
  std::ostringstream screen;  // standard output and error on one terminal
  {
    app::BenchOutput output(screen, screen, true);
    output.Line("COM1", "Pinpad VERIFONE VX810;", false);
    output.Progress("COM1", 0, 1000, 0);
    output.Progress("COM2", 0, 1000, 0);
    output.Line("COM3", "Pinpad Incorreto: Este aplicativo corrige apenas pinpads Vx800 e Vx810", true);
    output.Progress("COM1", 500, 1000, 1000);
    output.Progress("COM2", 250, 1000, 1000);

    const std::vector<std::string> midway = Screen(screen.str());
    ASSERT_EQ(midway.size(), 4u) << screen.str();
    EXPECT_EQ(midway[0], "[COM1] Pinpad VERIFONE VX810;");
    EXPECT_EQ(midway[1], "[COM3] Pinpad Incorreto: Este aplicativo corrige apenas pinpads Vx800 e Vx810");
    EXPECT_EQ(midway[2], "[COM1] [##########..........] 50% 500 de 1.000 bytes, 0,5 kB/s, faltam 0:01");
    EXPECT_EQ(midway[3], "[COM2] [#####...............] 25% 250 de 1.000 bytes, 0,3 kB/s, faltam 0:03");

    // A load that has every byte in leaves its bar in the log at once, finished, above the
    // lines about how it ended (the run's end, later, changes nothing); the others stay at
    // the bottom.
    output.Progress("COM1", 1000, 1000, 2000);
    output.Line("COM1", "Operação concluida", false);
    output.Progress("COM1", 1000, 1000, 2100);
    output.EndProgress("COM1");

    const std::vector<std::string> ended = Screen(screen.str());
    ASSERT_EQ(ended.size(), 5u) << screen.str();
    EXPECT_EQ(ended[2], "[COM1] [####################] 100% 1.000 de 1.000 bytes, 0,5 kB/s");
    EXPECT_EQ(ended[3], "[COM1] Operação concluida");
    EXPECT_EQ(ended[4], "[COM2] [#####...............] 25% 250 de 1.000 bytes, 0,3 kB/s, faltam 0:03");
  }
  const std::vector<std::string> end = Screen(screen.str());
  ASSERT_EQ(end.size(), 4u) << screen.str();
  EXPECT_EQ(end[3], "[COM1] Operação concluida") << "the output's end takes the remaining bars away";
}

// While the search still waits for silent ports, a terminal shows how long below the bars of
// the pinpads already loading; the line goes when the search is over, and a log gets none.
TEST(BenchOutput, TheSearchsWaitIsToldEachSecondBelowTheBars) {
  std::ostringstream screen;
  app::BenchOutput output(screen, screen, true);
  output.Progress("COM1", 250, 1000, 1000);
  output.Searching(1000);
  output.Searching(2000);
  const std::vector<std::string> waiting = Screen(screen.str());
  ASSERT_EQ(waiting.size(), 2u) << screen.str();
  EXPECT_EQ(waiting[0].rfind("[COM1] [#####", 0), 0u) << waiting[0];
  EXPECT_EQ(waiting[1], "procurando o pinpad há 2 s");
  output.Line("COM2", "Pinpad VERIFONE VX810;", false);
  EXPECT_EQ(Screen(screen.str()).back(), "procurando o pinpad há 2 s") << "the line stays below the log";
  output.Searching(0);
  const std::vector<std::string> over = Screen(screen.str());
  ASSERT_EQ(over.size(), 2u) << screen.str();
  EXPECT_EQ(over[0], "[COM2] Pinpad VERIFONE VX810;");
  EXPECT_EQ(over[1].rfind("[COM1] [#####", 0), 0u) << over[1];

  std::ostringstream out;
  std::ostringstream err;
  app::BenchOutput log(out, err, false);
  log.Searching(1000);
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST(BenchOutput, InALogEachPinpadGetsALinePerTenth) {
  std::ostringstream out;
  std::ostringstream err;
  {
    app::BenchOutput output(out, err, false);
    for (int done = 0; done <= 100; done += 5) {
      output.Progress("COM1", done, 100, 0);
      output.Progress("COM2", done / 2, 100, 0);
    }
    output.Progress("COM1", 100, 100, 0);  // the same end reported again is no new line
    output.EndProgress("COM1");
    output.Line("COM1", "Operação concluida", false);
  }
  EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
  std::istringstream lines(err.str());
  int com1 = 0;
  int com2 = 0;
  for (std::string line; std::getline(lines, line);) {
    com1 += line.rfind("[COM1] Carga: ", 0) == 0;
    com2 += line.rfind("[COM2] Carga: ", 0) == 0;
  }
  EXPECT_EQ(com1, 11);  // 0% to 100%
  EXPECT_EQ(com2, 6);   // 0% to 50%
  EXPECT_EQ(out.str(), "[COM1] Operação concluida\n");
}

app::RunResult Result(const std::string& port, app::Outcome outcome,
                      std::optional<std::uint32_t> loadMs = std::nullopt) {
  app::RunResult r;
  r.port = port;
  r.outcome = outcome;
  r.loadMs = loadMs;
  if (outcome != app::Outcome::kStopped) r.identity = app::PinpadIdentity{"VERIFONE", "VX810;", "v4.30y", "block"};
  return r;
}

app::RunResult NoAnswer(const std::string& port) {
  app::RunResult r;
  r.port = port;
  r.noAnswer = true;
  return r;
}

TEST(RunResults, ExitCodeOfARun) {
  constexpr app::Outcome kAlreadyCorrected = app::Outcome::kAlreadyCorrected;
  constexpr app::Outcome kCorrected = app::Outcome::kCorrected;
  constexpr app::Outcome kLoadFailed = app::Outcome::kLoadFailed;
  constexpr app::Outcome kStopped = app::Outcome::kStopped;
  struct Case {
    std::vector<app::Outcome> outcomes{};
    int exit = 0;
    int noAnswer = 0;  // rows of ports where no pinpad answered, after the pinpads'
  };
  const Case cases[] = {
      {.outcomes = {}, .exit = app::kExitStopped},
      {.outcomes = {}, .exit = app::kExitStopped, .noAnswer = 2},
      {.outcomes = {kCorrected}, .exit = app::kExitCorrected, .noAnswer = 1},
      {.outcomes = {kAlreadyCorrected, kCorrected}, .exit = app::kExitCorrected, .noAnswer = 3},
      {.outcomes = {kLoadFailed}, .exit = app::kExitLoadFailed, .noAnswer = 1},
      {.outcomes = {kCorrected}, .exit = app::kExitCorrected},
      {.outcomes = {kCorrected, kAlreadyCorrected}, .exit = app::kExitCorrected},
      {.outcomes = {kAlreadyCorrected}, .exit = app::kExitCorrected},
      {.outcomes = {kCorrected, kStopped}, .exit = app::kExitStopped},
      {.outcomes = {kStopped, kLoadFailed, kCorrected}, .exit = app::kExitLoadFailed},
      {.outcomes = {kLoadFailed}, .exit = app::kExitLoadFailed},
  };
  for (const Case& c : cases) {
    std::vector<app::RunResult> results;
    for (app::Outcome outcome : c.outcomes) results.push_back(Result("COM1", outcome));
    for (int i = 0; i < c.noAnswer; ++i) results.push_back(NoAnswer("COM9"));
    EXPECT_EQ(app::BenchExitCode(results), c.exit) << results.size();
  }
}

// How a run ended reads the same in its record line and in the closing table; a port where
// no pinpad answered has a word of its own.
TEST(RunResults, EachOutcomeHasOneWordInTheRecordAndTheTable) {
  struct Case {
    app::Outcome outcome = app::Outcome::kStopped;
    const char* word = "";
    bool noAnswer = false;
  };
  const Case cases[] = {
      {.outcome = app::Outcome::kCorrected, .word = "corrigido"},
      {.outcome = app::Outcome::kAlreadyCorrected, .word = "já corrigido"},
      {.outcome = app::Outcome::kLoadFailed, .word = "falha na carga"},
      {.outcome = app::Outcome::kStopped, .word = "interrompido"},
      {.outcome = app::Outcome::kStopped, .word = "sem resposta", .noAnswer = true},
  };
  for (const Case& c : cases) {
    const app::RunResult result = c.noAnswer ? NoAnswer("COM1") : Result("COM1", c.outcome);
    EXPECT_EQ(nlohmann::json::parse(app::RecordLine(app::ToRecord(result))).at("resultado"), c.word);
    const std::string table = app::ResultTable({result});
    const std::string row = table.substr(table.find('\n') + 1);
    EXPECT_NE(row.find(std::string("  ") + c.word + "  "), std::string::npos) << row;
  }
}

// The table shows the model as a technician writes it; the record keeps the field as the
// pinpad sent it, which --report reads.
TEST(RunResults, TheTableDropsTheModelsSemicolonAndTheRecordKeepsIt) {
  app::RunResult result = Result("COM1", app::Outcome::kCorrected);
  result.identity->model = "VX800;";
  const std::string table = app::ResultTable({result});
  EXPECT_NE(table.find("  VX800  "), std::string::npos) << table;
  EXPECT_EQ(table.find(';'), std::string::npos) << table;
  EXPECT_EQ(nlohmann::json::parse(app::RecordLine(app::ToRecord(result))).at("modelo"), "VX800;");
}

TEST(RunResults, TableHasAColumnPerFieldAlignedByCharacters) {
  app::RunResult corrected = Result("/dev/ttyACM0", app::Outcome::kCorrected, 8125);
  corrected.reason = app::EndReason::kCorrected;
  app::RunResult notFound = Result("COM12", app::Outcome::kStopped);
  notFound.reason = app::EndReason::kNotFound;
  const std::string table = app::ResultTable({corrected, notFound, NoAnswer("COM13")});
  // Why it ended only below a row where it says more than the result.
  EXPECT_EQ(table,
            "Porta         Fabricante  Modelo  Versão  Resultado     Carga\n"
            "/dev/ttyACM0  VERIFONE    VX810   v4.30y  corrigido     8,1 s\n"
            "COM12                                     interrompido  -\n"
            "  motivo: pinpad não encontrado\n"
            "COM13                                     sem resposta  -\n");
  // A port too long for its column stands on its own line, the cells below it; nothing
  // passes 79 columns and nothing is cut.
  app::RunResult longPort =
      Result("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345678-if00-port0", app::Outcome::kLoadFailed, 116000);
  longPort.reason = app::EndReason::kPinpadRefused;
  const std::string wide = app::ResultTable({corrected, longPort});
  EXPECT_EQ(wide,
            "Porta         Fabricante  Modelo  Versão  Resultado       Carga\n"
            "/dev/ttyACM0  VERIFONE    VX810   v4.30y  corrigido       8,1 s\n"
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345678-if00-port0\n"
            "              VERIFONE    VX810   v4.30y  falha na carga  1 min 56 s\n"
            "  motivo: pinpad recusou o pacote\n");

  // What the pinpad sent cannot put an escape sequence on the technician's terminal.
  app::RunResult hostile = Result("COM3", app::Outcome::kLoadFailed);
  hostile.identity->maker = "VERI\x1b[2JFONE";
  const std::string shown = app::ResultTable({hostile});
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_NE(shown.find("VERI\\x1B[2JFONE"), std::string::npos) << shown;
}

}  // namespace
