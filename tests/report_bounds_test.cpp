// pinpadfix-cli --report over what a shared folder may hold besides record files: FIFOs,
// devices, sockets, links, lines of any length, files that fail to read, the same file
// under several names, and lines made to multiply the report's keys. Real files in a
// temporary folder; POSIX only (FIFOs, sockets, /proc).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/report/report.h"
#include "app/cli/terminal/exit_codes.h"

namespace {

namespace fs = std::filesystem;

std::string Record(const std::string& machine, const std::string& outcome) {
  return "{\"inicio\":\"2026-12-15T10:00:00-03:00\",\"porta\":\"COM3\",\"modelo\":\"VX810;\",\"resultado\":\"" +
         outcome + "\",\"maquina\":\"" + machine + "\"}\n";
}

class ReportBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           (std::string("pinpadfix-report-bounds-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "share");
    Write(root / "share" / "PDV01.jsonl", Record("PDV01", "corrigido") + Record("PDV01", "falha na carga"));
  }
  void TearDown() override { fs::remove_all(root); }

  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  struct Run {
    int code;
    std::string out;
    std::string err;
  };
  static Run Report(const std::vector<std::string>& paths, bool csv = false) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app::RunReport(paths, csv, out, err);
    return {code, out.str(), err.str()};
  }
  static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

  fs::path root;
};

// Named by itself, what is no regular file and no folder is refused before anything is
// read: a FIFO would hang the report, a device feed it without end.
TEST_F(ReportBounds, AFifoADeviceOrASocketNamedIsRefused) {
  const fs::path fifo = root / "fila.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socketPath = root / "s.jsonl";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), socketPath.string()}) {
    for (const bool csv : {false, true}) {
      const Run run = Report({(root / "share").string(), path}, csv);
      EXPECT_EQ(run.code, app::kExitUsage) << path;
      EXPECT_EQ(run.out, "") << path;
      EXPECT_EQ(run.err, "pinpadfix-cli: --report: " + path +
                             ": não é um arquivo comum nem uma pasta (é um FIFO, um dispositivo ou um socket)\n");
    }
  }
  ::close(sock);
}

// Inside a folder the same are passed over with a line, and the rest is reported.
TEST_F(ReportBounds, InAFolderTheyAreSkippedWithALine) {
  const fs::path fifo = root / "share" / "fila.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "share" / "zero.jsonl");
  for (const bool csv : {false, true}) {
    const Run run = Report({(root / "share").string()}, csv);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "pinpadfix-cli: --report: " + fifo.string() + ": ignorado (não é um arquivo comum)\n" +
                           "pinpadfix-cli: --report: " + (root / "share" / "zero.jsonl").string() +
                           ": ignorado (não é um arquivo comum)\n");
    if (!csv) {
      EXPECT_EQ(FirstLine(run.out), "2 correções de 1 máquina em 1 arquivo, de 2026-12-15T10:00:00-03:00 a "
                                    "2026-12-15T10:00:00-03:00; 0 linhas malformadas");
    }
  }
}

// A line longer than any record is one malformed line, however long, and the records
// around it count; so does a last line with no end.
TEST_F(ReportBounds, ALineOverOneMebibyteIsMalformed) {
  const std::string longest(app::kMaxRecordLineBytes - 2, 'x');
  Write(root / "share" / "PDV02.jsonl",
        Record("PDV02", "corrigido") + std::string(3 * app::kMaxRecordLineBytes + 7, 'z') + "\n" +
            Record("PDV02", "corrigido") + "\"" + longest + "\"\n" + Record("PDV02", "já corrigido") +
            std::string(app::kMaxRecordLineBytes + 1, 'q'));
  app::ReportData input;
  std::string error;
  ASSERT_TRUE(app::ReadRecordFiles({(root / "share" / "PDV02.jsonl").string()}, input, error)) << error;
  EXPECT_EQ(input.records, 3u);
  ASSERT_EQ(input.malformed.size(), 3u);
  EXPECT_EQ(input.malformed[0].line, 2u);
  EXPECT_EQ(input.malformed[0].reason, "linha com mais de 1 MiB");
  // At the limit, a line is still read (and here is no record).
  EXPECT_EQ(input.malformed[1].line, 4u);
  EXPECT_EQ(input.malformed[1].reason, "não é um objeto JSON");
  EXPECT_EQ(input.malformed[2].line, 6u);
  EXPECT_EQ(input.malformed[2].reason, "linha com mais de 1 MiB");
}

// A file that opens but fails to read is said on standard error and in the report, the
// rest is reported, and the exit code says the report is not whole. (/proc/self/mem is a
// regular file whose first byte, at address 0, can never be read.)
TEST_F(ReportBounds, AReadErrorIsReportedAndTheExitIsNotZero) {
  for (const bool csv : {false, true}) {
    const Run run = Report({(root / "share").string(), "/proc/self/mem"}, csv);
    EXPECT_EQ(run.code, app::kExitReadFailed);
    EXPECT_EQ(run.err.substr(run.err.rfind("pinpadfix-cli")),
              "pinpadfix-cli: --report: /proc/self/mem: erro de leitura: Input/output error\n");
    if (!csv) {
      EXPECT_EQ(FirstLine(run.out), "2 correções de 1 máquina em 2 arquivos, de 2026-12-15T10:00:00-03:00 a "
                                    "2026-12-15T10:00:00-03:00; 1 linha malformada");
      EXPECT_NE(run.out.find("/proc/self/mem         erro de leitura: Input/output error"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << "the header and both records";
    }
  }
}

// The same file named again, inside a folder also named, or through a link: read once.
TEST_F(ReportBounds, AFileNamedTwiceIsReadOnce) {
  const fs::path file = root / "share" / "PDV01.jsonl";
  fs::create_symlink(file, root / "share" / "link.jsonl");
  fs::create_hard_link(file, root / "outra.jsonl");
  app::ReportData input;
  std::string error;
  ASSERT_TRUE(app::ReadRecordFiles(
      {file.string(), (root / "share").string(), file.string(), (root / "outra.jsonl").string()}, input, error))
      << error;
  EXPECT_EQ(input.files, 1u);
  EXPECT_EQ(input.records, 2u);
}

// Every line with a result and a machine of its own: the tables grow with the keys, one row
// each, never with their product (the outcomes beyond the known ones share one column).
TEST_F(ReportBounds, DistinctKeysMakeRowsNotColumns) {
  std::string lines;
  constexpr int kLines = 3000;
  for (int i = 0; i < kLines; ++i) lines += Record("PC" + std::to_string(i), "resultado " + std::to_string(i));
  Write(root / "share" / "PDV03.jsonl", lines);
  app::ReportData input;
  std::string error;
  ASSERT_TRUE(app::ReadRecordFiles({(root / "share").string()}, input, error)) << error;
  const std::vector<app::ReportTable> tables = app::ReportTables(input);
  ASSERT_EQ(tables.size(), 7u);
  EXPECT_EQ(tables[0].rows.size(), 4u + kLines + 1u) << "by result: known, others, total";
  const std::vector<std::string> header{"máquina",      "corrigido", "já corrigido", "falha na carga",
                                        "interrompido", "outros",    "total"};
  EXPECT_EQ(tables[2].header, header);
  ASSERT_EQ(tables[2].rows.size(), 1u + kLines);
  EXPECT_EQ(tables[2].rows[0], (std::vector<std::string>{"PC0", "0", "0", "0", "0", "1", "1"}));
  const auto pdv01 = std::find_if(tables[2].rows.begin(), tables[2].rows.end(),
                                  [](const std::vector<std::string>& row) { return row[0] == "PDV01"; });
  ASSERT_NE(pdv01, tables[2].rows.end());
  EXPECT_EQ(*pdv01, (std::vector<std::string>{"PDV01", "1", "0", "1", "0", "0", "2"}));
  // Each is a failure: the text lists the first ones and counts the rest.
  EXPECT_EQ(tables[3].rows.size(), app::kReportListedRows);
  EXPECT_EQ(tables[3].unlisted, kLines + 1 - app::kReportListedRows);
  std::ostringstream text;
  app::WriteReportText(input, text);
  EXPECT_NE(text.str().find("\n  ... e mais " + std::to_string(kLines + 1 - app::kReportListedRows) + "\n"),
            std::string::npos);
}

// What the lists hold of a row is bounded too: a long text is cut at a character, never
// inside one, and ends in "...".
TEST_F(ReportBounds, AListedTextIsCutWhereACharacterBegins) {
  const std::string failure = "xx" + [] {
    std::string accents;
    for (int i = 0; i < 1000; ++i) accents += "ção";
    return accents;
  }();
  Write(root / "share" / "PDV02.jsonl", "{\"resultado\":\"falha na carga\",\"falha\":\"" + failure + "\"}\n");
  app::ReportData input;
  std::string error;
  ASSERT_TRUE(app::ReadRecordFiles({(root / "share" / "PDV02.jsonl").string()}, input, error)) << error;
  ASSERT_EQ(input.failures.size(), 1u);
  const std::string& held = input.failures[0].failure;
  // "xx", then "ção" (5 bytes) 99 times and "ç": 499 bytes; the 500th is the first of 'ã'.
  EXPECT_EQ(held, failure.substr(0, 2 + 99 * 5 + 2) + "...");
  EXPECT_LE(held.size(), app::kReportListedTextBytes + 3);
}

}  // namespace
