#include "app/cli/report/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/cli/report/collected_line.h"
#include "app/cli/terminal/exit_codes.h"
#include "app/evidence/record_file.h"
#include "app/flow/notice.h"
#include "app/flow/record.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A path as the report keeps it: in UTF-8, whatever code page the system's file names use.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "VX810;" as the identity block has it, "VX810" in a table.
std::string ModelOf(const std::string& field) {
  std::string model = Trimmed(field);
  while (!model.empty() && model.back() == ';') model.pop_back();
  model = Trimmed(model);
  return model.empty() ? texts::kReportNoModel : model;
}

bool IsVerified(const ReportRecord& record) {
  return record.verification && record.verification->rfind(texts::kVerifiedPrefix, 0) == 0;
}

// A port where no pinpad answered: no correction, and no failure of one.
bool IsNoAnswer(const ReportRecord& record) { return record.outcome == texts::kNoAnswerResult; }

bool IsFailure(const ReportRecord& record) {
  return record.outcome != OutcomeName(Outcome::kCorrected) &&
         record.outcome != OutcomeName(Outcome::kAlreadyCorrected);
}

// Columns a text takes on a terminal: its UTF-8 characters, not its bytes.
std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A record's text in a table's cell: its line breaks and tabs as blanks (a box's text has
// them), then escaped like all text from the files.
std::string Cell(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text::Escaped(text);
}

std::string SystemText(int error) { return std::generic_category().message(error); }

// A text as a list holds it: at most kReportListedTextBytes, cut where a UTF-8 character begins.
std::string Held(const std::string& text) {
  if (text.size() <= kReportListedTextBytes) return text;
  std::size_t cut = kReportListedTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// The record as the lists of the text report hold it.
ReportRecord Listed(const ReportRecord& r) {
  ReportRecord held{Held(r.machine), Held(r.start),  Held(r.port),    Held(r.model),  Held(r.version),
                    Held(r.outcome), Held(r.reason), Held(r.failure), {}};
  if (r.verification) held.verification = Held(*r.verification);
  return held;
}

// The record fields the report reads: each must be text when it is there.
constexpr const char* kTextFields[] = {"resultado", "motivo", "maquina", "inicio", "porta", "modelo", "versao", "falha", "verificacao"};

bool ParseJson(std::string_view line, nlohmann::json& j, std::string& reason) {
  j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_discarded()) return true;
  reason = texts::kReportNotJson;
  return false;
}

// A line's JSON as a record: nothing, with the reason, when it is none.
std::optional<ReportRecord> RecordOfJson(const nlohmann::json& j, const std::string& stem, std::string& reason) {
  if (!j.is_object()) {
    reason = texts::kReportNotObject;
    return std::nullopt;
  }
  if (!j.contains("resultado")) {
    reason = std::string(texts::kReportMissingField) + "\"resultado\"";
    return std::nullopt;
  }
  // The others are not looked at.
  for (const char* field : kTextFields) {
    if (j.contains(field) && !j[field].is_string()) {
      reason = std::string(texts::kReportField) + "\"" + field + "\"" + texts::kReportNotText;
      return std::nullopt;
    }
  }
  auto text = [&j](const char* field) { return j.contains(field) ? j[field].get<std::string>() : std::string(); };
  ReportRecord record;
  // Records written before the machine was named in them: each PC writes its own file,
  // named after it.
  record.machine = text("maquina");
  if (record.machine.empty()) record.machine = stem;
  record.start = text("inicio");
  record.port = text("porta");
  record.model = ModelOf(text("modelo"));
  record.version = text("versao");
  record.outcome = text("resultado");
  record.reason = text("motivo");
  if (record.reason.empty()) record.reason = texts::kReportNoReason;
  record.failure = text("falha");
  if (j.contains("verificacao")) record.verification = text("verificacao");
  return record;
}

std::optional<ReportRecord> ParseRecord(const std::string& line, const std::string& stem, std::string& reason,
                                        nlohmann::json& j) {
  if (!ParseJson(line, j, reason)) return std::nullopt;
  return RecordOfJson(j, stem, reason);
}

// The record a line read holds: a record line's, or that of our entry in a collector's line
// (its JSON read as a record line's is, "msg" left out). Nothing, with the reason, when it
// holds none; nothing and other set when it is another program's line.
std::optional<ReportRecord> ReadLine(const std::string& line, const std::string& stem, std::string& reason,
                                     nlohmann::json& j, bool& other) {
  other = false;
  CollectedLine collected = ReadSyslogLine(line);
  if (collected.kind == CollectedLine::Kind::kNotCollected) {
    if (!ParseJson(line, j, reason)) return std::nullopt;
    if (!IsJournalEntry(j)) return RecordOfJson(j, stem, reason);
    collected = ReadJournalEntry(j);
  }
  switch (collected.kind) {
    case CollectedLine::Kind::kOther:
      other = true;
      return std::nullopt;
    case CollectedLine::Kind::kOurUnreadable:
      reason = collected.reason;
      return std::nullopt;
    case CollectedLine::Kind::kOurs:
    case CollectedLine::Kind::kNotCollected:
      break;
  }
  if (!ParseJson(collected.payload, j, reason)) return std::nullopt;
  if (!RecordOfCollected(j)) {
    reason = texts::kReportNotObject;
    return std::nullopt;
  }
  return RecordOfJson(j, stem, reason);
}

// Whether a folder's entry is read: record files (*.jsonl), and what collectors write: journalctl's
// output (*.json), rsyslog's files (*.log, and "syslog" and "messages" as Debian and others
// name theirs).
bool IsReportFile(const fs::path& path) {
  const fs::path extension = path.extension();
  const fs::path name = path.filename();
  return extension == ".jsonl" || extension == ".json" || extension == ".log" || name == "syslog" ||
         name == "messages";
}

std::string StemOf(const std::string& file) { return Utf8(fs::path(std::u8string(file.begin(), file.end())).stem()); }

// One file's bytes in chunks, opened only when it is a regular file: a FIFO is never
// waited on, a device never read.
class RecordFileReader {
 public:
  enum class Opened { kYes, kNotRegular, kFailed };

  ~RecordFileReader() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#else
    if (file_ != nullptr) std::fclose(file_);
#endif
  }

  // kFailed with the system's text in error; identity names the file (the same file under
  // two names has the same) for kYes.
  Opened Open(const fs::path& path, std::string& identity, std::string& error) {
#ifndef _WIN32
    // Without waiting for a writer, were it a FIFO; it is not read before fstat has said
    // what it is.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      error = SystemText(errno);
      return Opened::kFailed;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error = SystemText(errno);
      return Opened::kFailed;
    }
    if (!S_ISREG(st.st_mode)) return Opened::kNotRegular;
    identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
#else
    std::error_code code;
    if (!fs::is_regular_file(fs::status(path, code))) {
      if (!code) return Opened::kNotRegular;
      error = code.message();
      return Opened::kFailed;
    }
    file_ = _wfopen(path.c_str(), L"rb");
    if (file_ == nullptr) {
      error = SystemText(errno);
      return Opened::kFailed;
    }
    const fs::path canonical = fs::canonical(path, code);
    identity = Utf8(code ? path : canonical);
#endif
    return Opened::kYes;
  }

  // The bytes read into buffer (0 at the end); -1, with the system's text, when reading failed.
  long Read(char* buffer, std::size_t size, std::string& error) {
#ifndef _WIN32
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      error = SystemText(errno);
      return -1;
    }
#else
    const std::size_t n = std::fread(buffer, 1, size, file_);
    if (n == 0 && std::ferror(file_)) {
      error = SystemText(errno);
      return -1;
    }
    return static_cast<long>(n);
#endif
  }

 private:
#ifndef _WIN32
  int fd_ = -1;
#else
  std::FILE* file_ = nullptr;
#endif
};

class Reader {
 public:
  Reader(ReportInput& input, const RecordSeen& seen) : input_(input), seen_(seen) {}

  // Reads the file's lines, unless this run has read it already.
  void ReadFile(const fs::path& path) {
    const std::string name = Utf8(path);
    RecordFileReader file;
    std::string identity;
    std::string error;
    switch (file.Open(path, identity, error)) {
      case RecordFileReader::Opened::kYes: break;
      case RecordFileReader::Opened::kNotRegular:
        // A path given by itself was looked at before: it has changed since.
        input_.skipped.push_back(text::Escaped(name) + texts::kReportSkippedEntry);
        return;
      case RecordFileReader::Opened::kFailed: Failed(name, error); return;
    }
    if (!read_.insert(identity).second) return;
    ++input_.files;
    const std::string stem = StemOf(name);
    std::string line;
    bool tooLong = false;
    std::size_t number = 0;
    auto end = [&] {
      ++number;
      if (tooLong) {
        input_.AddMalformed(MalformedLine{name, number, texts::kReportLineTooLong});
      } else {
        Line(line, name, stem, number);
      }
      line.clear();
      tooLong = false;
    };
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const long n = file.Read(buffer.data(), buffer.size(), error);
      if (n < 0) {
        Failed(name, error);
        return;
      }
      if (n == 0) break;
      const char* at = buffer.data();
      const char* const stop = at + n;
      while (at < stop) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(stop - at)));
        const char* piece = newline != nullptr ? newline : stop;
        const auto length = static_cast<std::size_t>(piece - at);
        // Past the limit the line is only counted: what comes up to its end is dropped.
        if (!tooLong && line.size() + length > kMaxRecordLineBytes) {
          tooLong = true;
          line.clear();
          line.shrink_to_fit();
        }
        if (!tooLong) line.append(at, length);
        if (newline == nullptr) break;
        end();
        at = newline + 1;
      }
    }
    if (!line.empty() || tooLong) end();
  }

 private:
  void Line(const std::string& line, const std::string& name, const std::string& stem, std::size_t number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;  // an empty line is no record, and no fault
    std::string reason;
    nlohmann::json j;
    bool other = false;
    if (std::optional<ReportRecord> record = ReadLine(line, stem, reason, j, other)) {
      if (seen_) {
        ++input_.records;
        seen_(j, *record);
      } else {
        input_.Add(*record);
      }
    } else if (other) {
      ++input_.otherLines;
    } else {
      input_.AddMalformed(MalformedLine{name, number, reason});
    }
  }

  void Failed(const std::string& name, const std::string& error) {
    input_.AddMalformed(MalformedLine{name, 0, texts::kReportReadFailed + error});
    input_.readErrors.push_back(text::Escaped(name) + ": " + texts::kReportReadFailed + text::Escaped(error));
  }

  ReportInput& input_;
  const RecordSeen& seen_;
  std::set<std::string> read_;
};

std::string Unlisted(std::size_t count) { return std::string(texts::kReportUnlisted) + std::to_string(count); }

// One row per key: how many records of the key ended in each outcome, and their total.
ReportTable CountTable(const std::string& title, const std::string& keyName, bool others,
                       const std::map<std::string, ReportInput::Counts>& counts) {
  ReportTable table{title, {keyName}, {}, 0};
  for (const std::string& outcome : KnownOutcomes()) table.header.push_back(outcome);
  if (others) table.header.push_back(texts::kReportOtherOutcomes);
  table.header.push_back(texts::kReportTotal);
  for (const auto& [key, c] : counts) {
    std::vector<std::string> row{text::Escaped(key)};
    std::size_t total = c.other;
    for (std::size_t i = 0; i < c.known.size(); ++i) {
      row.push_back(std::to_string(c.known[i]));
      total += c.known[i];
    }
    if (others) row.push_back(std::to_string(c.other));
    row.push_back(std::to_string(total));
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace

std::vector<std::string> KnownOutcomes() {
  return {OutcomeName(Outcome::kCorrected), OutcomeName(Outcome::kAlreadyCorrected),
          OutcomeName(Outcome::kLoadFailed), OutcomeName(Outcome::kStopped)};
}

void ReportInput::Add(const ReportRecord& read) {
  ReportRecord record = read;
  std::string machineKey = record.machine;
  for (char& c : machineKey)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  record.machine = machineSpelling.try_emplace(machineKey, record.machine).first->second;
  ++reasons[record.reason];
  ++records;
  if (!record.start.empty()) {
    if (first.empty() || record.start < first) first = record.start;
    if (record.start > last) last = record.start;
  }
  static const std::vector<std::string> known = KnownOutcomes();
  auto count = [&record](Counts& c) {
    if (IsNoAnswer(record)) {
      ++c.noAnswer;
      return;
    }
    const auto index = static_cast<std::size_t>(std::find(known.begin(), known.end(), record.outcome) - known.begin());
    if (index < c.known.size()) {
      ++c.known[index];
    } else {
      ++c.other;
    }
  };
  count(machines[record.machine]);
  if (added) added(record);
  // The ports where no pinpad answered are no corrections: they count only by machine,
  // where a machine with nothing but them is one whose pinpad was not found.
  if (IsNoAnswer(record)) {
    ++noAnswer;
    return;
  }
  ++outcomes[record.outcome];
  count(models[record.model]);
  if (IsFailure(record) && failureCount++ < kReportListedRows) failures.push_back(Listed(record));
  if (record.outcome == OutcomeName(Outcome::kCorrected) && !IsVerified(record) &&
      notVerifiedCount++ < kReportListedRows)
    notVerified.push_back(Listed(record));
}

void ReportInput::AddMalformed(MalformedLine line) {
  if (malformedCount++ >= kReportListedRows) return;
  line.file = Held(line.file);
  malformed.push_back(std::move(line));
}

std::optional<ReportRecord> ParseRecordLine(const std::string& line, const std::string& file, std::string& reason) {
  nlohmann::json j;
  return ParseRecord(line, StemOf(file), reason, j);
}

bool ReadRecordFiles(const std::vector<std::string>& paths, ReportInput& input, std::string& error,
                     const RecordSeen& seen) {
  // Every path is looked at before any is read: a report refused is refused at once.
  std::vector<bool> folders;
  for (const std::string& given : paths) {
    std::error_code code;
    const fs::file_status status = fs::status(fs::path(given), code);
    if (!fs::exists(status)) {
      error = text::Escaped(given) + texts::kReportNoSuchPath;
      return false;
    }
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
      error = text::Escaped(given) + texts::kReportNotRegularPath;
      return false;
    }
    folders.push_back(fs::is_directory(status));
  }
  Reader reader(input, seen);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path path(paths[i]);
    if (!folders[i]) {
      reader.ReadFile(path);
      continue;
    }
    // Each entry with whether it is a regular file (through a link, as it will be opened).
    std::vector<std::pair<fs::path, bool>> entries;
    std::error_code code;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, code), end;
         !code && it != end; it.increment(code)) {
      std::error_code kind;
      if (!IsReportFile(it->path()) || it->is_directory(kind)) continue;
      entries.emplace_back(it->path(), it->is_regular_file(kind));
    }
    if (code) {
      error = text::Escaped(paths[i]) + ": " + code.message();
      return false;
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [file, regular] : entries) {
      if (regular) {
        reader.ReadFile(file);
      } else {
        input.skipped.push_back(text::Escaped(Utf8(file)) + texts::kReportSkippedEntry);
      }
    }
  }
  return true;
}

namespace {

// The known outcomes, then any other a record may hold, so that no record goes uncounted;
// others: whether there was any.
ReportTable OutcomeTable(const ReportInput& input, bool& others) {
  const std::vector<std::string> known = KnownOutcomes();
  ReportTable byOutcome{texts::kReportByOutcome, {texts::kReportOutcome, texts::kReportCount}, {}, 0};
  for (const std::string& outcome : known) {
    const auto found = input.outcomes.find(outcome);
    byOutcome.rows.push_back({outcome, std::to_string(found == input.outcomes.end() ? 0 : found->second)});
  }
  others = false;
  for (const auto& [outcome, count] : input.outcomes) {
    if (std::find(known.begin(), known.end(), outcome) != known.end()) continue;
    others = true;
    byOutcome.rows.push_back({text::Escaped(outcome), std::to_string(count)});
  }
  byOutcome.rows.push_back({texts::kReportTotal, std::to_string(input.records - input.noAnswer)});
  return byOutcome;
}

// Every machine, its corrections and their total, then (where there were any) its ports
// where no pinpad answered.
ReportTable MachineTable(const ReportInput& input, bool others) {
  ReportTable byMachine = CountTable(texts::kReportByMachine, texts::kReportMachine, others, input.machines);
  if (input.noAnswer > 0) {
    byMachine.header.push_back(texts::kNoAnswerResult);
    std::size_t i = 0;
    for (const auto& [machine, counts] : input.machines) byMachine.rows[i++].push_back(std::to_string(counts.noAnswer));
  }
  return byMachine;
}

ReportTable FailureTable(const ReportInput& input) {
  ReportTable failures{texts::kReportFailures,
                       {texts::kReportStart, texts::kReportMachine, texts::kReportPort, texts::kReportModel,
                        texts::kReportOutcome, texts::kReportReason, texts::kReportText},
                       {},
                       input.failureCount - input.failures.size()};
  for (const ReportRecord& r : input.failures)
    failures.rows.push_back(
        {Cell(r.start), Cell(r.machine), Cell(r.port), Cell(r.model), Cell(r.outcome), Cell(r.reason), Cell(r.failure)});
  return failures;
}

ReportTable NotVerifiedTable(const ReportInput& input) {
  ReportTable notVerified{
      texts::kReportNotVerified,
      {texts::kReportStart, texts::kReportMachine, texts::kReportPort, texts::kReportModel, texts::kReportVerification},
      {},
      input.notVerifiedCount - input.notVerified.size()};
  for (const ReportRecord& r : input.notVerified)
    notVerified.rows.push_back({Cell(r.start), Cell(r.machine), Cell(r.port), Cell(r.model),
                                r.verification ? Cell(*r.verification) : texts::kReportNoVerification});
  return notVerified;
}

ReportTable ReasonTable(const ReportInput& input) {
  ReportTable byReason{texts::kReportByReason, {texts::kReportReason, texts::kReportRecords}, {}};
  for (const auto& [reason, count] : input.reasons) byReason.rows.push_back({Cell(reason), std::to_string(count)});
  return byReason;
}

ReportTable MalformedTable(const ReportInput& input) {
  ReportTable malformed{texts::kReportMalformed,
                        {texts::kReportFile, texts::kReportLine, texts::kReportReason},
                        {},
                        input.malformedCount - input.malformed.size()};
  for (const MalformedLine& m : input.malformed)
    malformed.rows.push_back({Cell(m.file), m.line == 0 ? std::string() : std::to_string(m.line), Cell(m.reason)});
  return malformed;
}

}  // namespace

// "N correções (e M portas sem resposta) de K máquinas em F arquivos, de A a B; L linhas
// malformadas".
void WriteReportHeadline(const ReportInput& input, std::ostream& out) {
  out << Counted(input.records - input.noAnswer, "correção", "correções");
  if (input.noAnswer > 0)
    out << " (e " << Counted(input.noAnswer, texts::kReportNoAnswerPort, texts::kReportNoAnswerPorts) << ")";
  out << " de " << Counted(input.machines.size(), "máquina", "máquinas") << " em "
      << Counted(input.files, "arquivo", "arquivos");
  if (!input.first.empty()) out << ", de " << Cell(input.first) << " a " << Cell(input.last);
  out << "; " << Counted(input.malformedCount, "linha malformada", "linhas malformadas");
  if (input.otherLines > 0)
    out << "; " << Counted(input.otherLines, texts::kReportOtherLine, texts::kReportOtherLines);
  out << "\n";
}

namespace {

// One table: its title, then its header and rows with the columns aligned.
void WriteReportTable(const ReportTable& table, std::ostream& out) {
  out << "\n" << table.title << "\n";
  if (table.rows.empty()) {
    out << "  " << texts::kReportNone << "\n";
    return;
  }
  std::vector<std::size_t> widths(table.header.size(), 0);
  auto measure = [&widths](const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  };
  measure(table.header);
  for (const auto& row : table.rows) measure(row);
  auto print = [&out, &widths](const std::vector<std::string>& row) {
    std::string line = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += " " + row[i];
      // The last column is not padded: no trailing blanks.
      if (i + 1 < row.size()) line += std::string(widths[i] - Columns(row[i]) + 1, ' ');
    }
    // Nor behind an empty last cell.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
  };
  print(table.header);
  for (const auto& row : table.rows) print(row);
  if (table.unlisted > 0) out << "  " << Unlisted(table.unlisted) << "\n";
}

}  // namespace

std::vector<ReportTable> ReportTables(const ReportInput& input) {
  bool others = false;
  std::vector<ReportTable> tables;
  tables.push_back(OutcomeTable(input, others));
  tables.push_back(CountTable(texts::kReportByModel, texts::kReportModel, others, input.models));
  tables.push_back(MachineTable(input, others));
  tables.push_back(FailureTable(input));
  tables.push_back(NotVerifiedTable(input));
  tables.push_back(ReasonTable(input));
  tables.push_back(MalformedTable(input));
  return tables;
}

void WriteReportText(const ReportInput& input, std::ostream& out) {
  WriteReportHeadline(input, out);
  for (const ReportTable& table : ReportTables(input)) WriteReportTable(table, out);
}

std::vector<std::string> RecordFields() {
  // As the record file writes them: a field a record line gains is a column here too.
  CorrectionRecord sample;
  sample.verification = std::string();
  std::vector<std::string> fields;
  const nlohmann::ordered_json line = nlohmann::ordered_json::parse(RecordLine(sample));
  for (const auto& [key, value] : line.items()) fields.push_back(key);
  return fields;
}

std::string CsvCell(const std::string& value, bool text) {
  std::string cell = text::Escaped(value);
  if (text && !cell.empty() && std::strchr("=+-@\t\r", cell.front()) != nullptr) cell.insert(cell.begin(), '\'');
  if (cell.find_first_of(";,\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void WriteCsvHeader(std::ostream& out) {
  out << "\xEF\xBB\xBF";  // a spreadsheet reads the accents as UTF-8 only with it
  const std::vector<std::string> fields = RecordFields();
  for (std::size_t i = 0; i < fields.size(); ++i) out << (i > 0 ? ";" : "") << CsvCell(fields[i], false);
  out << "\r\n";
}

void WriteCsvRow(const nlohmann::json& line, const ReportRecord& record, std::ostream& out) {
  static const std::vector<std::string> fields = RecordFields();
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ';';
    const std::string& field = fields[i];
    if (field == "maquina") {
      row += CsvCell(record.machine, true);
      continue;
    }
    const auto found = line.find(field);
    if (found == line.end() || found->is_null()) continue;
    if (found->is_string()) {
      row += CsvCell(found->get<std::string>(), true);
    } else if (found->is_number()) {
      // As a spreadsheet set to Portuguese reads a number: with a decimal comma.
      std::string number = found->dump();
      std::replace(number.begin(), number.end(), '.', ',');
      row += CsvCell(number, false);
    } else {
      row += CsvCell(found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true);
    }
  }
  out << row << "\r\n";
}

int RunReport(const std::vector<std::string>& paths, bool csv, std::ostream& out, std::ostream& err) {
  ReportInput input;
  return RunReport(paths, csv, input, out, err);
}

int RunReport(const std::vector<std::string>& paths, bool csv, ReportInput& input, std::ostream& out,
              std::ostream& err) {
  std::string error;
  RecordSeen row;
  bool headed = false;
  if (csv) {
    row = [&out, &headed](const nlohmann::json& line, const ReportRecord& record) {
      if (!headed) WriteCsvHeader(out);
      headed = true;
      WriteCsvRow(line, record, out);
    };
  }
  if (!ReadRecordFiles(paths, input, error, row)) {
    err << "pinpadfix-cli: --report: " << error << "\n";
    return kExitUsage;
  }
  if (csv) {
    if (!headed) WriteCsvHeader(out);
  } else {
    WriteReportText(input, out);
  }
  out << std::flush;
  for (const std::string& line : input.skipped) err << "pinpadfix-cli: --report: " << line << "\n";
  if (csv && input.malformedCount > 0) {
    err << "pinpadfix-cli: --report: "
        << Counted(input.malformedCount, "linha malformada", "linhas malformadas") << texts::kReportCsvMalformed << "\n";
  }
  if (csv && input.otherLines > 0)
    err << "pinpadfix-cli: --report: " << Counted(input.otherLines, texts::kReportOtherLine, texts::kReportOtherLines)
        << "\n";
  for (const std::string& line : input.readErrors) err << "pinpadfix-cli: --report: " << line << "\n";
  err << std::flush;
  return input.readErrors.empty() ? kExitCorrected : kExitReadFailed;
}

}  // namespace app
