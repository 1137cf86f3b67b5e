// --report over what a log collector kept: our entries picked out of rsyslog's files (each
// template a chain may use) and journalctl -o json, other programs' lines skipped and
// counted, and the same tables as from the record lines the entries carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/report/collected_line.h"
#include "app/cli/report/report.h"
#include "tests/case_name.h"
#include "tests/scratch.h"

namespace {

namespace fs = std::filesystem;
using Kind = app::CollectedLine::Kind;

struct SyslogCase {
  const char* what;
  const char* line;
  Kind kind;
  const char* payload;  // for kOurs
};

const SyslogCase kSyslogCases[] = {
    {"traditional", "Jan  4 05:13:22 loja1 pinpadfix[812]: @cee:{\"a\":1}", Kind::kOurs, "{\"a\":1}"},
    {"file_format", "2027-01-04T05:13:22.123456+00:00 loja1 pinpadfix[812]: @cee:{\"a\":1}", Kind::kOurs, "{\"a\":1}"},
    {"rfc3164_priority", "<14>Jan 14 05:13:22 loja1 pinpadfix[812]: @cee: {\"a\":1}", Kind::kOurs, "{\"a\":1}"},
    {"datagram_without_host", "<11>Jan  4 05:13:22 pinpadfix[812]: @cee:{\"a\":1}", Kind::kOurs, "{\"a\":1}"},
    {"without_pid", "Jan  4 05:13:22 loja1 pinpadfix: @cee:{\"a\":1}", Kind::kOurs, "{\"a\":1}"},
    {"rfc5424", "<14>1 2027-01-04T05:13:22.1+00:00 loja1 pinpadfix 812 - - @cee:{\"a\":1}", Kind::kOurs, "{\"a\":1}"},
    {"rfc5424_structured_data_and_bom",
     "<14>1 2027-01-04T05:13:22Z loja1 pinpadfix 812 - [x@1 v=\"a\\] \\\"b\"][y@1] \xEF\xBB\xBF@cee:{\"a\":1}",
     Kind::kOurs, "{\"a\":1}"},
    {"crlf", "Jan  4 05:13:22 loja1 pinpadfix[812]: @cee:{\"a\":1}\r", Kind::kOurs, "{\"a\":1}"},
    {"another_program", "Jan  4 05:13:22 loja1 sshd[90]: Accepted publickey for root", Kind::kOther, ""},
    {"ours_in_another_programs_message", "Jan  4 05:13:22 loja1 evil[9]: pinpadfix[1]: @cee:{\"a\":1}", Kind::kOther,
     ""},
    {"identifier_longer", "Jan  4 05:13:22 loja1 pinpadfixx[1]: @cee:{\"a\":1}", Kind::kOther, ""},
    {"pid_not_a_number", "Jan  4 05:13:22 loja1 pinpadfix[1a]: @cee:{\"a\":1}", Kind::kOther, ""},
    {"ours_without_cee", "Jan  4 05:13:22 loja1 pinpadfix[1]: corrigido | porta COM3", Kind::kOther, ""},
    {"rfc5424_another_app", "<14>1 2027-01-04T05:13:22Z loja1 cron 812 - - @cee:{\"a\":1}", Kind::kOther, ""},
    {"rfc5424_structured_data_unended", "<14>1 2027-01-04T05:13:22Z loja1 pinpadfix 812 - [x@1 v=\"]\" @cee:{}",
     Kind::kOther, ""},
    {"priority_without_time", "<14>hello", Kind::kOther, ""},
    {"record_line", "{\"resultado\":\"corrigido\"}", Kind::kNotCollected, ""},
    {"text", "not a log line", Kind::kNotCollected, ""},
};

class SyslogLines : public ::testing::TestWithParam<SyslogCase> {};

TEST_P(SyslogLines, PicksOutOurEntries) {
  const SyslogCase& c = GetParam();
  const app::CollectedLine read = app::ReadSyslogLine(c.line);
  EXPECT_EQ(read.kind, c.kind);
  if (c.kind == Kind::kOurs) {
    EXPECT_EQ(read.payload, c.payload);
  }
}

INSTANTIATE_TEST_SUITE_P(Templates, SyslogLines, ::testing::ValuesIn(kSyslogCases), testing_names::ByWhat());

TEST(JournalEntries, MessageAsTextAsBytesOrLeftOut) {
  const auto read = [](const char* json) { return app::ReadJournalEntry(nlohmann::json::parse(json)); };
  app::CollectedLine text = read(R"({"SYSLOG_IDENTIFIER":"pinpadfix","MESSAGE":"@cee:{\"a\":1}"})");
  EXPECT_EQ(text.kind, Kind::kOurs);
  EXPECT_EQ(text.payload, "{\"a\":1}");
  // "@cee:{}" and a byte that is no UTF-8, as journalctl writes such a message.
  app::CollectedLine bytes = read(R"({"SYSLOG_IDENTIFIER":"pinpadfix","MESSAGE":[64,99,101,101,58,123,255,125]})");
  EXPECT_EQ(bytes.kind, Kind::kOurs);
  EXPECT_EQ(bytes.payload, "{\xFF}");
  EXPECT_EQ(read(R"({"SYSLOG_IDENTIFIER":"pinpadfix","MESSAGE":null})").kind, Kind::kOurUnreadable);
  EXPECT_EQ(read(R"({"SYSLOG_IDENTIFIER":"pinpadfix","MESSAGE":[64,999]})").kind, Kind::kOurUnreadable);
  EXPECT_EQ(read(R"({"SYSLOG_IDENTIFIER":"cron","MESSAGE":"@cee:{}"})").kind, Kind::kOther);
  EXPECT_EQ(read(R"({"MESSAGE":"@cee:{}"})").kind, Kind::kOther);
  EXPECT_FALSE(app::IsJournalEntry(nlohmann::json::parse(R"({"resultado":"corrigido"})")));
}

// Three runs' record lines, as a record file holds them.
const std::vector<std::string> kRecords = {
    R"({"inicio":"2027-01-02T10:00:00-03:00","porta":"/dev/ttyUSB0","modelo":"VX810;","versao":"v4.30y","resultado":"corrigido","motivo":"corrigido","maquina":"LOJA1"})",
    R"({"inicio":"2027-01-03T10:00:00-03:00","porta":"/dev/ttyUSB0","modelo":"VX810;","versao":"v4.30y","resultado":"falha na carga","motivo":"falha na carga","falha":"A carga parou\nno bloco 3","maquina":"\"><img src=x>"})",
    R"({"inicio":"2027-01-03T11:00:00-03:00","porta":"","modelo":"","versao":"","resultado":"sem resposta","motivo":"sem resposta","maquina":"LOJA2"})",
};

// A record line as our entry carries it: the sentence first, then the record's members.
std::string Entry(const std::string& record) { return "{\"msg\":\"Pinpad Corrigido\"," + record.substr(1); }

class CollectedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "records");
    fs::create_directories(root_ / "collected");
    std::ofstream records(root_ / "records" / "all.jsonl", std::ios::binary);
    for (const std::string& record : kRecords) records << record << "\n";
  }

  static std::string Text(const fs::path& path, std::size_t* other = nullptr) {
    app::ReportData input;
    std::string error;
    EXPECT_TRUE(app::ReadRecordFiles({path.string()}, input, error)) << error;
    if (other != nullptr) *other = input.otherLines;
    // The whole text report but its line of what was read (the files differ).
    std::ostringstream out;
    app::WriteReportText(input, out, 1000);
    std::istringstream lines(out.str());
    std::string text;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Arquivos lidos", 0) != 0) text += line + "\n";
    return text;
  }
  testing_scratch::Scratch scratch_{"pinpadfix_collected_"};
  const fs::path root_ = scratch_.Dir();
};

TEST_F(CollectedFolder, SameTablesAsTheRecordLinesOtherLinesCounted) {
  // rsyslog's traditional file on one server, RFC 5424 on another, journalctl's JSON on a
  // third, each with other programs' lines among ours.
  std::ofstream(root_ / "collected" / "syslog", std::ios::binary)
      << "Jan  2 10:00:01 loja1 systemd[1]: Started cron.service.\n"
      << "Jan  2 10:00:02 loja1 pinpadfix[70]: @cee:" << Entry(kRecords[0]) << "\n";
  std::ofstream(root_ / "collected" / "remote.log", std::ios::binary)
      << "<11>1 2027-01-03T13:00:02.5+00:00 loja9 pinpadfix 71 - - @cee:" << Entry(kRecords[1]) << "\n"
      << "<14>1 2027-01-03T13:00:03+00:00 loja9 CRON 72 - - (root) CMD (true)\n";
  nlohmann::json journal{{"SYSLOG_IDENTIFIER", "pinpadfix"}, {"MESSAGE", "@cee:" + Entry(kRecords[2])}};
  std::ofstream(root_ / "collected" / "journal.json", std::ios::binary)
      << journal.dump() << "\n"
      << R"({"SYSLOG_IDENTIFIER":"kernel","MESSAGE":"usb 1-1: new device"})"
      << "\n";
  std::size_t other = 0;
  EXPECT_EQ(Text(root_ / "collected", &other), Text(root_ / "records"));
  EXPECT_EQ(other, 3u);
}

TEST_F(CollectedFolder, OurBrokenEntriesAreMalformedNotOtherLines) {
  std::ofstream(root_ / "collected" / "pinpadfix.log", std::ios::binary)
      // Cut by a collector's message size.
      << "Jan  2 10:00:02 loja1 pinpadfix[70]: @cee:" << Entry(kRecords[0]).substr(0, 60) << "\n"
      << "Jan  2 10:00:02 loja1 pinpadfix[70]: @cee:[1,2]\n"
      << "Jan  2 10:00:02 loja1 pinpadfix[70]: @cee:" << std::string(100000, '[') << "\n"
      << R"({"SYSLOG_IDENTIFIER":"pinpadfix","MESSAGE":null})"
      << "\n"
      << "Jan  2 10:00:02 loja1 pinpadfix[70]: @cee:{\"msg\":\"x\",\"resultado\":7}\n";
  app::ReportData input;
  std::string error;
  ASSERT_TRUE(app::ReadRecordFiles({(root_ / "collected").string()}, input, error)) << error;
  EXPECT_EQ(input.records, 0u);
  EXPECT_EQ(input.otherLines, 0u);
  ASSERT_EQ(input.malformedCount, 5u);
  EXPECT_EQ(input.malformed[0].reason, "não é JSON");
  EXPECT_EQ(input.malformed[1].reason, "não é um objeto JSON");
  EXPECT_EQ(input.malformed[2].reason, "aninhada além de 4 níveis");
  EXPECT_NE(input.malformed[3].reason.find("--all"), std::string::npos) << input.malformed[3].reason;
  for (const app::MalformedLine& line : input.malformed)
    EXPECT_EQ(line.reason.find('['), std::string::npos) << "never the line itself: " << line.reason;
}

TEST_F(CollectedFolder, CsvRowsOfEntriesAreTheRecordsRows) {
  std::ofstream(root_ / "collected" / "syslog", std::ios::binary)
      << "Jan  2 10:00:02 loja1 pinpadfix[70]: @cee:" << Entry(kRecords[1]) << "\n";
  std::ofstream(root_ / "records" / "all.jsonl", std::ios::binary) << kRecords[1] << "\n";
  const auto csv = [](const fs::path& path) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::RunReport({path.string()}, true, out, err), 0) << err.str();
    return out.str();
  };
  EXPECT_EQ(csv(root_ / "collected"), csv(root_ / "records"));
  EXPECT_EQ(csv(root_ / "collected").find("Pinpad Corrigido"), std::string::npos) << "the sentence is no field";
}

}  // namespace
