// pinpadfix-cli's --help is Portuguese throughout, CLI11's own words included; and the
// checker that says so finds what it must.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "resources/help_format.h"
#include "tests/help_language.h"

namespace {

using Words = std::vector<std::string>;

// Checks the word finder on made-up texts, then uses it on the real --help, where an empty list
// means no English was found. The first text must give each word once, in order and without its
// punctuation: "[OPTIONS]" gives OPTIONS, while "--port" is skipped for its hyphens. The second
// holds only things to pass over, such as "ack,em,41" with its inner commas.
TEST(HelpLanguage, TheCheckerFindsEnglishAndLetsOptionsAndValuesBe) {
  EXPECT_EQ(testing_help::EnglishWords("Usage: pinpad-sim [OPTIONS]\n  --port TEXT Excludes: --all\n"
                                       "  --x INT REQUIRED Needs: --y\n  --z FILE send it to the host, default 0"),
            (Words{"Usage", "OPTIONS", "TEXT", "Excludes", "INT", "REQUIRED", "Needs", "FILE", "send", "it", "to",
                   "the", "default"}));
  EXPECT_EQ(testing_help::EnglishWords("--reboot-after-load MS  resposta ao CAN: at-once (padrão), delay:MS, "
                                       "noise:N; none; $XDG_STATE_HOME/pinpadfix/corrections.jsonl; ack,em,41"),
            Words{});
}

// The help is produced for two package summaries that differ in their string and their flag, so
// wording that depends on either is checked in both forms. A failure prints the whole help.
TEST(HelpLanguage, PinpadfixCliHelpIsPortugueseThroughout) {
  const app::PackageSummary standIn{365537, std::string(64, '0'), true};
  const app::PackageSummary real{365537, std::string(64, '1'), false};
  for (const app::PackageSummary* embedded : {&standIn, &real}) {
    app::CliOptions options;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(app::ParseCliOptions({"--help"}, options, out, err, embedded), 0);
    const std::string help = out.str();
    EXPECT_EQ(testing_help::EnglishWords(help), Words{}) << help;
    // The relations CLI11 would have named in English are said in Portuguese.
    EXPECT_NE(help.find("(não se combina com --all, --watch)"), std::string::npos) << help;
    EXPECT_NE(help.find("(só com --report)"), std::string::npos) << help;
    EXPECT_NE(help.find("Uso: pinpadfix-cli [OPÇÕES]"), std::string::npos) << help;
  }
}

// On a terminal of 80 columns no line of --help wraps, with or without the stand-in's warning.
TEST(HelpWidth, PinpadfixCliHelpFits80Columns) {
  const app::PackageSummary standIn{365537, std::string(64, '0'), true};
  const app::PackageSummary real{365537, std::string(64, '1'), false};
  for (const app::PackageSummary* embedded : {&standIn, &real}) {
    app::CliOptions options;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(app::ParseCliOptions({"--help"}, options, out, err, embedded), 0);
    std::istringstream help(out.str());
    for (std::string line; std::getline(help, line);) EXPECT_LE(help_format::TextColumns(line), 79u) << line;
  }
}

}  // namespace
