// pinpadfix-cli --report over a folder of record files as a chain's share holds them: the
// tables, the failures and the unverified corrections, the same rows as CSV, and lines that
// are no record counted and named without stopping the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/report/report.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

const char kFailureText[] =
    "Não foi possível atualizar o pinpad. Por favor, verifique se ele está ligado e tente novamente";

std::string Record(const std::string& start, const std::string& model, const std::string& outcome,
                   const std::string& extra = "") {
  return "{\"inicio\":\"" + start + "\",\"porta\":\"COM3\",\"fabricante\":\"VERIFONE\",\"modelo\":\"" + model +
         "\",\"resultado\":\"" + outcome + "\",\"bytes_confirmados\":0,\"segundos\":0.5" + extra + "}";
}

// A shared folder with two shops' records: one PC per file, named after the PC, one in a
// subfolder; lines cut short or edited by hand among them.
class ReportFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: ctest runs the tests of this fixture side by side.
    root = fs::temp_directory_path() /
           (std::string("pinpadfix-report-test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "loja2");
    Write(root / "PDV01.jsonl",
          Record("2026-12-15T10:00:00-03:00", "VX810;", "corrigido", ",\"verificacao\":\"verificado: v4.30z\"") +
              "\n" + Record("2026-12-15T10:20:00-03:00", "VX800;", "falha na carga",
                            ",\"falha\":\"" + std::string(kFailureText) + "\"") +
              "\n\n" +  // an empty line is nothing
              Record("2026-12-15T10:40:00-03:00", "VX810;", "já corrigido") + "\r\n" +
              "{\"inicio\":\"2026-12-15T11:00:00-03:00\",\"porta\":\"CO");  // cut short by a crash
    Write(root / "loja2" / "PDV02.jsonl",
          Record("2026-12-16T09:00:00-03:00", "VX810;", "corrigido", ",\"maquina\":\"LOJA2-CAIXA1\"") + "\n" +
              "[1,2]\n" + Record("2026-12-16T09:05:00-03:00", "", "interrompido",
                                  ",\"falha\":\"Pinpad não foi encontrado; \\\"aspas\\\"\"") +
              "\n" + "{\"porta\":\"COM4\"}\n" + Record("2026-12-16T09:10:00-03:00", "VX810;", "corrigido",
                                                         ",\"verificacao\":\"não voltou\"") +
              "\n" + "{\"resultado\":\"corrigido\",\"modelo\":42}\n");
    Write(root / "notas.txt", "not a record file\n");
  }
  void TearDown() override { fs::remove_all(root); }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  app::ReportData Read() {
    app::ReportData input;
    std::string error;
    EXPECT_TRUE(app::ReadRecordFiles({root.string()}, input, error)) << error;
    return input;
  }
  std::string File(const char* relative) const { return (root / fs::path(relative).make_preferred()).string(); }

  fs::path root;
};

TEST_F(ReportFolder, TablesByResultModelAndMachine) {
  const app::ReportData input = Read();
  EXPECT_EQ(input.files, 2u) << "only .jsonl files";
  const std::vector<app::ReportTable> tables = app::ReportTables(input);
  ASSERT_EQ(tables.size(), 7u);

  EXPECT_EQ(tables[0].title, "Por resultado");
  EXPECT_EQ(tables[0].rows, (Rows{{"corrigido", "3"},
                                  {"já corrigido", "1"},
                                  {"falha na carga", "1"},
                                  {"interrompido", "1"},
                                  {"total", "6"}}));

  const std::vector<std::string> columns{"corrigido", "já corrigido", "falha na carga", "interrompido", "total"};
  EXPECT_EQ(tables[1].title, "Por modelo");
  EXPECT_EQ(tables[1].header[0], "modelo");
  EXPECT_EQ(std::vector<std::string>(tables[1].header.begin() + 1, tables[1].header.end()), columns);
  EXPECT_EQ(tables[1].rows, (Rows{{"(sem identificação)", "0", "0", "0", "1", "1"},
                                  {"VX800", "0", "0", "1", "0", "1"},
                                  {"VX810", "3", "1", "0", "0", "4"}}));

  // The machine the record names, or else its file's name.
  EXPECT_EQ(tables[2].title, "Por máquina");
  EXPECT_EQ(tables[2].rows, (Rows{{"LOJA2-CAIXA1", "1", "0", "0", "0", "1"},
                                  {"PDV01", "1", "1", "1", "0", "3"},
                                  {"PDV02", "1", "0", "0", "1", "2"}}));
}

// The bench's rows of ports where no pinpad answered are no corrections and no failures:
// every correction table reads as without them, and the machines show how many there were,
// a machine with nothing else being one whose pinpad was not found.
TEST_F(ReportFolder, PortsWhereNoPinpadAnsweredCountOnlyByMachine) {
  const std::string corrected = Record("2026-12-17T08:30:02-03:00", "VX810;", "corrigido") + "\n";
  Write(root / "PDV04.jsonl", corrected);
  const std::vector<app::ReportTable> without = app::ReportTables(Read());
  Write(root / "PDV03.jsonl", Record("2026-12-17T08:00:00-03:00", "", "sem resposta") + "\n" +
                                  Record("2026-12-17T08:00:00-03:00", "", "sem resposta") + "\n");
  Write(root / "PDV04.jsonl", Record("2026-12-17T08:30:00-03:00", "", "sem resposta") + "\n" + corrected);
  const app::ReportData input = Read();
  const std::vector<app::ReportTable> tables = app::ReportTables(input);
  ASSERT_EQ(tables.size(), without.size());
  for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ(tables[i].rows, without[i].rows) << tables[i].title;

  EXPECT_EQ(tables[2].header.back(), "sem resposta");
  EXPECT_EQ(tables[2].rows, (Rows{{"LOJA2-CAIXA1", "1", "0", "0", "0", "1", "0"},
                                  {"PDV01", "1", "1", "1", "0", "3", "0"},
                                  {"PDV02", "1", "0", "0", "1", "2", "0"},
                                  {"PDV03", "0", "0", "0", "0", "0", "2"},
                                  {"PDV04", "1", "0", "0", "0", "1", "1"}}));
  std::ostringstream text;
  app::WriteReportText(input, text);
  EXPECT_EQ(text.str().substr(0, text.str().find('\n')),
            "7 correções (e 3 portas sem resposta) de 5 máquinas em 4 arquivos, de 2026-12-15T10:00:00-03:00 a "
            "2026-12-17T08:30:02-03:00; 4 linhas malformadas");
}

TEST_F(ReportFolder, FailuresWithTheirTextsAndCorrectionsNotVerified) {
  const std::vector<app::ReportTable> tables = app::ReportTables(Read());
  EXPECT_EQ(tables[3].title, "Falhas");
  EXPECT_EQ(tables[3].header,
            (std::vector<std::string>{"início", "máquina", "porta", "modelo", "resultado", "motivo", "texto"}));
  // Lines written before the reason was kept say so in its column.
  EXPECT_EQ(tables[3].rows,
            (Rows{{"2026-12-15T10:20:00-03:00", "PDV01", "COM3", "VX800", "falha na carga", "(não registrado)",
                   kFailureText},
                  {"2026-12-16T09:05:00-03:00", "PDV02", "COM3", "(sem identificação)", "interrompido",
                   "(não registrado)", "Pinpad não foi encontrado; \"aspas\""}}));
  EXPECT_EQ(tables[4].title, "Corrigidos sem verificação");
  EXPECT_EQ(tables[4].rows, (Rows{{"2026-12-16T09:00:00-03:00", "LOJA2-CAIXA1", "COM3", "VX810", "(não verificado)"},
                                  {"2026-12-16T09:10:00-03:00", "PDV02", "COM3", "VX810", "não voltou"}}));
}

TEST_F(ReportFolder, MalformedLinesAreCountedAndNamed) {
  const app::ReportData input = Read();
  const std::vector<app::ReportTable> tables = app::ReportTables(input);
  EXPECT_EQ(tables[6].title, "Linhas malformadas");
  EXPECT_EQ(tables[6].rows, (Rows{{File("PDV01.jsonl"), "5", "não é JSON"},
                                  {File("loja2/PDV02.jsonl"), "2", "não é um objeto JSON"},
                                  {File("loja2/PDV02.jsonl"), "4", "falta o campo \"resultado\""},
                                  {File("loja2/PDV02.jsonl"), "6", "o campo \"modelo\" não é texto"}}));

  std::ostringstream text;
  app::WriteReportText(input, text);
  EXPECT_EQ(text.str().substr(0, text.str().find('\n')),
            "6 correções de 3 máquinas em 2 arquivos, de 2026-12-15T10:00:00-03:00 a 2026-12-16T09:10:00-03:00; "
            "4 linhas malformadas");
  EXPECT_NE(text.str().find("  " + File("PDV01.jsonl") + "        5      não é JSON\n"), std::string::npos)
      << text.str();
}

// Why each run ended, counted over every record: the ports where nothing answered too, and
// the lines written before records kept a reason, under a word of their own. A machine is
// one whatever the case its records give its name in.
TEST_F(ReportFolder, ReasonsAreCountedAndMachinesGroupedWhateverTheirCase) {
  Write(root / "mixed.jsonl",
        Record("2026-12-18T08:00:00-03:00", "VX520;", "interrompido",
               ",\"motivo\":\"modelo não suportado\",\"maquina\":\"VM\"") +
            "\n" +
            Record("2026-12-18T08:10:00-03:00", "", "interrompido",
                   ",\"motivo\":\"pinpad não encontrado\",\"maquina\":\"vm\"") +
            "\n" + Record("2026-12-18T08:20:00-03:00", "", "sem resposta", ",\"motivo\":\"sem resposta\",\"maquina\":\"Vm\"") +
            "\n" + Record("2026-12-18T08:30:00-03:00", "VX810;", "interrompido", ",\"motivo\":7") + "\n");
  const app::ReportData input = Read();
  const std::vector<app::ReportTable> tables = app::ReportTables(input);
  ASSERT_EQ(tables.size(), 7u);
  EXPECT_EQ(tables[5].title, "Por motivo");
  EXPECT_EQ(tables[5].header, (std::vector<std::string>{"motivo", "registros"}));
  EXPECT_EQ(tables[5].rows, (Rows{{"(não registrado)", "6"},
                                  {"modelo não suportado", "1"},
                                  {"pinpad não encontrado", "1"},
                                  {"sem resposta", "1"}}));
  // "VM", "vm" and "Vm": one row, named as the first record names it.
  std::vector<std::string> machines;
  for (const auto& row : tables[2].rows) machines.push_back(row.front());
  EXPECT_EQ(machines, (std::vector<std::string>{"LOJA2-CAIXA1", "PDV01", "PDV02", "VM"}));
  EXPECT_EQ(tables[2].rows.back(), (std::vector<std::string>{"VM", "0", "0", "0", "2", "2", "1"}));
  // A reason that is not text makes the line malformed, as any other field would.
  EXPECT_EQ(tables[6].rows.back(), (std::vector<std::string>{File("mixed.jsonl"), "4", "o campo \"motivo\" não é texto"}));
  std::ostringstream text;
  app::WriteReportText(input, text);
  EXPECT_NE(text.str().find(" de 4 máquinas "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("falha na carga  (não registrado)"), std::string::npos) << text.str();
}

TEST_F(ReportFolder, TextColumnsLineUpWhateverTheAccents) {
  std::ostringstream text;
  app::WriteReportText(Read(), text);
  EXPECT_NE(text.str().find("\nPor resultado\n"
                            "  resultado       correções\n"
                            "  corrigido       3\n"
                            "  já corrigido    1\n"
                            "  falha na carga  1\n"
                            "  interrompido    1\n"
                            "  total           6\n"),
            std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find(" \n"), std::string::npos) << "no trailing blanks";
}

// The CSV's rows read back as cells.
std::vector<std::vector<std::string>> ParseCsv(const std::string& csv) {
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      rows.back().push_back(cell);
      cell.clear();
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      rows.back().push_back(cell);
      cell.clear();
      rows.emplace_back();
      ++i;
    } else {
      cell += c;
    }
  }
  EXPECT_TRUE(cell.empty() && rows.back().empty()) << "every row ends in CRLF";
  rows.pop_back();
  return rows;
}

// The CSV is one table a spreadsheet's filter and pivot take: one header row, the record's
// fields, then a row per record line read, the malformed lines left to the text report.
TEST_F(ReportFolder, CsvIsOneTableWithARowPerRecord) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(app::RunReport({root.string()}, true, out, err), 0);
  ASSERT_EQ(out.str().rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 byte order mark";
  const Rows rows = ParseCsv(out.str().substr(3));
  ASSERT_EQ(rows.size(), 1u + 6u) << out.str();
  const std::vector<std::string> fields = app::RecordFields();
  EXPECT_EQ(rows[0], fields);
  for (const char* field : {"inicio", "porta", "modelo", "resultado", "falha", "maquina", "segundos", "verificacao"})
    EXPECT_NE(std::find(fields.begin(), fields.end(), field), fields.end()) << field;
  auto column = [&fields](const char* field) {
    return static_cast<std::size_t>(std::find(fields.begin(), fields.end(), field) - fields.begin());
  };
  for (const std::vector<std::string>& row : rows) EXPECT_EQ(row.size(), fields.size());
  // Files in name order, lines in file order; the machine as the text report reads it.
  EXPECT_EQ(rows[2][column("resultado")], "falha na carga");
  EXPECT_EQ(rows[2][column("falha")], kFailureText);
  EXPECT_EQ(rows[2][column("maquina")], "PDV01");
  EXPECT_EQ(rows[2][column("segundos")], "0,5") << "a decimal comma";
  EXPECT_EQ(rows[4][column("maquina")], "LOJA2-CAIXA1");
  EXPECT_EQ(rows[4][column("verificacao")], "");
  EXPECT_EQ(rows[5][column("falha")], "Pinpad não foi encontrado; \"aspas\"");
  EXPECT_EQ(rows[6][column("verificacao")], "não voltou");
  // A text holding the separator or a comma is quoted, as LibreOffice's import needs.
  EXPECT_NE(out.str().find(";\"" + std::string(kFailureText) + "\";"), std::string::npos);
  EXPECT_NE(out.str().find(";\"Pinpad não foi encontrado; \"\"aspas\"\"\";"), std::string::npos);
  EXPECT_EQ(err.str(), "pinpadfix-cli: --report: 4 linhas malformadas (apontadas no relatório sem --csv)\n");
}

TEST(ReportCsv, CellsASpreadsheetCannotRun) {
  struct Case {
    std::string value;
    bool text;
    std::string cell;
  };
  for (const Case& c : std::vector<Case>{
           {"VX810;", true, "\"VX810;\""},
           {"=1+1", true, "'=1+1"},
           {"+cmd|' /C calc'!A0", true, "'+cmd|' /C calc'!A0"},
           {"-1+1", true, "'-1+1"},
           {"@SUM(1)", true, "'@SUM(1)"},
           {"=HYPERLINK(\"http://x\";\"y\")", true, "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
           // The controls are escaped first, and so never start a cell.
           {"\tx", true, "\\x09x"},
           {"\r=1", true, "\\x0D=1"},
           {"\x1B]52;c;ZWNobyBvd25lZA==\x07", true, "\"\\x1B]52;c;ZWNobyBvd25lZA==\\x07\""},
           {"Por favor, verifique", true, "\"Por favor, verifique\""},
           {"linha 1\nlinha 2", true, "linha 1\\x0Alinha 2"},
           {"dizer \"oi\"", true, "\"dizer \"\"oi\"\"\""},
           {"a = b", true, "a = b"},
           {"", true, ""},
           // A number is no text from outside: a negative one stays a number.
           {"-1", false, "-1"},
           {"0,5", false, "\"0,5\""},
       }) {
    EXPECT_EQ(app::CsvCell(c.value, c.text), c.cell) << c.value;
  }
}

TEST(ReportLine, WhatMakesALineARecord) {
  struct Case {
    std::string line;
    std::string reason;  // empty: a record
    std::string machine;
    std::string model;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"resultado":"corrigido"})", "", "PDV07", "(sem identificação)"},
           {R"({"resultado":"corrigido","maquina":"CAIXA-3","modelo":" VX810; "})", "", "CAIXA-3", "VX810"},
           {R"({"resultado":"corrigido","maquina":"","modelo":"VX800"})", "", "PDV07", "VX800"},
           {R"({"resultado":"corrigido","bytes_confirmados":"muitos"})", "", "PDV07", "(sem identificação)"},
           {R"({"resultado":"corrigido")", "não é JSON", "", ""},
           {"\xFF\xFE", "não é JSON", "", ""},
           {R"("corrigido")", "não é um objeto JSON", "", ""},
           {R"({"modelo":"VX810;"})", "falta o campo \"resultado\"", "", ""},
           {R"({"resultado":0})", "o campo \"resultado\" não é texto", "", ""},
           {R"({"resultado":"corrigido","verificacao":null})", "o campo \"verificacao\" não é texto", "", ""},
       }) {
    std::string reason;
    const std::optional<app::ReportRecord> record = app::ParseRecordLine(c.line, "share/PDV07.jsonl", reason);
    EXPECT_EQ(record.has_value(), c.reason.empty()) << c.line;
    if (record) {
      EXPECT_EQ(record->machine, c.machine) << c.line;
      EXPECT_EQ(record->model, c.model) << c.line;
    } else {
      EXPECT_EQ(reason, c.reason) << c.line;
    }
  }
}

TEST_F(ReportFolder, TheCommandLine) {
  platform::SimPlatform os;
  sim::PinpadDevice pinpad;
  os.AddPort("COM1", &pinpad);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string outStart;  // what standard output starts with
    std::string err;       // what standard error holds
  };
  const std::string missing = (root / "nenhum").string();
  for (const Case& c : std::vector<Case>{
           {{"--report", root.string()}, 0, "6 correções de 3 máquinas", ""},
           // Several paths, the CSV first in its output (no other line before it).
           {{"--report", File("PDV01.jsonl"), File("loja2"), "--csv"}, 0, "\xEF\xBB\xBFinicio;porta;",
            "pinpadfix-cli: --report: 4 linhas malformadas (apontadas no relatório sem --csv)\n"},
           {{"--report", missing}, app::kExitUsage, "",
            "pinpadfix-cli: --report: " + missing + ": não existe (nem arquivo, nem pasta)\n"},
           {{"--report", root.string(), "--all"}, app::kExitUsage, "",
            "pinpadfix-cli: --report não pode ser usado com --all\nUse pinpadfix-cli --help para ver as opções.\n"},
           {{"--csv"}, app::kExitUsage, "",
            "pinpadfix-cli: --csv só pode ser usado com --report\nUse pinpadfix-cli --help para ver as opções.\n"},
       }) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::RunCli(c.args, os, app::CliStreams{out, err, false}), c.code) << c.args[0];
    EXPECT_EQ(out.str().substr(0, c.outStart.size()), c.outStart) << c.args[0];
    if (c.outStart.empty()) {
      EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(err.str(), c.err);
  }
  EXPECT_EQ(pinpad.Record().command.cans, 0u) << "a report looks for no pinpad";
}

}  // namespace
