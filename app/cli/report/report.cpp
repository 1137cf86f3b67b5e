#include "app/cli/report/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/cli/report/collected_line.h"
#include "app/cli/terminal/exit_codes.h"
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

std::string SystemText(int error) { return std::generic_category().message(error); }

// A text as the report holds it: at most kReportListedTextBytes, cut where a UTF-8
// character begins.
std::string Held(const std::string& text) {
  if (text.size() <= kReportListedTextBytes) return text;
  std::size_t cut = kReportListedTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// The record as the lists of the report hold it.
ReportRecord Listed(const ReportRecord& r) {
  ReportRecord held{Held(r.machine), Held(r.start),   Held(r.port),
                    Held(r.model),   Held(r.version), Held(r.outcome),
                    Held(r.reason),  Held(r.failure), {}};
  if (r.verification) held.verification = Held(*r.verification);
  return held;
}

// The record fields the report reads: each must be text when it is there.
constexpr RecordField kTextFields[] = {RecordField::kOutcome, RecordField::kReason,      RecordField::kMachine,
                                       RecordField::kStart,   RecordField::kPort,        RecordField::kModel,
                                       RecordField::kVersion, RecordField::kFailureText, RecordField::kVerification};

// The deepest nesting of arrays and objects in text, counted without parsing it; stops
// counting past limit.
std::size_t NestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        if (deepest > limit) return deepest;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

std::string StemOf(const std::string& file) { return Utf8(fs::path(std::u8string(file.begin(), file.end())).stem()); }

// One file's data in chunks, opened only when it is a regular file: a FIFO is never waited
// on, a device never read. Holes are never read (they are counted as the zeros they stand
// for); where the file system cannot tell its holes, no more bytes are read than the file
// takes on disk, so that a file many times larger than its disk space costs what it takes,
// not what it claims. (Where it can, the data alone is read, and a compressed file system's
// smaller disk space cuts nothing.)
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
    size_ = static_cast<unsigned long long>(st.st_size);
    // What the file takes on disk; a file the system counts no blocks for (a small one kept
    // inside its folder's entry, a file of /proc) may still be read up to one chunk.
    budget_ = std::max<unsigned long long>(static_cast<unsigned long long>(st.st_blocks) * 512, kChunkBytes);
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

  static constexpr std::size_t kChunkBytes = 64 * 1024;

  // The next piece of the file: bytes read into buffer (their count), or a hole (zeros, their
  // count in hole, nothing in buffer); 0 and no hole at the end; -1, with the system's text,
  // when reading failed.
  long Next(char* buffer, unsigned long long& hole, std::string& error) {
    hole = 0;
#ifndef _WIN32
    if (!seekable_ && budget_ == 0) {
      // Whether anything was left: one byte more tells.
      char probe = 0;
      capped_ = ::pread(fd_, &probe, 1, static_cast<off_t>(offset_)) > 0 || offset_ < size_;
      return 0;
    }
    if (seekable_ && offset_ >= dataEnd_) {
      if (atEnd_) return 0;
      SeekData(hole);
      if (hole > 0 || atEnd_) return 0;
    }
    std::size_t want = kChunkBytes;
    if (seekable_ && dataEnd_ > offset_)
      want = static_cast<std::size_t>(std::min<unsigned long long>(want, dataEnd_ - offset_));
    if (!seekable_) want = static_cast<std::size_t>(std::min<unsigned long long>(want, budget_));
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(offset_));
      if (n >= 0) {
        Took(n);
        return static_cast<long>(n);
      }
      if (errno == EINTR) continue;
      // A file that cannot be read at an offset (/proc's) is read from where it stands.
      if (errno == ESPIPE || errno == EINVAL) {
        const ssize_t m = ::read(fd_, buffer, want);
        if (m >= 0) {
          Took(m);
          return static_cast<long>(m);
        }
      }
      error = SystemText(errno);
      return -1;
    }
#else
    const std::size_t n = std::fread(buffer, 1, kChunkBytes, file_);
    if (n == 0 && std::ferror(file_)) {
      error = SystemText(errno);
      return -1;
    }
    return static_cast<long>(n);
#endif
  }

  // Whether reading ended at the file's disk space, before its end.
  bool Capped() const { return capped_; }

 private:
#ifndef _WIN32
  // Moves offset_ to the next data, the hole before it in hole; at the end when only a hole
  // is left. A file system that cannot tell its holes has the file read as it comes.
  void SeekData(unsigned long long& hole) {
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset_), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      hole = size_ > offset_ ? size_ - offset_ : 0;
      atEnd_ = true;
      return;
    }
    const off_t end = data < 0 ? -1 : ::lseek(fd_, data, SEEK_HOLE);
    if (end < 0) {
      seekable_ = false;
      return;
    }
    hole = static_cast<unsigned long long>(data) - offset_;
    offset_ = static_cast<unsigned long long>(data);
    dataEnd_ = static_cast<unsigned long long>(end);
  }

  void Took(ssize_t n) {
    const auto bytes = static_cast<unsigned long long>(n);
    offset_ += bytes;
    budget_ -= std::min(budget_, bytes);
  }

  int fd_ = -1;
  unsigned long long size_ = 0;
  unsigned long long offset_ = 0;
  unsigned long long dataEnd_ = 0;  // where the data being read ends (a hole or the end begins)
  unsigned long long budget_ = 0;   // the bytes that may still be read
  bool seekable_ = true;
  bool atEnd_ = false;
#else
  std::FILE* file_ = nullptr;
#endif
  bool capped_ = false;
};

// Whether a folder's entry is read: record files (*.jsonl), and what log collectors write:
// journalctl's output (*.json), rsyslog's files (*.log, and "syslog" and "messages", as
// Debian and others name theirs).
bool IsReportFile(const fs::path& path) {
  const fs::path extension = path.extension();
  const fs::path name = path.filename();
  return extension == ".jsonl" || extension == ".json" || extension == ".log" || name == "syslog" || name == "messages";
}

// Every file under folder that IsReportFile, with whether it is a regular file (through a link, as it
// will be opened), in name order. One folder is open at a time, whatever the depth; a link
// to a folder is not followed. False, with the reason, when folder itself cannot be listed;
// a subfolder that cannot is one line of skipped.
bool ListFolder(const fs::path& folder, std::vector<std::pair<fs::path, bool>>& entries, std::string& error,
                std::vector<std::string>& skipped) {
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code code;
    for (fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, code), end;
         !code && it != end; it.increment(code)) {
      std::error_code kind;
      if (fs::is_directory(it->symlink_status(kind))) {
        pending.push_back(it->path());
        continue;
      }
      if (!IsReportFile(it->path()) || it->is_directory(kind)) continue;
      entries.emplace_back(it->path(), it->is_regular_file(kind));
    }
    if (!code) continue;
    if (current == folder) {
      error = text::Escaped(Utf8(folder)) + ": " + code.message();
      return false;
    }
    skipped.push_back(text::Escaped(Utf8(current)) + texts::kReportFolderUnread + code.message());
  }
  std::sort(entries.begin(), entries.end());
  return true;
}

class Reader {
 public:
  Reader(ReportData& data, const RecordSeen& seen) : data_(data), seen_(seen) {}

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
        data_.skipped.push_back(text::Escaped(name) + texts::kReportSkippedEntry);
        return;
      case RecordFileReader::Opened::kFailed: Failed(name, error); return;
    }
    if (!read_.insert(identity).second) return;
    ++data_.files;
    line_.clear();
    tooLong_ = false;
    number_ = 0;
    std::vector<char> buffer(RecordFileReader::kChunkBytes);
    for (;;) {
      unsigned long long hole = 0;
      const long n = file.Next(buffer.data(), hole, error);
      if (n < 0) {
        Failed(name, error);
        return;
      }
      if (hole > 0) {
        Append(nullptr, hole);
        continue;
      }
      if (n == 0) break;
      Bytes(buffer.data(), static_cast<std::size_t>(n), name);
    }
    if (!line_.empty() || tooLong_) End(name);
    if (file.Capped()) {
      // The report is not whole: said as a read that failed.
      data_.AddMalformed(MalformedLine{name, 0, texts::kReportReadCapped});
      data_.readErrors.push_back(text::Escaped(name) + ": " + texts::kReportReadCapped);
    }
  }

 private:
  // A piece of the line being read (a hole's zeros without bytes: no line ends in them);
  // past the limit the line is only counted, what comes up to its end dropped.
  void Append(const char* bytes, unsigned long long length) {
    if (!tooLong_ && line_.size() + length > kMaxRecordLineBytes) {
      tooLong_ = true;
      line_.clear();
      line_.shrink_to_fit();
    }
    if (tooLong_) return;
    if (bytes == nullptr) {
      line_.append(static_cast<std::size_t>(length), '\0');
    } else {
      line_.append(bytes, static_cast<std::size_t>(length));
    }
  }

  void Bytes(const char* at, std::size_t size, const std::string& name) {
    const char* const stop = at + size;
    while (at < stop) {
      const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(stop - at)));
      const char* piece = newline != nullptr ? newline : stop;
      Append(at, static_cast<std::size_t>(piece - at));
      if (newline == nullptr) break;
      End(name);
      at = newline + 1;
    }
  }

  void End(const std::string& name) {
    ++number_;
    if (tooLong_) {
      data_.AddMalformed(MalformedLine{name, number_, texts::kReportLineTooLong});
    } else {
      Line(line_, name, number_);
    }
    line_.clear();
    tooLong_ = false;
  }

  void Line(const std::string& line, const std::string& name, std::size_t number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;  // an empty line is no record, and no fault
    std::string reason;
    bool other = false;
    std::optional<nlohmann::json> object = RecordObjectOfLine(line, reason, &other);
    std::optional<ReportRecord> record;
    if (object) record = RecordOfObject(*object, name, reason);
    if (other) {
      ++data_.otherLines;
    } else if (!record) {
      data_.AddMalformed(MalformedLine{name, number, reason});
    } else if (seen_) {
      ++data_.records;
      seen_(*object, *record);
    } else {
      data_.Add(*record);
    }
  }

  void Failed(const std::string& name, const std::string& error) {
    data_.AddMalformed(MalformedLine{name, 0, texts::kReportReadFailed + error});
    data_.readErrors.push_back(text::Escaped(name) + ": " + texts::kReportReadFailed + text::Escaped(error));
  }

  ReportData& data_;
  const RecordSeen& seen_;
  std::set<std::string> read_;
  std::string line_;
  bool tooLong_ = false;
  std::size_t number_ = 0;
};

// Counts one run under key, spelled name: a key beyond those held counts in beyond.
void Count(KeyedCounts& counts, const std::string& key, const std::string& name, RunKind kind) {
  auto found = counts.rows.find(key);
  if (found == counts.rows.end()) {
    if (counts.rows.size() >= kReportMaxKeys) {
      ++counts.beyond[kind];
      ++counts.beyondRecords;
      return;
    }
    found = counts.rows.emplace(key, KeyedCounts::Row{name, {}}).first;
  }
  ++found->second.counts[kind];
}

// "2026-12-15" of "2026-12-15T10:00:00-03:00"; kReportNoDate when the start has no date.
std::string DayOf(const std::string& start) {
  const bool dated =
      start.size() >= 10 && start[4] == '-' && start[7] == '-' &&
      std::all_of(start.begin(), start.begin() + 10, [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
  return dated ? start.substr(0, 10) : texts::kReportNoDate;
}

}  // namespace

std::size_t RunCounts::Runs() const {
  std::size_t total = 0;
  for (const std::size_t n : byKind) total += n;
  return total;
}

RunKind KindOf(const ReportRecord& record) {
  if (record.outcome == OutcomeName(Outcome::kCorrected)) return RunKind::kCorrected;
  if (record.outcome == OutcomeName(Outcome::kAlreadyCorrected)) return RunKind::kAlreadyCorrected;
  if (record.outcome == texts::kNoAnswerResult || record.reason == ReasonName(EndReason::kNotFound) ||
      record.reason == ReasonName(EndReason::kNoAnswer) || record.reason == ReasonName(EndReason::kPortError))
    return RunKind::kWithoutPinpad;
  return RunKind::kFailed;
}

std::string KindName(RunKind kind) {
  switch (kind) {
    case RunKind::kCorrected: return texts::kReportKindCorrected;
    case RunKind::kAlreadyCorrected: return texts::kReportKindAlreadyCorrected;
    case RunKind::kFailed: return texts::kReportKindFailed;
    case RunKind::kWithoutPinpad: break;
  }
  return texts::kReportKindWithoutPinpad;
}

void ReportData::Add(const ReportRecord& read) {
  const RunKind kind = KindOf(read);
  ++records;
  ++runs[kind];
  if (!read.start.empty()) {
    const std::string start = Held(read.start);
    if (first.empty() || start < first) first = start;
    if (start > last) last = start;
  }
  const std::string machine = Held(read.machine);
  std::string machineKey = machine;
  for (char& c : machineKey)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  Count(machines, machineKey, machine, kind);
  const std::string day = DayOf(read.start);
  Count(days, day, day, kind);
  const std::string reason = Held(read.reason);
  Count(reasons, reason, reason, kind);
  const std::string outcome = Held(read.outcome);
  Count(outcomes, outcome, outcome, kind);
  if (kind == RunKind::kWithoutPinpad) return;
  const std::string model = Held(read.model);
  Count(models, model, model, kind);
  const std::string version = read.version.empty() ? std::string(texts::kReportNoVersion) : Held(read.version);
  Count(versions, version, version, kind);
  if (kind == RunKind::kFailed && failureCount++ < kReportListedRows) failures.push_back(Listed(read));
  if (kind == RunKind::kCorrected && !IsVerified(read) && notVerifiedCount++ < kReportListedRows)
    notVerified.push_back(Listed(read));
}

void ReportData::AddMalformed(MalformedLine line) {
  if (malformedCount++ >= kReportListedRows) return;
  line.file = Held(line.file);
  line.reason = Held(line.reason);
  malformed.push_back(std::move(line));
}

std::optional<nlohmann::json> ParseBoundedJson(std::string_view text, std::string& reason) {
  if (NestingDepth(text, kMaxRecordDepth) > kMaxRecordDepth) {
    reason = std::string(texts::kReportTooDeep) + std::to_string(kMaxRecordDepth) + texts::kReportLevels;
    return std::nullopt;
  }
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    reason = texts::kReportNotJson;
    return std::nullopt;
  }
  return j;
}

std::optional<nlohmann::json> RecordObjectOfLine(std::string_view line, std::string& reason, bool* other) {
  if (other != nullptr) *other = false;
  CollectedLine collected = ReadSyslogLine(line);
  if (collected.kind == CollectedLine::Kind::kNotCollected) {
    std::optional<nlohmann::json> object = ParseBoundedJson(line, reason);
    if (!object || !IsJournalEntry(*object)) return object;
    collected = ReadJournalEntry(*object);
  }
  switch (collected.kind) {
    case CollectedLine::Kind::kOther:
      if (other != nullptr) *other = true;
      reason = texts::kReportOtherLines;
      return std::nullopt;
    case CollectedLine::Kind::kOurUnreadable: reason = collected.reason; return std::nullopt;
    case CollectedLine::Kind::kOurs:
    case CollectedLine::Kind::kNotCollected: break;
  }
  // Our entry's JSON is outside text like a record line: the same bounds, the same parser.
  std::optional<nlohmann::json> object = ParseBoundedJson(collected.payload, reason);
  if (object && !RecordOfCollected(*object)) {
    reason = texts::kReportNotObject;
    return std::nullopt;
  }
  return object;
}

std::optional<ReportRecord> RecordOfObject(const nlohmann::json& j, const std::string& file, std::string& reason) {
  if (!j.is_object()) {
    reason = texts::kReportNotObject;
    return std::nullopt;
  }
  const char* const outcomeField = FieldName(RecordField::kOutcome);
  if (!j.contains(outcomeField)) {
    reason = std::string(texts::kReportMissingField) + "\"" + outcomeField + "\"";
    return std::nullopt;
  }
  // The others are not looked at.
  for (const RecordField field : kTextFields) {
    const char* const name = FieldName(field);
    if (j.contains(name) && !j[name].is_string()) {
      reason = std::string(texts::kReportField) + "\"" + name + "\"" + texts::kReportNotText;
      return std::nullopt;
    }
  }
  auto text = [&j](RecordField field) {
    const auto found = j.find(FieldName(field));
    return found != j.end() ? found->get<std::string>() : std::string();
  };
  ReportRecord record;
  // Records written before the machine was named in them: each PC writes its own file,
  // named after it.
  record.machine = text(RecordField::kMachine);
  if (record.machine.empty()) record.machine = StemOf(file);
  record.start = text(RecordField::kStart);
  record.port = text(RecordField::kPort);
  record.model = ModelOf(text(RecordField::kModel));
  record.version = Trimmed(text(RecordField::kVersion));
  record.outcome = text(RecordField::kOutcome);
  record.reason = text(RecordField::kReason);
  if (record.reason.empty()) record.reason = texts::kReportNoReason;
  record.failure = text(RecordField::kFailureText);
  if (j.contains(FieldName(RecordField::kVerification))) record.verification = text(RecordField::kVerification);
  return record;
}

std::optional<ReportRecord> ParseRecordLine(const std::string& line, const std::string& file, std::string& reason) {
  const std::optional<nlohmann::json> object = RecordObjectOfLine(line, reason);
  if (!object) return std::nullopt;
  return RecordOfObject(*object, file, reason);
}

bool ReadRecordFiles(const std::vector<std::string>& paths, ReportData& data, std::string& error,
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
  Reader reader(data, seen);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path path(paths[i]);
    if (!folders[i]) {
      reader.ReadFile(path);
      continue;
    }
    std::vector<std::pair<fs::path, bool>> entries;
    if (!ListFolder(path, entries, error, data.skipped)) return false;
    for (const auto& [file, regular] : entries) {
      if (regular) {
        reader.ReadFile(file);
      } else {
        data.skipped.push_back(text::Escaped(Utf8(file)) + texts::kReportSkippedEntry);
      }
    }
  }
  return true;
}

std::vector<std::string> RecordFields() {
  std::vector<std::string> fields;
  for (const RecordFieldName& entry : kRecordFieldNames) fields.emplace_back(entry.name);
  return fields;
}

std::string CsvCell(const std::string& value, bool text) {
  std::string cell = text::Escaped(value, text::LineEnds::kKept);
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
  std::string row;
  bool firstCell = true;
  for (const RecordFieldName& entry : kRecordFieldNames) {
    if (!firstCell) row += ';';
    firstCell = false;
    if (entry.field == RecordField::kMachine) {
      row += CsvCell(record.machine, true);
      continue;
    }
    const auto found = line.find(entry.name);
    if (found == line.end() || found->is_null()) continue;
    if (found->is_string()) {
      row += CsvCell(found->get<std::string>(), true);
    } else if (found->is_number()) {
      // As a spreadsheet set to Portuguese reads a number: with a decimal comma.
      std::string number = found->dump();
      std::replace(number.begin(), number.end(), '.', ',');
      row += CsvCell(number, false);
    } else {
      // Nested at most kMaxRecordDepth deep: the line was measured before it was parsed.
      row += CsvCell(found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true);
    }
  }
  out << row << "\r\n";
}

int RunReport(const std::vector<std::string>& paths, bool csv, std::ostream& out, std::ostream& err,
              std::size_t columns) {
  ReportData data;
  return RunReport(paths, csv, data, out, err, columns);
}

int RunReport(const std::vector<std::string>& paths, bool csv, ReportData& data, std::ostream& out, std::ostream& err,
              std::size_t columns) {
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
  if (!ReadRecordFiles(paths, data, error, row)) {
    err << "pinpadfix-cli: --report: " << error << "\n";
    return kExitUsage;
  }
  if (csv) {
    if (!headed) WriteCsvHeader(out);
  } else {
    WriteReportText(data, out, columns);
  }
  out << std::flush;
  for (const std::string& line : data.skipped) err << "pinpadfix-cli: --report: " << line << "\n";
  if (csv && data.malformedCount > 0) {
    err << "pinpadfix-cli: --report: " << data.malformedCount
        << (data.malformedCount == 1 ? " linha malformada" : " linhas malformadas") << texts::kReportCsvMalformed
        << "\n";
  }
  if (csv && data.otherLines > 0) {
    err << "pinpadfix-cli: --report: " << texts::kReportOtherLines << data.otherLines << "\n";
  }
  for (const std::string& line : data.readErrors) err << "pinpadfix-cli: --report: " << line << "\n";
  err << std::flush;
  return data.readErrors.empty() ? kExitCorrected : kExitReadFailed;
}

}  // namespace app
