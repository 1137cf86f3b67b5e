#include "app/evidence/record_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/evidence/machine_name.h"
#include "app/evidence/record_lock.h"
#include "app/evidence/state_folder.h"
#include "platform/state_file.h"

namespace app {

namespace {

// One field's value in a record line.
nlohmann::ordered_json FieldValue(const CorrectionRecord& r, RecordField field) {
  switch (field) {
    case RecordField::kStart: return r.startTime;
    case RecordField::kPort: return r.port;
    case RecordField::kPortDescription: return r.portDescription;
    case RecordField::kMaker: return r.maker;
    case RecordField::kModel: return r.model;
    case RecordField::kVersion: return r.version;
    case RecordField::kIdentityBlock: return r.identityBlock;
    case RecordField::kOutcome: return r.outcome;
    case RecordField::kReason: return r.reason;
    case RecordField::kBytesAcknowledged: return r.bytesAcknowledged;
    case RecordField::kLoadSeconds: return r.loadSeconds;
    case RecordField::kFailureText: return r.failureText;
    case RecordField::kProgramVersion: return r.programVersion;
    case RecordField::kPackageSha256: return r.packageSha256;
    case RecordField::kMachine: return r.machine;
    case RecordField::kFrontEnd: return r.frontEnd;
    case RecordField::kVerification: return r.verification.value_or(std::string());
  }
  return nullptr;
}

}  // namespace

std::string RecordLine(const CorrectionRecord& r) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  for (const RecordFieldName& entry : kRecordFieldNames) {
    if (entry.field == RecordField::kVerification && !r.verification) continue;
    line[entry.name] = FieldValue(r, entry.field);
  }
  // The identity comes from the device: a byte that is not UTF-8 must not cost the line.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string DefaultRecordPath() {
  const std::filesystem::path folder = StateFolder();
  if (folder.empty()) return {};
  return (folder / "corrections.jsonl").string();
}

RecordFile::RecordFile(std::string path, std::string frontEnd)
    : path_(std::move(path)), machine_(MachineName()), frontEnd_(std::move(frontEnd)) {}

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string& error, std::string frontEnd,
                                             LockedAppend::Awaiting awaiting) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(path).parent_path();
  std::uint32_t made = 0;
  if (!parent.empty() && !platform::MakePrivateFolders(parent, made)) {
    error = platform::FileErrorText(made);
    return nullptr;
  }
  KeepStateFolderPrivate(parent);
  // Opened and locked as each line will be: a file system that takes no locks, a FIFO or a
  // link at the name are found now, before any pinpad is touched, not at the first line.
  std::unique_ptr<LockedAppend> file = LockedAppend::Open(path, error, awaiting);
  if (!file) return nullptr;
  if (!file->Close()) {
    error = "erro ao fechar o arquivo";
    return nullptr;
  }
  return std::unique_ptr<RecordFile>(new RecordFile(path, std::move(frontEnd)));
}

bool RecordFile::Append(const CorrectionRecord& record, std::string* reason, const Awaiting& awaiting) {
  CorrectionRecord stamped = record;
  if (stamped.machine.empty()) stamped.machine = machine_;
  if (stamped.frontEnd.empty()) stamped.frontEnd = frontEnd_;
  const std::string line = RecordLine(stamped) + "\n";
  // The file lock keeps other programs out; the threads of this one, which a POSIX record
  // lock does not tell apart, wait here.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  const std::unique_ptr<LockedAppend> file = LockedAppend::Open(path_, error, awaiting);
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
