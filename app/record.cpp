#include "app/record.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/record_lock.h"

namespace app {

std::string OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCorrected: return "corrigido";
    case Outcome::kAlreadyCorrected: return "já corrigido";
    case Outcome::kLoadFailed: return "falha na carga";
    case Outcome::kNeedsCorrection:  // not an end; never returned by a run
    case Outcome::kStopped: break;
  }
  return "interrompido";
}

std::string RecordLine(const CorrectionRecord& r) {
  nlohmann::ordered_json line = {
      {"inicio", r.startTime},
      {"porta", r.port},
      {"fabricante", r.maker},
      {"modelo", r.model},
      {"versao", r.version},
      {"identificacao", r.identityBlock},
      {"resultado", r.outcome},
      {"bytes_confirmados", r.bytesAcknowledged},
      {"segundos", r.loadSeconds},
      {"falha", r.failureText},
      {"versao_programa", r.programVersion},
      {"sha256_pacote", r.packageSha256},
  };
  if (r.verification) line["verificacao"] = *r.verification;
  // The identity comes from the device: a byte that is not UTF-8 must not cost the line.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string FormatIsoTime(const std::tm& local, long offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  const long offset = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600,
                offset / 60 % 60);
  return text;
}

std::string LocalIsoTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
  std::tm copy = local;
  // The local fields read as if they were UTC, minus the real instant: the offset.
  const long offset = static_cast<long>(_mkgmtime(&copy) - now);
#else
  localtime_r(&now, &local);
  std::tm copy = local;
  const long offset = static_cast<long>(timegm(&copy) - now);
#endif
  return FormatIsoTime(local, offset);
}

std::string DefaultRecordPath() {
  namespace fs = std::filesystem;
  fs::path folder;
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || *local == '\0') return {};
  folder = fs::path(local);
#else
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG path is invalid and is ignored, as the base directory rules say.
  if (state != nullptr && state[0] == '/') {
    folder = fs::path(state);
  } else if (home != nullptr && *home != '\0') {
    folder = fs::path(home) / ".local" / "state";
  } else {
    return {};
  }
#endif
  return (folder / "pinpadfix" / "corrections.jsonl").string();
}

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(path).parent_path();
  std::error_code made;
  if (!parent.empty()) fs::create_directories(parent, made);
  // Opened and locked as each line will be: a file system that takes no locks is found now,
  // before any pinpad is touched, not at the first line.
  std::unique_ptr<LockedAppend> file = LockedAppend::Open(path, error);
  if (!file) return nullptr;
  if (!file->Close()) {
    error = "erro ao fechar o arquivo";
    return nullptr;
  }
  return std::unique_ptr<RecordFile>(new RecordFile(path));
}

bool RecordFile::Append(const CorrectionRecord& record) {
  const std::string line = RecordLine(record) + "\n";
  // The file lock keeps other programs out; the threads of this one, which a POSIX record
  // lock does not tell apart, wait here.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  const std::unique_ptr<LockedAppend> file = LockedAppend::Open(path_, error);
  if (!file) return false;
  const bool written = file->Write(line);
  return file->Close() && written;
}

}  // namespace app
