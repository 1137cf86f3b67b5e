// What is kept of one correction: the fields of its record line, the words for its outcome,
// its start time and the program's version. The file the lines go to is the bench's
// (app/evidence/record_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "app/flow/notice.h"

namespace app {

struct CorrectionRecord {
  std::string startTime;  // ISO 8601, local time with its offset from UTC
  std::string port;
  std::string portDescription;  // what the system tells of the port's device (DescriptionText)
  // The identity as the pinpad sent it (converted to UTF-8); empty when it never answered.
  std::string maker;
  std::string model;
  std::string version;
  std::string identityBlock;
  std::string outcome;  // see OutcomeName
  std::string reason;   // see ReasonName; empty in lines written before it was kept
  std::int64_t bytesAcknowledged = 0;
  double loadSeconds = 0;
  std::string failureText;  // the text of the failure's box; empty when there was none
  std::string programVersion;
  std::string packageSha256;
  // After a load that was checked: "verificado: v4.30z", "não voltou" or "versão inesperada".
  std::optional<std::string> verification;
  std::string machine;   // the computer's name; empty when the system gave none
  std::string frontEnd;  // which front end ran the correction: kFrontEndWindow...
};

// The fields of a record line, in the order the line has them. Their names are the record
// file's format: the writer (RecordLine) and the reader (--report) both take them from
// kRecordFieldNames, and nowhere else.
enum class RecordField {
  kStart,
  kPort,
  kPortDescription,
  kMaker,
  kModel,
  kVersion,
  kIdentityBlock,
  kOutcome,
  kReason,
  kBytesAcknowledged,
  kLoadSeconds,
  kFailureText,
  kProgramVersion,
  kPackageSha256,
  kMachine,
  kFrontEnd,
  kVerification,  // only in lines of loads that were checked
};

struct RecordFieldName {
  RecordField field;
  const char* name;
};

inline constexpr RecordFieldName kRecordFieldNames[] = {
    {RecordField::kStart, "inicio"},
    {RecordField::kPort, "porta"},
    {RecordField::kPortDescription, "descricao_porta"},
    {RecordField::kMaker, "fabricante"},
    {RecordField::kModel, "modelo"},
    {RecordField::kVersion, "versao"},
    {RecordField::kIdentityBlock, "identificacao"},
    {RecordField::kOutcome, "resultado"},
    {RecordField::kReason, "motivo"},
    {RecordField::kBytesAcknowledged, "bytes_confirmados"},
    {RecordField::kLoadSeconds, "segundos"},
    {RecordField::kFailureText, "falha"},
    {RecordField::kProgramVersion, "versao_programa"},
    {RecordField::kPackageSha256, "sha256_pacote"},
    {RecordField::kMachine, "maquina"},
    {RecordField::kFrontEnd, "interface"},
    {RecordField::kVerification, "verificacao"},
};

// Each field at its own place in the table, so that a field finds its name by its number.
constexpr bool RecordFieldsInOrder() {
  for (std::size_t i = 0; i < std::size(kRecordFieldNames); ++i)
    if (static_cast<std::size_t>(kRecordFieldNames[i].field) != i) return false;
  return true;
}
static_assert(RecordFieldsInOrder());

// "inicio" for RecordField::kStart: the field's name in a record line.
constexpr const char* FieldName(RecordField field) { return kRecordFieldNames[static_cast<std::size_t>(field)].name; }

// The record's words for the front ends.
inline constexpr const char* kFrontEndWindow = "janela";
inline constexpr const char* kFrontEndTerminal = "terminal";
inline constexpr const char* kFrontEndBench = "bancada";

// The record's word for how a run ended.
std::string OutcomeName(Outcome outcome);

// The record's word for why a run ended: the "motivo" of its record line, of its run log's
// "Resultado" line and of the bench's table.
std::string ReasonName(EndReason reason);

// "2026-12-15T10:55:03-03:00": a local time and its offset from UTC in seconds.
std::string FormatIsoTime(const std::tm& local, long offsetSeconds);
// The current local time in that form.
std::string LocalIsoTimeNow();

// The program's version, as --version prints it and every record line carries it.
std::string ProgramVersion();

// Where the record lines of finished runs go (the bench's record file).
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Said, with the line to show, while the line waits for another program to let the file go.
  using Awaiting = std::function<void(const std::string& line)>;
  // Appends the record as one line; false when it could not be written, with the reason in
  // reason when one is asked for.
  virtual bool Append(const CorrectionRecord& record, std::string* reason = nullptr, const Awaiting& awaiting = {}) = 0;
  // Where the lines go, as the technician named it or the default.
  virtual const std::string& Path() const = 0;
};

}  // namespace app
