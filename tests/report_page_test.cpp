// --report --html: the page's escaping in each context, its policy naming the hashes of the
// very scripts it holds, and the charts' numbers from the same records as the tables. (That a
// browser draws it and runs nothing else is tests/report_page_browser.sh.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/report/report_page.h"
#include "tests/scratch.h"

namespace {

namespace fs = std::filesystem;

// HtmlEscaped rewrites & even where it already begins an entity, so "&amp;" becomes "&amp;amp;"
// and the reader sees the text exactly as recorded.
TEST(ReportPageEscaping, EachContext) {
  EXPECT_EQ(app::HtmlEscaped("<a href=\"javascript:x\" onclick='y'>&amp;</a>"),
            "&lt;a href=&quot;javascript:x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  const std::string data = app::ScriptData({{"k", "</script><!-- <script>&"}});
  EXPECT_EQ(data, R"({"k":"\u003c/script\u003e\u003c!-- \u003cscript\u003e\u0026"})");
  EXPECT_EQ(nlohmann::json::parse(data)["k"], "</script><!-- <script>&") << "the same text once parsed";
  // The policy's form of SHA-256(""), the digest every browser computes for an empty script.
  EXPECT_EQ(app::CspHash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The digest goes into the policy as Base64 inside single quotes; hex, or a missing quote, would
  // match no script.
  EXPECT_EQ(app::CspHash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

class ReportPageFile : public ::testing::Test {
 protected:
  // The page made from these record lines, and the exit code.
  std::string Page(const std::vector<std::string>& lines, int* code = nullptr) {
    {
      // The enclosing block closes this stream, so the lines are on disk before RunReportPage
      // opens the file.
      std::ofstream records(root_ / "PDV.jsonl", std::ios::binary);
      for (const std::string& line : lines) records << line << "\n";
    }
    std::ostringstream out;
    std::ostringstream err;
    const int exit = app::RunReportPage({(root_ / "PDV.jsonl").string()}, (root_ / "page.html").string(), out, err);
    if (code != nullptr) *code = exit;
    // EXPECT, since ASSERT returns without a value and cannot stand in a function returning a
    // string: after a failure the caller still gets whatever the page file holds.
    EXPECT_EQ(exit, 0) << err.str();
    std::ifstream in(root_ / "page.html", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Must stay declared before root_, which is initialised from it.
  testing_scratch::Scratch scratch_{"pinpadfix_page_"};
  const fs::path root_ = scratch_.Dir();
};

// The text holds )" after alert(3), which would end a plain raw string, hence the named delimiter.
const char kHostile[] =
    R"hostile(</script><script>alert(1)</script>"><img src=x onerror=alert(2)><a href="javascript:alert(3)">x</a>)hostile";

std::string RecordWith(const std::string& field, const std::string& value, const std::string& outcome) {
  nlohmann::json record{{"inicio", "2027-01-03T10:00:00-03:00"},
                        {"porta", "COM3"},
                        {"modelo", "VX810;"},
                        {"versao", "v4.30y"},
                        {"resultado", outcome},
                        {"motivo", "falha na carga"},
                        {"maquina", "PDV"}};
  // Replaces a default or adds a field, such as "falha", that the defaults lack. It runs last, so
  // naming "resultado" here would override outcome.
  record[field] = value;
  return record.dump();
}

TEST_F(ReportPageFile, TextsFromRecordsNeverBecomeMarkupAndOnlyTheHashedScriptsAreAllowed) {
  const std::string page =
      Page({RecordWith("maquina", kHostile, "falha na carga"), RecordWith("falha", kHostile, "falha na carga"),
            RecordWith("versao", kHostile, "corrigido"), RecordWith("motivo", kHostile, "interrompido")});
  // Every script element: the two allowed ones, then the data block.
  std::vector<std::string> allowed;
  std::size_t blocks = 0;
  // "<script" does not match "</script>", so resuming from the closing tag finds the next opening
  // one.
  for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at)) {
    const std::size_t open = page.find('>', at);
    const std::size_t close = page.find("</script>", open);
    ASSERT_NE(close, std::string::npos);
    // 7 is the length of "<script": for a bare "<script>" open is at + 7, which leaves the
    // attributes empty.
    const std::string attributes = page.substr(at + 7, open - at - 7);
    const std::string body = page.substr(open + 1, close - open - 1);
    if (attributes.empty()) {
      // Browsers hash the exact text between the tags, so the body is taken untrimmed; one changed
      // blank would give another hash.
      allowed.push_back(app::CspHash(body));
    } else {
      // A JSON type makes this a data block that browsers do not execute, so it needs no hash in
      // the policy.
      EXPECT_EQ(attributes, " type=\"application/json\" id=\"dados-relatorio\"");
      EXPECT_EQ(body.find('<'), std::string::npos);
      ++blocks;
    }
    at = close;
  }
  // ASSERT, because both entries are indexed below.
  ASSERT_EQ(allowed.size(), 2u);
  EXPECT_EQ(blocks, 1u);
  std::smatch policy;
  ASSERT_TRUE(std::regex_search(page, policy, std::regex("Content-Security-Policy\" content=\"([^\"]*)\"")));
  // The hashes must come in page order, and the closing semicolon shows that no further source
  // follows them in script-src.
  EXPECT_NE(policy[1].str().find("default-src 'none'; script-src " + allowed[0] + " " + allowed[1] + ";"),
            std::string::npos)
      << policy[1];
  EXPECT_EQ(policy[1].str().find("unsafe"), std::string::npos);
  // Outside the scripts, no markup but the page's own: the hostile text only as entities.
  const std::string body = page.substr(page.find("<body>"));
  EXPECT_EQ(body.find("<img"), std::string::npos);
  EXPECT_EQ(body.find("<a "), std::string::npos);
  EXPECT_NE(body.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&quot;&gt;&lt;img"), std::string::npos);
  EXPECT_NE(page.find("Permission is hereby granted"), std::string::npos) << "Chart.js's licence in the page";
}

// Four records keep the default day: one corrected and three failed, "interrompido" among them.
// The last two keep the default machine PDV and are no failures, so PDV is missing from the
// machines chart.
TEST_F(ReportPageFile, ChartsCountTheSameRecordsAsTheTables) {
  const std::string page = Page({
      RecordWith("maquina", "PDV1", "corrigido"),
      RecordWith("maquina", "pdv1", "falha na carga"),  // the same machine
      RecordWith("maquina", "PDV2", "falha na carga"),
      RecordWith("maquina", "PDV2", "interrompido"),
      RecordWith("inicio", "2027-01-04T08:00:00-03:00", "já corrigido"),
      RecordWith("inicio", "garbage", "sem resposta"),
  });
  // 21 is the length of the searched text, so start is the first character of the JSON. The next
  // "</script>" is its end, as the data holds no raw "<".
  const std::size_t start = page.find("id=\"dados-relatorio\">") + 21;
  const nlohmann::json data = nlohmann::json::parse(page.substr(start, page.find("</script>", start) - start));
  EXPECT_EQ(data["days"]["labels"], nlohmann::json({"(sem data)", "2027-01-03", "2027-01-04"}));
  nlohmann::json bySeries;
  // Keyed by label, so the comparison does not depend on the order of the series.
  for (const auto& series : data["days"]["series"]) bySeries[series["label"].get<std::string>()] = series["data"];
  EXPECT_EQ(bySeries, nlohmann::json::parse(R"({"corrigido":[0,1,0],"já corrigido":[0,0,1],
      "falha":[0,3,0],"sem pinpad":[1,0,0]})"));
  // Failures per machine, the most first: two for PDV2, one for PDV1, whose "pdv1" record is
  // merged into it.
  EXPECT_EQ(data["machines"]["labels"], nlohmann::json({"PDV2", "PDV1"}));
  EXPECT_EQ(data["machines"]["series"][0]["data"], nlohmann::json({2, 1}));
  // All six records carry the same motivo, yet the chart counts 3: the failures alone.
  EXPECT_EQ(data["reasons"]["series"][0]["data"], nlohmann::json({3}));
  EXPECT_EQ(data["versions"]["labels"], nlohmann::json({"v4.30y"}));
}

TEST_F(ReportPageFile, ManyDistinctDaysAreBounded) {
  std::vector<std::string> lines;
  // Each i gives its own year, "3000-01-01" for 0, so there are 50 more days than the chart keeps.
  for (int i = 0; i < static_cast<int>(app::kReportMaxKeys) + 50; ++i)
    lines.push_back(RecordWith("inicio", std::to_string(3000 + i) + "-01-01T00:00:00Z", "corrigido"));
  const std::string page = Page(lines);
  const std::size_t start = page.find("id=\"dados-relatorio\">") + 21;
  const nlohmann::json data = nlohmann::json::parse(page.substr(start, page.find("</script>", start) - start));
  ASSERT_EQ(data["days"]["labels"].size(), app::kReportMaxKeys + 1);
  EXPECT_EQ(data["days"]["labels"][app::kReportMaxKeys], "(outras)");
  EXPECT_EQ(data["days"]["series"][0]["data"][app::kReportMaxKeys], 50) << "the rest under (outras)";
}

TEST_F(ReportPageFile, APageThatCannotBeMadeOrAReportRefusedIsAUsageError) {
  std::ostringstream out;
  std::ostringstream err;
  // The folder "missing" does not exist, so the page cannot be created there, while the report's
  // own path is valid.
  EXPECT_EQ(app::RunReportPage({root_.string()}, (root_ / "missing" / "page.html").string(), out, err), 64);
  EXPECT_NE(err.str().find("não foi possível criar a página"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "") << "nothing read";
  // A report refused (a path that names nothing) leaves no empty page.
  EXPECT_EQ(app::RunReportPage({(root_ / "missing").string()}, (root_ / "page.html").string(), out, err), 64);
  EXPECT_FALSE(fs::exists(root_ / "page.html"));
}

}  // namespace
