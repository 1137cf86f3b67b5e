// pinpadfix-cli --report over what a shared folder may hold besides record files: FIFOs,
// devices, sockets, links, lines of any length, files that fail to read, the same file
// under several names, and lines made to multiply the report's keys. Real files in a
// temporary folder; POSIX only (FIFOs, sockets, /proc).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/resource.h>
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
#include "tests/build_paths.h"
#include "tests/child_process.h"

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
      EXPECT_EQ(FirstLine(run.out), "Relatório: 2 execuções em 1 máquina, de 2026-12-15 a 2026-12-15");
      EXPECT_NE(run.out.find("\nArquivos lidos: 1; linhas malformadas: 0\n"), std::string::npos) << run.out;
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
      EXPECT_NE(run.out.find("\nArquivos lidos: 2; linhas malformadas: 1\n"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("\n  /proc/self/mem: erro de leitura: Input/output error\n"), std::string::npos)
          << run.out;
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

// Every line with a result and a machine of its own, more than the report keeps: each count
// holds kReportMaxKeys keys and counts the rest together, whole, and says so.
TEST_F(ReportBounds, DistinctKeysAreKeptUpToABound) {
  std::string lines;
  constexpr std::size_t kLines = app::kReportMaxKeys + 500;
  for (std::size_t i = 0; i < kLines; ++i) lines += Record("PC" + std::to_string(i), "resultado " + std::to_string(i));
  Write(root / "share" / "PDV03.jsonl", lines);
  app::ReportData data;
  std::string error;
  ASSERT_TRUE(app::ReadRecordFiles({(root / "share").string()}, data, error)) << error;
  EXPECT_EQ(data.records, kLines + 2);
  // PDV01's two records and one each: PDV01 is one more machine, its results two more.
  for (const auto& [counts, keys] : {std::pair{&data.machines, kLines + 1}, std::pair{&data.outcomes, kLines + 2}}) {
    EXPECT_EQ(counts->rows.size(), app::kReportMaxKeys);
    EXPECT_EQ(counts->beyondRecords, keys - app::kReportMaxKeys);
    EXPECT_EQ(counts->beyond.Runs(), counts->beyondRecords);
  }
  const std::vector<app::ReportTable> tables = app::ReportTables(data);
  const app::ReportTable& byMachine = tables[3];
  ASSERT_EQ(byMachine.rows.size(), app::kReportMaxKeys + 1);
  EXPECT_EQ(byMachine.rows.back(), (std::vector<std::string>{"(outras)", "0", "0", "501", "0", "501"}));
  EXPECT_EQ(byMachine.note, "Havia mais do que as 2.000 que o relatório guarda: as demais estão somadas em (outras).");
  // Each is a failure: the text lists the first ones and counts the rest.
  EXPECT_EQ(data.failures.size(), app::kReportListedRows);
  std::ostringstream text;
  app::WriteReportText(data, text);
  EXPECT_EQ(text.str().substr(0, text.str().find("\n  ")),
            "Relatório: 2.502 execuções em mais de 2.000 máquinas, de 2026-12-15 a\n2026-12-15");
  EXPECT_NE(text.str().find("\n  ... e mais 1.501\n"), std::string::npos);
  EXPECT_NE(text.str().find("\n  Havia mais do que as 2.000 que o relatório guarda: as demais estão somadas em\n"
                            "  (outras).\n"),
            std::string::npos);
}

// A sparse file claims terabytes it does not hold: its holes are skipped, not read, and the
// records around them count (the hole's zeros being one line longer than any record).
TEST_F(ReportBounds, ASparseFileIsReadForItsDataAlone) {
  const fs::path file = root / "share" / "PDV09.jsonl";
  Write(file, Record("PDV09", "corrigido"));
  constexpr off_t kHoleBytes = static_cast<off_t>(15) << 40;  // 15 TiB
  { std::ofstream(file, std::ios::binary | std::ios::in | std::ios::ate); }
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string tail = "\n" + Record("PDV09", "já corrigido");
  if (::pwrite(fd, tail.data(), tail.size(), kHoleBytes) != static_cast<ssize_t>(tail.size())) {
    ::close(fd);
    GTEST_SKIP() << "this file system holds no file of 15 TiB";
  }
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  ASSERT_LT(st.st_blocks * 512, 1 << 20) << "sparse";
  app::ReportData data;
  std::string error;
  ASSERT_TRUE(app::ReadRecordFiles({file.string()}, data, error)) << error;
  EXPECT_EQ(data.records, 2u);
  EXPECT_EQ(data.runs[app::RunKind::kAlreadyCorrected], 1u);
  ASSERT_EQ(data.malformed.size(), 1u);
  EXPECT_EQ(data.malformed[0].line, 2u);
  EXPECT_EQ(data.malformed[0].reason, "linha com mais de 1 MiB");
}

// Where the file system cannot tell a file's holes, the file is read no further than the
// space it takes on disk (at least one chunk), and the report says it was read in part, as
// a read that failed (exit 74):
// /proc/kallsyms claims no space and holds megabytes.
TEST_F(ReportBounds, AFileIsReadNoFurtherThanItsDiskSpace) {
  const fs::path file = "/proc/kallsyms";
  std::size_t lines = 0;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) ++lines;
  }
  struct stat st {};
  if (lines < 100000 || ::stat(file.c_str(), &st) != 0 || st.st_blocks != 0)
    GTEST_SKIP() << "no /proc/kallsyms of megabytes here";
  app::ReportData data;
  std::string error;
  ASSERT_TRUE(app::ReadRecordFiles({file.string()}, data, error)) << error;
  EXPECT_EQ(data.records, 0u);
  EXPECT_LT(data.malformedCount, 64u * 1024u / 16u) << "one chunk's lines, of " << lines;
  EXPECT_EQ(data.readErrors, (std::vector<std::string>{"/proc/kallsyms: lido só até o espaço que ocupa no disco"}));
}

// A line nested deeper than any record, a hundred thousand levels in 200 KB, is one
// malformed line, in the text report and in the CSV alike; at the limit a line is still a
// record.
TEST_F(ReportBounds, ALineNestedDeeperThanARecordIsMalformed) {
  constexpr std::size_t kLevels = 100000;
  const std::string atLimit = "{\"resultado\":\"corrigido\",\"interface\":[[[1]]]}\n";
  Write(root / "share" / "PDV10.jsonl", std::string(kLevels, '[') + std::string(kLevels, ']') + "\n" +
                                            "{\"resultado\":\"corrigido\",\"interface\":" +
                                            std::string(kLevels / 2, '[') + std::string(kLevels / 2, ']') + "}\n" +
                                            atLimit + "{\"falha\":\"[[[[[[[[\",\"resultado\":\"falha na carga\"}\n");
  for (const bool csv : {false, true}) {
    const Run run = Report({(root / "share" / "PDV10.jsonl").string()}, csv);
    EXPECT_EQ(run.code, 0);
    if (csv) {
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << "the header and two records";
      EXPECT_NE(run.out.find(";PDV10;[[[1]]];"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "pinpadfix-cli: --report: 2 linhas malformadas (apontadas no relatório sem --csv)\n");
    } else {
      EXPECT_NE(run.out.find("\n  1 pinpad corrigido\n"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("\n  1 falha (pinpad"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("PDV10.jsonl:1: aninhada além de 4 níveis\n"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("PDV10.jsonl:2: aninhada além de 4 níveis\n"), std::string::npos) << run.out;
    }
  }
}

// A folder deeper than the descriptors a process may hold is walked one level at a time:
// the report is whole.
TEST_F(ReportBounds, AFolderDeeperThanTheOpenFilesLimitIsWalked) {
  constexpr int kLevels = 1100;
  fs::path deep = root / "share";
  for (int i = 0; i < kLevels; ++i) fs::create_directory(deep /= "d");
  Write(deep / "PDV11.jsonl", Record("PDV11", "corrigido"));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
  app::ReportData data;
  std::string error;
  const bool read = app::ReadRecordFiles({(root / "share").string()}, data, error);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(data.files, 2u);
  EXPECT_EQ(data.records, 3u);
  EXPECT_EQ(data.machines.rows.count("pdv11"), 1u);
}

// A stop ends the report at once, with the report's own exit code and words, however much
// is left: here it waits on a full pipe, which the test reads only after the signal.
TEST_F(ReportBounds, AStopEndsTheReportAtOnce) {
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += Record("PDV12", "falha na carga");
  Write(root / "share" / "PDV12.jsonl", lines);
  for (const int signal : {SIGINT, SIGTERM}) {
    testing_process::Child report({PINPADFIX_CLI, "--report", (root / "share").string(), "--csv"}, true);
    ASSERT_TRUE(report.Started());
    // The first bytes of the CSV: the report is running, and the pipe fills behind them.
    ASSERT_TRUE(report.ReadUntil(testing_process::Clock::now() + testing_process::kHangGuard,
                                 [&report] { return !report.out.empty(); }));
    report.Signal(signal);
    const auto signalled = testing_process::Clock::now();
    ASSERT_TRUE(report.ReadUntil(signalled + testing_process::kHangGuard));
    EXPECT_EQ(report.Wait(), app::kExitReportStopped) << signal;
    EXPECT_LT(report.out.size(), lines.size() / 2) << "ended before the end";
    EXPECT_EQ(report.err, "\npinpadfix-cli: --report: interrompido; o relatório ficou incompleto\n") << signal;
    EXPECT_EQ(report.err.find("pinpad não"), std::string::npos);
  }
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
