#include "app/cli/bench/record_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/cli/bench/record_lock.h"

namespace app {

std::string RecordLine(const CorrectionRecord& r) {
  nlohmann::ordered_json line = {
      {"inicio", r.startTime},
      {"porta", r.port},
      {"descricao_porta", r.portDescription},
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
