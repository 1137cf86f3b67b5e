// What an operator reads, as an operator would read it: numbers in one Brazilian style, a
// failure's cause in a lead line before its box, and the terminal's own lines within the
// terminal's width, broken between words, for a single run, a failing run and the bench at
// 80 and 60 columns (in virtual time, against the simulated pinpad).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/bench/bench.h"
#include "app/cli/cli.h"
#include "app/cli/terminal/line_sink.h"
#include "app/cli/terminal/progress_text.h"
#include "app/flow/failure_cause.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/recording_ui.h"
#include "tests/terminal_screen.h"
#include "text/number_format.h"

namespace {

TEST(NumberFormat, OneBrazilianStyleForEveryNumberAPersonReads) {
  struct Row {
    std::string shown;
    std::string expected;
  };
  const Row rows[] = {
      {text::GroupedNumber(0), "0"},
      {text::GroupedNumber(999), "999"},
      {text::GroupedNumber(1000), "1.000"},
      {text::GroupedNumber(365537), "365.537"},
      {text::GroupedNumber(-1200), "-1.200"},
      {text::GroupedNumber(INT64_MIN), "-9.223.372.036.854.775.808"},
      {text::DecimalText(45.25, 1), "45,3"},
      {text::DecimalText(0.04, 1), "0,0"},
      {text::DecimalText(-0.04, 1), "0,0"},
      {text::DecimalText(1234.5, 1), "1.234,5"},
      {text::DecimalText(-2.5, 0), "-3"},
      {text::DecimalText(9.999, 2), "10,00"},
      {text::PercentText(35), "35%"},
      {text::PercentText(100), "100%"},
      {text::DurationText(0), "0,0 s"},
      {text::DurationText(8150), "8,1 s"},
      {text::DurationText(59999), "59,9 s"},
      {text::DurationText(116000), "1 min 56 s"},
      // The progress line and the bench's rate use the same ones.
      {app::ProgressText(153520, 365537, 3400), "41% 153.520 de 365.537 bytes, 45,2 kB/s, faltam 0:05"},
      // Never "faltam 0:00" while bytes are still to come.
      {app::ProgressText(364000, 365537, 9000), "99% 364.000 de 365.537 bytes, 40,4 kB/s, faltam 0:01"},
      {app::ProgressText(365537, 365537, 9000), "100% 365.537 de 365.537 bytes, 40,6 kB/s"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.shown, row.expected);
}

TEST(WrappedRows, BreakBetweenWordsWithinTheWidth) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"curto", 80, {"curto"}},
      {"um dois tres quatro", 10, {"um dois", "  tres", "  quatro"}},
      // A word longer than a row breaks after its last '/' that fits.
      {"Registro: /tmp/pinpadfix/runs/pinpadfix-20270104.txt",
       20,
       {"Registro:", "  /tmp/pinpadfix/", "  runs/pinpadfix-", "  20270104.txt"}},
      // Lines stay lines, and a line's own indent stays.
      {"a b\n  c d", 80, {"a b", "  c d"}},
      {"ação é já", 6, {"ação", "  é", "  já"}},
      // A line that fits keeps its blanks: a table stays aligned.
      {"COM1   VERIFONE    corrigido", 80, {"COM1   VERIFONE    corrigido"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::WrappedRows(c.text, c.columns), c.rows) << c.text;
    for (const std::string& row : app::WrappedRows(c.text, c.columns))
      EXPECT_LE(app::ScreenColumns(row), c.columns - 1) << row;
  }
}

// Each cause gets its own lead line, once, right before the run's first error box, and a
// failed load ends with the line that the pinpad may be unplugged.
TEST(LeadLine, EachCauseHasItsOwnBeforeTheBox) {
  struct Case {
    const char* what;
    app::NoticeKind kind;
    std::function<void(app::Ui&)> load;  // what the load told before the box
    std::string lead;                    // empty: no lead line
    bool mayUnplug;
  };
  const auto loadThen = [](std::function<void(app::Ui&)> more) {
    return [more](app::Ui& ui) {
      ui.LoadStarts();
      ui.Progress(137000, 365537);
      more(ui);
      ui.LoadEnds();
    };
  };
  const Case cases[] = {
      {"refused", app::NoticeKind::kLoadFailed, loadThen([](app::Ui& ui) {
         ui.Refused({138, 1});
         ui.Refused({138, 8});
       }),
       "Causa: o pinpad recusou o pacote 138, 8 vezes: ele responde, mas não aceita a carga. Desconecte e reconecte "
       "o pinpad, espere a tela inicial e tente de novo.",
       true},
      {"silent", app::NoticeKind::kLoadFailed, loadThen([](app::Ui& ui) {
         ui.Silence({15000, true});
       }),
       "Causa: o pinpad parou de responder aos 37% da carga. Verifique o cabo e a fonte do pinpad e tente de novo.",
       true},
      {"silent at the handshake", app::NoticeKind::kLoadFailed,
       [](app::Ui& ui) {
         ui.LoadStarts();
         ui.Silence({14000, true});
         ui.LoadEnds();
       },
       texts::kLeadSilentAtLoadStart, true},
      // A refusal then a silence: the later one is the cause.
      {"refused then silent", app::NoticeKind::kLoadFailed, loadThen([](app::Ui& ui) {
         ui.Refused({138, 2});
         ui.Silence({5000, true});
       }),
       "Causa: o pinpad parou de responder aos 37% da carga. Verifique o cabo e a fonte do pinpad e tente de novo.",
       true},
      {"unreadable", app::NoticeKind::kLineUnreadable, loadThen([](app::Ui&) {}), texts::kLeadUnreadable, true},
      {"unplugged", app::NoticeKind::kDeviceGone, loadThen([](app::Ui&) {}), texts::kLeadUnplugged, false},
      {"silent at identification", app::NoticeKind::kNoResponse, [](app::Ui&) {}, texts::kLeadSilentAtIdentify, false},
      {"port too slow", app::NoticeKind::kPortTooSlow, [](app::Ui&) {},
       "Causa: a porta COM3 não alcança a velocidade da carga; o pinpad não foi alterado. Use um adaptador "
       "USB-serial que alcance 460.800 baud.",
       false},
      // The box and the lines above it say it all.
      {"not found", app::NoticeKind::kNotFound, [](app::Ui&) {}, "", false},
      {"wrong model", app::NoticeKind::kWrongModel, [](app::Ui&) {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SimPlatform os;
    testing_ui::RecordingUi recorded(os);
    app::CauseUi ui(recorded);
    ui.BeginRun();
    c.load(ui);
    app::Notice notice;
    notice.kind = c.kind;
    notice.title = "Título";
    notice.text = "Texto da caixa";
    notice.port = "COM3";
    ui.ShowNotice(notice);
    // What the finish meets afterwards, and a second box, change nothing of the cause.
    ui.Silence({3000, false});
    ui.ShowNotice(notice);
    ui.EndRun();
    std::vector<std::string> expected;
    if (!c.lead.empty()) expected.push_back("line: " + c.lead);
    expected.push_back("box: Título: Texto da caixa [error]");
    expected.push_back("box: Título: Texto da caixa [error]");
    if (c.mayUnplug) expected.push_back("line: " + std::string(texts::kMayUnplugLine));
    EXPECT_EQ(recorded.events, expected);
    // The box itself is the flow's, untouched.
    ASSERT_EQ(recorded.boxes.size(), 2u);
    EXPECT_EQ(recorded.boxes[0].text, "Texto da caixa");
  }
}

// A refusing pinpad is told in the bar as a silence is, so the line never stands still.
TEST(RefusalAtTheTerminal, TakesTheBarsPlaceUntilTheNextBlock) {
  std::ostringstream out;
  std::ostringstream err;
  app::StreamSink sink(out, err, true, true, true, [] { return std::size_t{80}; });
  sink.Progress(137000, 365537, 3000);
  sink.Refused({138, 5});
  testing_screen::Screen screen(80);
  screen.Feed(err.str());
  EXPECT_EQ(screen.Rows(),
            std::vector<std::string>{"[#######.............] 37%, o pinpad recusou o pacote 138, 5 vezes"});
  // Off a terminal: one line when the refusals begin, none for the later ones.
  std::ostringstream logErr;
  app::StreamSink log(out, logErr, false, true, true);
  log.Progress(137000, 365537, 3000);
  log.Refused({138, 1});
  log.Refused({138, 2});
  EXPECT_EQ(logErr.str(),
            "Carga: 37% 137.000 de 365.537 bytes, 45,7 kB/s, faltam 0:05\n"
            "Carga: 37% 137.000 de 365.537 bytes, o pinpad recusou o pacote 138, 1 vez\n");
}

// A terminal of the given width with both streams on it, and pinpads in virtual time.
struct TerminalRun {
  explicit TerminalRun(std::size_t width) : columns(width) {}
  int Run(const std::vector<std::string>& args) {
    app::CliStreams streams{bytes, bytes, true, true, [this] { return columns; }, true};
    return app::RunCli(args, os, streams);
  }
  std::vector<std::string> Rows() const {
    testing_screen::Screen screen(columns);
    screen.Feed(bytes.str());
    EXPECT_FALSE(screen.Wrapped()) << "a line went past the last column";
    return screen.Rows();
  }
  std::size_t columns;
  platform::SimPlatform os;
  std::ostringstream bytes;
};

// The words of the run's own lines, from the same run off a terminal (whole lines).
std::set<std::string> WordsOf(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

// The rows of a bar (redrawn in place, not wrapped) are left out: the rest are the lines.
bool IsBarRow(const std::string& row) {
  return row.find("%") != std::string::npos &&
         (row.find("faltam") != std::string::npos || row.find("sem resposta") != std::string::npos ||
          row.find("kB/s") != std::string::npos || row.find("bytes") != std::string::npos);
}

void ExpectWholeWords(const std::vector<std::string>& rows, std::size_t width, const std::set<std::string>& words) {
  std::string screen;
  for (const std::string& row : rows) screen += row + "\n";
  SCOPED_TRACE(screen);
  for (const std::string& row : rows) {
    EXPECT_LE(testing_screen::Columns(row), width - 1) << row;
    if (IsBarRow(row)) continue;
    std::istringstream in(row);
    for (std::string word; in >> word;) {
      // Paths and other words longer than a row are broken after a '/' or a '-'; figures
      // (the bench's times) differ from one run to the next.
      if (word.find('/') != std::string::npos || word.back() == '-' ||
          word.find_first_of("0123456789") != std::string::npos)
        continue;
      EXPECT_EQ(words.count(word), 1u) << "cut word: " << word;
    }
  }
}

struct WidthCase {
  const char* what;
  std::size_t width;
  std::function<void(platform::SimPlatform&, std::vector<std::unique_ptr<sim::PinpadDevice>>&)> pinpads;
  std::vector<std::string> args;
  int code;
};

class OwnLinesAtWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(OwnLinesAtWidth, EveryRowFitsAndNoWordIsCut) {
  const WidthCase& c = GetParam();
  const std::filesystem::path record =
      std::filesystem::temp_directory_path() / ("pinpadfix-width-" + std::string(c.what) + ".jsonl");
  std::vector<std::string> args = c.args;
  for (std::string& arg : args)
    if (arg == "RECORD") arg = record.string();
  std::vector<std::unique_ptr<sim::PinpadDevice>> devices;
  TerminalRun terminal(c.width);
  c.pinpads(terminal.os, devices);
  EXPECT_EQ(terminal.Run(args), c.code);
  // The same run off a terminal, its lines whole, for the words they hold.
  std::vector<std::unique_ptr<sim::PinpadDevice>> again;
  platform::SimPlatform os;
  c.pinpads(os, again);
  std::ostringstream out;
  std::ostringstream err;
  app::RunCli(args, os, app::CliStreams{out, err, false});
  std::filesystem::remove(record);
  SCOPED_TRACE("off a terminal:\n" + out.str() + err.str());
  ExpectWholeWords(terminal.Rows(), c.width, WordsOf(out.str() + err.str()));
}

void OnePinpad(platform::SimPlatform& os, std::vector<std::unique_ptr<sim::PinpadDevice>>& devices,
               std::uint32_t silentFrom = 0) {
  auto& device = *devices.emplace_back(std::make_unique<sim::PinpadDevice>());
  device.Config().turnaroundMs = 1;
  device.Config().download.silentFromPacket = silentFrom;
  os.AddPort("COM" + std::to_string(devices.size()), &device);
}

void Healthy(platform::SimPlatform& os, std::vector<std::unique_ptr<sim::PinpadDevice>>& devices) {
  OnePinpad(os, devices);
}
void SilentFrom140(platform::SimPlatform& os, std::vector<std::unique_ptr<sim::PinpadDevice>>& devices) {
  OnePinpad(os, devices, 140);
}
// Three healthy pinpads and a port where nothing answers, with a name longer than a row.
void BenchOfFour(platform::SimPlatform& os, std::vector<std::unique_ptr<sim::PinpadDevice>>& devices) {
  for (int i = 0; i < 3; ++i) OnePinpad(os, devices);
  os.AddPort("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3L2Q-if00-port0", nullptr);
}

// The bench's lines of a failing pinpad and its closing table, as the workers print them,
// at 80 and 60 columns: every row fits and every word is whole.
TEST(BenchAtWidth, AFailingPinpadsLinesAndTheTableFit) {
  app::RunResult corrected;
  corrected.port = "/dev/ttyUSB0";
  corrected.outcome = app::Outcome::kCorrected;
  corrected.reason = app::EndReason::kCorrected;
  corrected.identity = app::PinpadIdentity{"VERIFONE", "VX810;", "v4.30y", "block"};
  corrected.loadMs = 8125;
  app::RunResult refused = corrected;
  refused.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3L2Q-if00-port0";
  refused.outcome = app::Outcome::kLoadFailed;
  refused.reason = app::EndReason::kPinpadRefused;
  refused.loadMs = 116000;
  refused.recordNotWritten = true;
  const std::vector<std::string> lines{
      texts::kLeadSilentAtIdentify, std::string(texts::kUpdateFailedTitle) + ": " + texts::kUpdateFailedText,
      std::string(texts::kFinishingLinePrefix) + "15" + texts::kFinishingLineSuffix, texts::kMayUnplugLine,
      std::string(texts::kRunLogNamed) +
          "/home/operador/.local/state/pinpadfix/runs/pinpadfix-20270104-052552-833.txt"};
  std::set<std::string> words;
  for (const std::string& line : lines)
    for (const std::string& word : WordsOf(line)) words.insert(word);
  const std::string table = app::ResultTable({corrected, refused});
  for (const std::string& word : WordsOf(table)) words.insert(word);
  words.insert("[" + corrected.port + "]");
  for (const std::size_t width : {std::size_t{80}, std::size_t{60}}) {
    std::ostringstream bytes;
    {
      app::BenchOutput output(bytes, bytes, true, nullptr, [width] { return width; });
      output.Progress(corrected.port, 137000, 365537, 3000);
      for (const std::string& line : lines) output.Line(corrected.port, line, true);
      output.EndProgress(corrected.port);
      output.Plain(app::ResultTable({corrected, refused}, output.TableColumns()));
    }
    testing_screen::Screen screen(width);
    screen.Feed(bytes.str());
    EXPECT_FALSE(screen.Wrapped());
    ExpectWholeWords(screen.Rows(), width, words);
    // The table stands as it was laid out for the width, its columns aligned.
    const std::vector<std::string> rows = screen.Rows();
    std::istringstream tableRows(app::ResultTable({corrected, refused}, width - 1));
    for (std::string row; std::getline(tableRows, row);) {
      // (a port longer than the terminal is broken after a '/', as any long word)
      if (testing_screen::Columns(row) > width - 1) continue;
      EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    }
  }
  // The table alone fits 79 columns.
  std::istringstream rows(table);
  for (std::string row; std::getline(rows, row);) EXPECT_LE(testing_screen::Columns(row), 79u) << row;
}

const std::vector<std::string> kNoLog{"--no-run-log"};
// "RECORD" stands for a record file of the test's own.
const std::vector<std::string> kBench{"--all", "--no-run-log", "--record", "RECORD"};

INSTANTIATE_TEST_SUITE_P(Cases, OwnLinesAtWidth,
                         ::testing::Values(WidthCase{"single_run_80", 80, Healthy, kNoLog, 0},
                                           WidthCase{"single_run_60", 60, Healthy, kNoLog, 0},
                                           WidthCase{"failing_run_80", 80, SilentFrom140, kNoLog, 4},
                                           WidthCase{"failing_run_60", 60, SilentFrom140, kNoLog, 4},
                                           // Only healthy pinpads in the virtual-time bench: a worker's long
                                           // silence moves the one shared clock under the others' waits.
                                           WidthCase{"bench_80", 80, BenchOfFour, kBench, 0},
                                           WidthCase{"bench_60", 60, BenchOfFour, kBench, 0}),
                         [](const ::testing::TestParamInfo<WidthCase>& param) {
                           return std::string(param.param.what);
                         });

}  // namespace
