// pinpadfix-cli --report over a folder of record files as a chain's share holds them: the
// tables, the failures and the unverified corrections, the same rows as CSV, and lines that
// are no record counted and named without stopping the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/report/report.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"
#include "tests/terminal_screen.h"

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

const char kFailureText[] =
    "Não foi possível atualizar o pinpad. Por favor, verifique se ele está ligado e tente novamente";

// Builds the line by hand, without escaping, so the arguments must already be valid inside JSON.
// The extra text goes in before the closing brace and must start with its own comma, as in
// ,"maquina":"LOJA2-CAIXA1".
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
          Record("2026-12-15T10:00:00-03:00", "VX810;", "corrigido", ",\"verificacao\":\"verificado: v4.30z\"") + "\n" +
              Record("2026-12-15T10:20:00-03:00", "VX800;", "falha na carga",
                     ",\"falha\":\"" + std::string(kFailureText) + "\"") +
              "\n\n" +  // an empty line is nothing
              Record("2026-12-15T10:40:00-03:00", "VX810;", "já corrigido") + "\r\n" +
              "{\"inicio\":\"2026-12-15T11:00:00-03:00\",\"porta\":\"CO");  // cut short by a crash
    Write(root / "loja2" / "PDV02.jsonl",
          Record("2026-12-16T09:00:00-03:00", "VX810;", "corrigido", ",\"maquina\":\"LOJA2-CAIXA1\"") + "\n" +
              "[1,2]\n" +
              Record("2026-12-16T09:05:00-03:00", "", "interrompido",
                     ",\"falha\":\"Pinpad não foi encontrado; \\\"aspas\\\"\"") +
              "\n" + "{\"porta\":\"COM4\"}\n" +
              Record("2026-12-16T09:10:00-03:00", "VX810;", "corrigido", ",\"verificacao\":\"não voltou\"") + "\n" +
              "{\"resultado\":\"corrigido\",\"modelo\":42}\n");
    Write(root / "notas.txt", "not a record file\n");
  }
  void TearDown() override { fs::remove_all(root); }

  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  app::ReportData Read() {
    app::ReportData input;
    std::string error;
    EXPECT_TRUE(app::ReadRecordFiles({root.string()}, input, error)) << error;
    return input;
  }
  std::string File(const char* relative) const { return (root / fs::path(relative).make_preferred()).string(); }

  fs::path root;
};

// The text report as a terminal of that many columns shows it.
std::vector<std::string> Screen(const std::string& text, std::size_t columns, bool* wrapped = nullptr) {
  testing_screen::Screen screen(columns);
  screen.Feed(text);
  if (wrapped != nullptr) *wrapped = screen.Wrapped();
  return screen.Rows();
}

std::string Text(const app::ReportData& data, std::size_t columns = 80) {
  std::ostringstream text;
  app::WriteReportText(data, text, columns);
  return text.str();
}

// The lines of text from the one starting with title up to the next empty line.
std::vector<std::string> Section(const std::string& text, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == title) inside = true;
    if (inside && line.empty()) break;
    if (inside) lines.push_back(line);
  }
  return lines;
}

TEST_F(ReportFolder, RunsCountedByWhatBecameOfThem) {
  const app::ReportData data = Read();
  EXPECT_EQ(data.files, 2u) << "only .jsonl files";
  EXPECT_EQ(data.records, 6u);
  EXPECT_EQ(data.runs[app::RunKind::kCorrected], 3u);
  EXPECT_EQ(data.runs[app::RunKind::kAlreadyCorrected], 1u);
  EXPECT_EQ(data.runs[app::RunKind::kFailed], 2u);
  EXPECT_EQ(data.runs[app::RunKind::kWithoutPinpad], 0u);
  const std::vector<app::ReportTable> tables = app::ReportTables(data);
  ASSERT_EQ(tables.size(), 5u);
  EXPECT_EQ(tables[0].title, "Por motivo");
  EXPECT_EQ(tables[0].rows, (Rows{{"(não registrado)", "6"}}));
  EXPECT_EQ(tables[1].title, "Por dia");
  EXPECT_EQ(tables[1].header,
            (std::vector<std::string>{"dia", "corrigido", "já corr.", "falha", "sem pinpad", "total"}));
  EXPECT_EQ(tables[1].rows, (Rows{{"2026-12-15", "1", "1", "1", "0", "3"}, {"2026-12-16", "2", "0", "1", "0", "3"}}));
  EXPECT_EQ(tables[2].title, "Por modelo");
  EXPECT_EQ(tables[2].header, (std::vector<std::string>{"modelo", "corrigido", "já corr.", "falha", "total"}));
  EXPECT_EQ(tables[2].rows, (Rows{{"(sem identificação)", "0", "0", "1", "1"},
                                  {"VX800", "0", "0", "1", "1"},
                                  {"VX810", "3", "1", "0", "4"}}));
  // The machine the record names, or else its file's name.
  EXPECT_EQ(tables[3].title, "Por máquina");
  EXPECT_EQ(tables[3].rows, (Rows{{"LOJA2-CAIXA1", "1", "0", "0", "0", "1"},
                                  {"PDV01", "1", "1", "1", "0", "3"},
                                  {"PDV02", "1", "0", "1", "0", "2"}}));
  EXPECT_EQ(tables[4].title, "Por versão encontrada (antes da correção)");
  EXPECT_EQ(tables[4].rows, (Rows{{"(sem versão)", "3", "1", "2", "6"}}));
  EXPECT_EQ(Text(data).substr(0, Text(data).find("\n\n")),
            "Relatório: 6 execuções em 3 máquinas, de 2026-12-15 a 2026-12-16\n"
            "  3 pinpads corrigidos\n"
            "  1 pinpad já corrigido\n"
            "  2 falhas (pinpad encontrado, não corrigido)\n"
            "  0 execuções sem pinpad (não encontrado, sem resposta ou erro na porta)\n"
            "Arquivos lidos: 2; linhas malformadas: 4");
}

// A run that found no pinpad (none answered the search, a bench's port where nothing
// answered, a port that would not open) is no correction and no failure: it counts apart,
// named so, by day, motivo and machine, and in no table of pinpads.
TEST_F(ReportFolder, RunsWithoutAPinpadCountApart) {
  const std::string corrected = Record("2026-12-17T08:30:02-03:00", "VX810;", "corrigido") + "\n";
  Write(root / "PDV04.jsonl", corrected);
  const std::vector<app::ReportTable> without = app::ReportTables(Read());
  Write(root / "PDV03.jsonl",
        Record("2026-12-17T08:00:00-03:00", "", "sem resposta", ",\"motivo\":\"sem resposta\"") + "\n" +
            Record("2026-12-17T08:00:00-03:00", "", "interrompido", ",\"motivo\":\"pinpad não encontrado\"") + "\n" +
            Record("2026-12-17T08:00:00-03:00", "", "interrompido", ",\"motivo\":\"erro na porta\"") + "\n");
  Write(root / "PDV04.jsonl", Record("2026-12-17T08:30:00-03:00", "", "sem resposta") + "\n" + corrected);
  const app::ReportData data = Read();
  EXPECT_EQ(data.runs[app::RunKind::kWithoutPinpad], 4u);
  EXPECT_EQ(data.runs.Pinpads(), 7u);
  const std::vector<app::ReportTable> tables = app::ReportTables(data);
  for (std::size_t i : {2u, 4u}) EXPECT_EQ(tables[i].rows, without[i].rows) << tables[i].title;
  EXPECT_EQ(tables[1].rows.back(), (std::vector<std::string>{"2026-12-17", "1", "0", "0", "4", "5"}));
  EXPECT_EQ(tables[3].rows, (Rows{{"LOJA2-CAIXA1", "1", "0", "0", "0", "1"},
                                  {"PDV01", "1", "1", "1", "0", "3"},
                                  {"PDV02", "1", "0", "1", "0", "2"},
                                  {"PDV03", "0", "0", "0", "3", "3"},
                                  {"PDV04", "1", "0", "0", "1", "2"}}));
  EXPECT_TRUE(data.failures.size() == 2u) << "runs without a pinpad are no failures";
  EXPECT_NE(Text(data).find("\n  4 execuções sem pinpad (não encontrado, sem resposta ou erro na porta)\n"),
            std::string::npos)
      << Text(data);
}

// The failures grouped by motivo, the most frequent first (a pinpad not found and a wrong
// model are told apart), each with its text's lines as lines.
TEST_F(ReportFolder, FailuresGroupedByMotivoWithTheirLines) {
  Write(root / "PDV05.jsonl",
        Record("2026-12-18T08:00:00-03:00", "VX520;", "interrompido",
               ",\"motivo\":\"modelo não suportado\",\"falha\":\"Pinpad incompatível.\\nEncontrado: VX520\"") +
            "\n" +
            Record("2026-12-18T08:10:00-03:00", "VX520;", "interrompido", ",\"motivo\":\"modelo não suportado\"") +
            "\n" + Record("2026-12-18T08:20:00-03:00", "", "interrompido", ",\"motivo\":\"pinpad não encontrado\"") +
            "\n");
  const app::ReportData data = Read();
  EXPECT_EQ(Section(Text(data), "Falhas, por motivo"),
            (std::vector<std::string>{
                "Falhas, por motivo",
                "  (não registrado) (2)",
                "    2026-12-15T10:20:00-03:00  PDV01  COM3  VX800",
                "      Não foi possível atualizar o pinpad. Por favor, verifique se ele está",
                "      ligado e tente novamente",
                "    2026-12-16T09:05:00-03:00  PDV02  COM3  (sem identificação)",
                "      Pinpad não foi encontrado; \"aspas\"",
                "  modelo não suportado (2)",
                "    2026-12-18T08:00:00-03:00  PDV05  COM3  VX520",
                "      Pinpad incompatível.",
                "      Encontrado: VX520",
                "    2026-12-18T08:10:00-03:00  PDV05  COM3  VX520",
            }));
  EXPECT_EQ(
      Section(Text(data), "Corrigidos sem verificação"),
      (std::vector<std::string>{"Corrigidos sem verificação", "  2026-12-16T09:00:00-03:00  LOJA2-CAIXA1  COM3  VX810",
                                "    verificação: (não verificado)", "  2026-12-16T09:10:00-03:00  PDV02  COM3  VX810",
                                "    verificação: não voltou"}));
}

TEST_F(ReportFolder, MalformedLinesAreCountedAndNamed) {
  const app::ReportData data = Read();
  std::vector<std::vector<std::string>> rows;
  for (const app::MalformedLine& m : data.malformed) rows.push_back({m.file, std::to_string(m.line), m.reason});
  EXPECT_EQ(rows, (Rows{{File("PDV01.jsonl"), "5", "não é JSON"},
                        {File("loja2/PDV02.jsonl"), "2", "não é um objeto JSON"},
                        {File("loja2/PDV02.jsonl"), "4", "falta o campo \"resultado\""},
                        {File("loja2/PDV02.jsonl"), "6", "o campo \"modelo\" não é texto"}}));
  const std::string text = Text(data, 1000);
  EXPECT_NE(text.find("\n  " + File("PDV01.jsonl") + ":5: não é JSON\n"), std::string::npos) << text;
  // At a terminal the path is cut at its start: its file name and line number find the line.
  const std::string atTerminal = Text(data);
  const std::size_t line =
      atTerminal.find(File("PDV01.jsonl").substr(File("PDV01.jsonl").size() - 30) + ":5: não é JSON\n");
  ASSERT_NE(line, std::string::npos) << atTerminal;
  EXPECT_EQ(atTerminal.substr(atTerminal.rfind('\n', line), 6), "\n  …") << atTerminal;
}

// Why each run ended, counted over every record, the most frequent first: the runs without
// a pinpad too, and the lines written before records kept a reason under a word of their
// own. A machine is one whatever the case its records give its name in.
TEST_F(ReportFolder, ReasonsAreCountedAndMachinesGroupedWhateverTheirCase) {
  Write(root / "mixed.jsonl",
        Record("2026-12-18T08:00:00-03:00", "VX520;", "interrompido",
               ",\"motivo\":\"modelo não suportado\",\"maquina\":\"VM\"") +
            "\n" +
            Record("2026-12-18T08:10:00-03:00", "", "interrompido",
                   ",\"motivo\":\"pinpad não encontrado\",\"maquina\":\"vm\"") +
            "\n" +
            Record("2026-12-18T08:20:00-03:00", "", "sem resposta", ",\"motivo\":\"sem resposta\",\"maquina\":\"Vm\"") +
            "\n" + Record("2026-12-18T08:30:00-03:00", "VX810;", "interrompido", ",\"motivo\":7") + "\n");
  const app::ReportData data = Read();
  const std::vector<app::ReportTable> tables = app::ReportTables(data);
  EXPECT_EQ(tables[0].header, (std::vector<std::string>{"motivo", "execuções"}));
  EXPECT_EQ(tables[0].rows, (Rows{{"(não registrado)", "6"},
                                  {"modelo não suportado", "1"},
                                  {"pinpad não encontrado", "1"},
                                  {"sem resposta", "1"}}));
  // "VM", "vm" and "Vm": one row, named as the first record names it.
  EXPECT_EQ(tables[3].rows.back(), (std::vector<std::string>{"VM", "0", "0", "1", "2", "3"}));
  EXPECT_EQ(tables[3].rows.size(), 4u);
  // A reason that is not text makes the line malformed, as any other field would.
  EXPECT_EQ(data.malformed.back().reason, "o campo \"motivo\" não é texto");
  EXPECT_EQ(Text(data).substr(0, Text(data).find('\n')),
            "Relatório: 9 execuções em 4 máquinas, de 2026-12-15 a 2026-12-18");
}

// At an 80- and a 60-column terminal no line of the report is wider than the terminal and
// no word of ours is cut: a text from the files too long for its place ends in "…" (whole
// in the CSV). Every other word is one the report has at any width.
TEST_F(ReportFolder, EveryLineFitsTheTerminalAndNoWordIsCut) {
  Write(root / "long.jsonl",
        Record("2026-12-19T08:00:00-03:00", "VX810;", "falha na carga",
               ",\"motivo\":\"falha na carga\",\"maquina\":\"LOJA-DO-CENTRO-CAIXA-PRINCIPAL-AO-LADO-DA-PADARIA-NUMERO-"
               "SETE\",\"porta\":\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\",\"falha\":\"" +
                   std::string(kFailureText) + "\\n" + std::string(120, 'x') + "\"") +
            "\n" + "{\"resultado\":\"corrigido\",\"maquina\":\"" + std::string(300, 'M') + "\"}\n");
  const app::ReportData data = Read();
  std::set<std::string> words;
  for (const std::string& row : Screen(Text(data, 100000), 100000)) {
    std::istringstream in(row);
    for (std::string word; in >> word;) words.insert(word);
  }
  for (const std::size_t columns : {80u, 60u}) {
    bool wrapped = true;
    const std::vector<std::string> rows = Screen(Text(data, columns), columns, &wrapped);
    EXPECT_FALSE(wrapped) << columns;
    EXPECT_GT(rows.size(), 40u);
    for (const std::string& row : rows) {
      EXPECT_LT(testing_screen::Columns(row), columns) << row;
      std::istringstream in(row);
      for (std::string word; in >> word;) {
        const bool cut = word.size() >= 3 && word.compare(word.size() - 3, 3, "…") == 0;
        EXPECT_TRUE(cut || words.count(word) == 1 || word.rfind("…", 0) == 0)
            << columns << ": " << word << " in " << row;
      }
    }
  }
}

TEST_F(ReportFolder, TextColumnsLineUpWhateverTheAccents) {
  const std::string text = Text(Read());
  EXPECT_EQ(Section(text, "Por modelo"),
            (std::vector<std::string>{"Por modelo", "  modelo               corrigido  já corr.  falha  total",
                                      "  (sem identificação)          0         0      1      1",
                                      "  VX800                        0         0      1      1",
                                      "  VX810                        3         1      0      4"}));
  EXPECT_EQ(text.find(" \n"), std::string::npos) << "no trailing blanks";
}

// The CSV's rows read back as cells.
std::vector<std::vector<std::string>> ParseCsv(const std::string& csv) {
  // Starts with one open row; each CRLF closes it and opens the next, so a well-formed text leaves
  // one empty row at the end, dropped below.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one. This must be tested before the closing
      // quote, or the first of the pair would end the cell; the second is skipped.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Separators and line ends inside quotes land here and stay part of the cell.
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      rows.back().push_back(cell);
      cell.clear();
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      // An empty line still closes a cell, so it reads as a row of one empty text.
      rows.back().push_back(cell);
      cell.clear();
      rows.emplace_back();
      ++i;
    } else {
      cell += c;
    }
  }
  // Text left over here means that the last row had no line end, and dropping that row would hide
  // it.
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
           // A line break stays one, inside quotes (RFC 4180); other controls are escaped.
           {"linha 1\nlinha 2", true, "\"linha 1\nlinha 2\""},
           {"linha 1\r\nlinha 2\r", true, "\"linha 1\r\nlinha 2\\x0D\""},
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
  // A text field of the wrong type, null included, refuses the line, but a wrong type in
  // bytes_confirmados does not, and the record stands. The model " VX810; " loses its blanks and
  // its ';'. An empty machine counts as none, so the file's name takes its place.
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
    // An empty reason in the case stands for a line that must be accepted, so the two have to
    // agree before either side is looked into.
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
           {{"--report", root.string()}, 0, "Relatório: 6 execuções em 3 máquinas", ""},
           // Several paths, the CSV first in its output (no other line before it).
           {{"--report", File("PDV01.jsonl"), File("loja2"), "--csv"},
            0,
            "\xEF\xBB\xBFinicio;porta;",
            "pinpadfix-cli: --report: 4 linhas malformadas (apontadas no relatório sem --csv)\n"},
           {{"--report", missing},
            app::kExitUsage,
            "",
            "pinpadfix-cli: --report: " + missing + ": não existe (nem arquivo, nem pasta)\n"},
           {{"--report", root.string(), "--all"},
            app::kExitUsage,
            "",
            "pinpadfix-cli: --report não pode ser usado com --all\nUse pinpadfix-cli --help para ver as opções.\n"},
           {{"--csv"},
            app::kExitUsage,
            "",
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
