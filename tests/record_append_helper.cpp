// Appends records to a file from a process of its own, for the tests of the record's lock:
//
//   record_append_helper FILE TAG COUNT BYTES
//
// prints "ready" on a line when it is about to open the file, then appends COUNT records whose port
// is TAG and whose identity block is BYTES letters long; exits 0 when every line was written, 1
// at the first that was not, saying why.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/evidence/record_file.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: record_append_helper FILE TAG COUNT BYTES\n");
    return 64;
  }
  const std::string path = argv[1];
  app::CorrectionRecord record;
  record.port = argv[2];
  const long count = std::atol(argv[3]);
  record.identityBlock.assign(static_cast<std::size_t>(std::atol(argv[4])), record.port.empty() ? 'x' : record.port[0]);
  // Said before the open, which waits for the file's lock as each line does.
  std::printf("ready\n");
  std::fflush(stdout);
  std::string error;
  const std::unique_ptr<app::RecordFile> file = app::RecordFile::Open(path, error);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    std::string reason;
    if (!file->Append(record, &reason)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
      return 1;
    }
  }
  return 0;
}
