#include "download/download.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "download/ddl.h"

std::unique_ptr<TDDLFile> TDDLFile::MakeFile(std::string name, download::Stream* stream) {
  auto entry = std::make_unique<TDDLFile>();
  entry->Name = std::move(name);
  entry->Stream = stream;
  entry->Kind = kFile;
  entry->Size = -1;
  return entry;
}

std::unique_ptr<TDDLFile> TDDLFile::MakeVariable(std::string name, std::string value) {
  auto entry = std::make_unique<TDDLFile>();
  entry->Name = std::move(name);
  entry->Value = std::move(value);
  entry->Kind = kVariable;
  entry->Size = 0;
  return entry;
}

std::int32_t TDDLFile::GetSize() {
  if (Size >= 0) return Size;
  if (Stream == nullptr) {
    Size = 0;
    return Size;
  }
  using download::SeekOrigin;
  const std::int64_t here = Stream->Seek(0, SeekOrigin::kCurrent);
  if (here < 0) return Size;
  const std::int64_t end = Stream->Seek(0, SeekOrigin::kEnd);
  Stream->Seek(here, SeekOrigin::kBegin);
  // A length the 32-bit size cannot hold would announce a wrong size: leave it unmeasured
  // so that the transfer refuses the file instead.
  if (end >= 0 && end <= std::numeric_limits<std::int32_t>::max()) Size = static_cast<std::int32_t>(end);
  return Size;
}

void TDDLDownload::AddFile(const std::string& name, download::Stream* stream) {
  Files.Add(TDDLFile::MakeFile(name, stream));
}

void TDDLDownload::AddVariable(const std::string& name, const std::string& value) {
  Files.Add(TDDLFile::MakeVariable(name, value));
}

bool TDDLDownload::Connect() { return Connect(Timeout); }

bool TDDLDownload::Connect(std::uint32_t limitMs) {
  platform::Platform& os = Port.Os();
  const std::uint32_t start = os.TickCount();
  // The silence counts from the first handshake of the job: a caller that splits its
  // budget over several calls (to look at the line between them) is still one wait.
  if (!handshakesBegun_) {
    handshakesBegun_ = true;
    handshakeStart_ = start;
  }
  std::uint32_t told = 0;  // the last whole second of silence told
  while (platform::ElapsedMs(start, os.TickCount()) < limitMs) {
    if (Stopping()) return false;
    const std::uint32_t seconds = platform::ElapsedMs(handshakeStart_, os.TickCount()) / 1000;
    if (Silent && seconds * 1000 >= ddl::kSilenceReportMs && seconds > told) {
      told = seconds;
      Silent(seconds * 1000, true);
    }
    if (ddl::Handshake(Port, kHandshakeLimitMs, heardReply_)) {
      if (Silent && told > 0) Silent(0, true);
      session_ = ddl::Session();
      return true;
    }
    if (Port.Gone()) return false;
  }
  return false;
}

int TDDLDownload::Transfer() {
  session_.onSilence = Silent;
  session_.onRefused = Refused;
  // 64 bits: several 32-bit sizes can add up past 32 bits (see ProgressStep).
  std::int64_t total = 0;
  for (std::size_t i = 0; i < Files.Count(); ++i) {
    const std::int32_t size = Files.Items(i).GetSize();
    if (size < 0) return 1;
    total += size;
  }
  std::int64_t sent = 0;
  for (std::size_t i = 0; i < Files.Count(); ++i) {
    TDDLFile& entry = Files.Items(i);
    if (Stopping()) return 1;
    const int result = entry.Kind == TDDLFile::kVariable
                           ? Sent(ddl::SendConfigVariable(Port, entry.Name, entry.Value, Timeout, session_))
                           : SendFile(entry, total, sent);
    if (result != 0) return result;
  }
  if (Stopping()) return 1;
  return Sent(ddl::SendMessageText(Port, kDoneText, Timeout, session_));
}

int TDDLDownload::SendFile(TDDLFile& file, std::int64_t total, std::int64_t& sent) {
  const std::int32_t size = file.GetSize();
  int result = Sent(ddl::SendFileHeader(Port, file.Name, size, Port.Os().LocalTime(), Timeout, session_));
  if (result != 0) return result;
  if (size > 0) {
    std::optional<std::size_t> lastStep;  // no bar shown yet for this file
    std::uint32_t offset = 0;
    char block[kBlockBytes];
    const auto announced = static_cast<std::uint32_t>(size);
    while (offset < announced) {
      const std::uint32_t count = file.Stream->Read(block, std::min(kBlockBytes, announced - offset));
      // The stream ended or failed before the size the header announced: the terminal
      // would hold a cut file, so the file is never closed and the load fails.
      if (count == 0) return 1;
      if (Stopping()) return 1;
      result = Sent(ddl::SendFileData(Port, std::string_view(block, count), offset, Timeout, session_));
      if (result != 0) return result;
      offset += count;
      sent += count;
      const std::size_t step = ProgressStep(sent, total);
      if (step != lastStep) {
        if (Stopping()) return 1;
        const std::string bar = std::string(step, '*') + std::string(kProgressSteps - step, ' ');
        result = Sent(ddl::SendMessageText(Port, bar, Timeout, session_));
        if (result != 0) return result;
        lastStep = step;
      }
    }
  }
  // A stream that still has bytes grew after it was measured: what the terminal holds is
  // not the file, so it is not closed either.
  char extra = 0;
  if (file.Stream != nullptr && file.Stream->Read(&extra, 1) != 0) return 1;
  if (Stopping()) return 1;
  return Sent(ddl::SendFileClose(Port, Timeout, session_));
}

std::size_t TDDLDownload::ProgressStep(std::int64_t sent, std::int64_t total) {
  if (total <= 0) return kProgressSteps;
  // 64 bits: sent * 10 overflows 32 bits from 214,748,365 bytes on, and a total of several
  // 32-bit sizes may not fit 32 bits at all.
  constexpr auto steps = static_cast<std::int64_t>(kProgressSteps);
  const std::int64_t step = sent * steps / total;
  // Transfer never sends past a file's announced size, but a caller's sent past total
  // still gives a full bar rather than one longer than its ten characters; nothing sent
  // yet (or a negative count) gives an empty one.
  if (step <= 0) return 0;
  return step >= steps ? kProgressSteps : static_cast<std::size_t>(step);
}

int TDDLDownload::Finish() {
  session_.onSilence = Silent;
  session_.onRefused = Refused;
  const int result = ddl::SendFinish(Port, Timeout, session_);
  if (result == 0) {
    ddl::WatchAfterLastAnswer(Port, session_, ddl::LastAnswerWatchMs(Port));
    Port.Write(&ddl::kEot, 1);
  }
  return result;
}

void TDDLDownload::FinishUnanswered() {
  Port.Write(ddl::FinishPacket());
  Port.Write(&ddl::kEot, 1);
}
