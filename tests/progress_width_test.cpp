// The load's progress within the terminal's width: the bar's line shortened with its port
// kept, the bench's bars redrawn in place on a terminal of 80 columns, the single run's bar
// telling the pinpad's silence, and where the width comes from.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/bench/bench.h"
#include "app/cli/terminal/line_sink.h"
#include "app/cli/terminal/progress_text.h"
#include "tests/case_name.h"
#include "tests/terminal_screen.h"

namespace {

using app::BarState;
using app::LoadSilence;

struct LineCase {
  std::string what;
  std::string lead;
  BarState bar;
  std::size_t columns;
  std::string expected;
};

class BarLineWidth : public ::testing::TestWithParam<LineCase> {};

TEST_P(BarLineWidth, FitsTheColumnsLessOneAndKeepsThePort) {
  const LineCase& c = GetParam();
  const std::string line = app::BarLine(c.lead, c.bar, c.columns);
  EXPECT_EQ(line, c.expected);
  EXPECT_LE(app::ScreenColumns(line), c.columns - 1);
}

const BarState kMidway{153520, 365537, 3400, {}, {}};
const BarState kSilent{140000, 365537, 3400, LoadSilence{4000, true}, {}};

INSTANTIATE_TEST_SUITE_P(
    Cases, BarLineWidth,
    ::testing::Values(
        LineCase{"wide terminal the whole line", "[COM3] ", kMidway, 120,
                 "[COM3] [########............] 41% 153.520 de 365.537 bytes, 45,2 kB/s, faltam 0:05"},
        LineCase{"80 columns the bytes go first and the bar stays", "[/dev/ttyUSB0] ", kMidway, 80,
                 "[/dev/ttyUSB0] [########............] 41%, 45,2 kB/s, faltam 0:05"},
        LineCase{"80 columns a silence in place of the time left", "[/dev/ttyUSB0] ", kSilent, 80,
                 "[/dev/ttyUSB0] 38%, sem resposta do pinpad há 4 s; tentando de novo"},
        LineCase{
            "120 columns a silence with its bar", "[COM3] ", kSilent, 120,
            "[COM3] [#######.............] 38% 140.000 de 365.537 bytes, sem resposta do pinpad há 4 s; tentando de "
            "novo"},
        LineCase{"narrow the percent and the time left", "[/dev/ttyUSB0] ", kMidway, 40,
                 "[/dev/ttyUSB0] 41%, faltam 0:05"},
        LineCase{"narrower the text is cut", "[/dev/ttyUSB0] ", kSilent, 40, "[/dev/ttyUSB0] 38%, sem resposta do pi…"},
        LineCase{"a port wider than the line keeps its end", "[/dev/serial/by-id/usb-FTDI_FT232R_A12345-if00] ",
                 kMidway, 30, "…sb-FTDI_FT232R_A12345-if00] "},
        LineCase{"the handshake's silence before any byte", "[COM3] ", BarState{0, 0, 0, LoadSilence{2000, true}, {}},
                 80, "[COM3] [....................] sem resposta do pinpad há 2 s; tentando de novo"}),
    testing_names::ByWhat());

// Three pinpads loading at once on 80 columns, redrawn a few hundred times among log lines and
// a silence: every row fits, nothing wraps, and the screen holds each bar once, below the log.
// (A bar wider than the screen took two rows, and each redraw went up one row per bar, leaving
// a stale row behind every time.)
TEST(BenchBarsAt80Columns, AreRedrawnInPlace) {
  std::ostringstream bytes;
  const std::vector<std::string> ports{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/pts/12"};
  {
    app::BenchOutput output(bytes, bytes, true, nullptr, [] { return std::size_t{80}; });
    for (int step = 0; step <= 120; ++step) {
      for (std::size_t p = 0; p < ports.size(); ++p)
        output.Progress(ports[p], step * 3000 + static_cast<int>(p) * 100, 365537,
                        static_cast<std::uint32_t>(step * 70 + 500));
      if (step % 40 == 0) output.Line(ports[1], "linha do registro " + std::to_string(step), false);
    }
    output.Silence(ports[2], LoadSilence{4000, true});

    testing_screen::Screen screen(80);
    screen.Feed(bytes.str());
    EXPECT_FALSE(screen.Wrapped());
    const std::vector<std::string> rows = screen.Rows();
    ASSERT_EQ(rows.size(), 4u + ports.size()) << ::testing::PrintToString(rows);
    for (const std::string& row : rows) EXPECT_LE(app::ScreenColumns(row), 79u) << row;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(rows[static_cast<std::size_t>(i)], "[/dev/ttyUSB1] linha do registro " + std::to_string(i * 40));
    // The bar stays before 100 %, the bytes go first; and never "faltam 0:00" before the end.
    EXPECT_EQ(rows[4], "[/dev/ttyUSB0] [###################.] 98%, 40,4 kB/s, faltam 0:01");
    EXPECT_EQ(rows[5], "[/dev/ttyUSB1] [###################.] 98%, 40,5 kB/s, faltam 0:01");
    EXPECT_EQ(rows[6], "[/dev/pts/12] [#########.] 98%, sem resposta do pinpad há 4 s; tentando de novo");
  }
}

// The single run's bar on a terminal of 80 columns: redrawn in place, the silence in place of
// the rate and the time left, and the time left back with the next block.
TEST(SingleBarAt80Columns, TellsTheSilenceAndComesBack) {
  std::ostringstream err;
  std::ostringstream out;
  app::StreamSink sink(out, err, true, true, true, [] { return std::size_t{80}; });
  sink.Progress(140000, 365537, 3000);
  sink.Silence(LoadSilence{2000, true});
  sink.Silence(LoadSilence{4000, true});
  testing_screen::Screen screen(80);
  screen.Feed(err.str());
  EXPECT_EQ(screen.Rows(),
            std::vector<std::string>{"[#######.............] 38%, sem resposta do pinpad há 4 s; tentando de novo"});
  sink.Silence(LoadSilence{0, false});
  sink.Progress(141000, 365537, 9000);
  testing_screen::Screen after(80);
  after.Feed(err.str());
  ASSERT_EQ(after.Rows().size(), 1u);
  EXPECT_EQ(after.Rows()[0], "[#######.............] 38% 141.000 de 365.537 bytes, 15,7 kB/s, faltam 0:14");
  EXPECT_FALSE(after.Wrapped());
}

struct ColumnsCase {
  std::string what;
  std::optional<std::size_t> system;
  const char* variable;
  std::size_t expected;
};

class TerminalWidth : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(TerminalWidth, IsTheSystemsThenColumnsThen80) {
  const ColumnsCase& c = GetParam();
  EXPECT_EQ(app::TerminalColumns(c.system, c.variable), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalWidth,
                         ::testing::Values(ColumnsCase{"the system first", 132, "100", 132},
                                           ColumnsCase{"COLUMNS when the system tells none", std::nullopt, "100", 100},
                                           ColumnsCase{"COLUMNS when the system says 0", 0, "100", 100},
                                           ColumnsCase{"80 without either", std::nullopt, nullptr, 80},
                                           ColumnsCase{"80 for a COLUMNS of 0", std::nullopt, "0", 80},
                                           ColumnsCase{"80 for a COLUMNS that is no number", std::nullopt, "90x", 80},
                                           ColumnsCase{"80 for an empty COLUMNS", std::nullopt, "", 80}),
                         testing_names::ByWhat());

}  // namespace
