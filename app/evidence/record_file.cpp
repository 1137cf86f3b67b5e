#include "app/evidence/record_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/evidence/machine_name.h"
#include "app/evidence/record_lock.h"
#include "app/evidence/state_folder.h"
#include "platform/state_file.h"
#include "text/escape.h"

namespace app {

namespace {

// One field's value in a record line. The texts from outside are kept as they came; JSON
// holds UTF-8 only, so a byte that is none is kept as "\xHH".
nlohmann::ordered_json FieldValue(const CorrectionRecord& r, RecordField field) {
  const auto kept = [](const std::string& text) { return text::WellFormed(text); };
  switch (field) {
    case RecordField::kStart: return r.startTime;
    case RecordField::kPort: return kept(r.port);
    case RecordField::kPortDescription: return kept(r.portDescription);
    case RecordField::kMaker: return kept(r.maker);
    case RecordField::kModel: return kept(r.model);
    case RecordField::kVersion: return kept(r.version);
    case RecordField::kIdentityBlock: return kept(r.identityBlock);
    case RecordField::kOutcome: return r.outcome;
    case RecordField::kReason: return r.reason;
    case RecordField::kBytesAcknowledged: return r.bytesAcknowledged;
    case RecordField::kLoadSeconds: return r.loadSeconds;
    case RecordField::kFailureText: return kept(r.failureText);
    case RecordField::kProgramVersion: return r.programVersion;
    case RecordField::kPackageSha256: return r.packageSha256;
    case RecordField::kMachine: return kept(r.machine);
    case RecordField::kFrontEnd: return r.frontEnd;
    case RecordField::kVerification: return kept(r.verification.value_or(std::string()));
  }
  return nullptr;
}

}  // namespace

std::string RecordLine(const CorrectionRecord& r, JsonText form) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  for (const RecordFieldName& entry : kRecordFieldNames) {
    if (entry.field == RecordField::kVerification && !r.verification) continue;
    nlohmann::ordered_json value = FieldValue(r, entry.field);
    // The texts from outside are kept as they came; JSON holds UTF-8 only, so a byte that
    // is none is kept as "\xHH".
    if (value.is_string()) value = text::WellFormed(value.get<std::string>());
    line[entry.name] = std::move(value);
  }
  return line.dump(-1, ' ', form == JsonText::kAscii, nlohmann::ordered_json::error_handler_t::replace);
}

CorrectionRecord Stamped(const CorrectionRecord& record, const std::string& machine, const std::string& frontEnd) {
  CorrectionRecord stamped = record;
  if (stamped.machine.empty()) stamped.machine = machine;
  if (stamped.frontEnd.empty()) stamped.frontEnd = frontEnd;
  return stamped;
}

std::string DefaultRecordPath() {
  const std::filesystem::path folder = StateFolder();
  if (folder.empty()) return {};
  return (folder / "corrections.jsonl").string();
}

RecordFile::RecordFile(std::string path, std::string frontEnd, LockedAppend::StopCount stops)
    : path_(std::move(path)), machine_(MachineName()), frontEnd_(std::move(frontEnd)), stops_(std::move(stops)) {}

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string& error, std::string frontEnd,
                                             LockedAppend::Awaiting awaiting, LockedAppend::StopCount stops) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(path).parent_path();
  std::uint32_t made = 0;
  platform::PathRefusal refused;
  if (!parent.empty() && !platform::MakePrivateFolders(parent, made, &refused)) {
    error = refused.kind != platform::PathRefusal::Kind::kNone ? RefusalText(refused) : platform::FileErrorText(made);
    return nullptr;
  }
  KeepStateFolderPrivate(parent);
  // Opened and locked as each line will be: a file system that takes no locks, a FIFO or a
  // link at the name are found now, before any pinpad is touched, not at the first line.
  std::unique_ptr<LockedAppend> file = LockedAppend::Open(path, error, awaiting, LockedAppend::kLockWaitMs, stops);
  if (!file) return nullptr;
  if (!file->Close()) {
    error = "erro ao fechar o arquivo";
    return nullptr;
  }
  return std::unique_ptr<RecordFile>(new RecordFile(path, std::move(frontEnd), std::move(stops)));
}

bool RecordFile::Append(const CorrectionRecord& record, std::string* reason, const Awaiting& awaiting) {
  const std::string line = RecordLine(Stamped(record, machine_, frontEnd_)) + "\n";
  // The file lock keeps other programs out; the threads of this one, which a POSIX record
  // lock does not tell apart, wait here.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  const std::unique_ptr<LockedAppend> file =
      LockedAppend::Open(path_, error, awaiting, LockedAppend::kLockWaitMs, stops_);
  if (!file) {
    if (reason != nullptr) *reason = error;
    return false;
  }
  const bool written = file->Write(line);
  const bool closed = file->Close();
  if (!(written && closed) && reason != nullptr) *reason = file->Reason();
  return written && closed;
}

}  // namespace app
