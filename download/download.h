// The download job: a list of files and configuration variables, sent to the terminal in
// the order they were added, with a progress bar on its display, over the packet layer of
// unit ddl.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/ddl.h"
#include "download/stream.h"
#include "serial/serial.h"

// One entry of a download: a file (content read from a stream, which may be absent) or a
// configuration variable. Owns its strings, never its stream.
class TDDLFile {
 public:
  static constexpr std::uint8_t kFile = 1;
  static constexpr std::uint8_t kVariable = 2;

  // A file entry; stream may be null (an empty file). The stream stands where reading
  // starts and must outlive the entry's use.
  static std::unique_ptr<TDDLFile> MakeFile(std::string name, download::Stream* stream);
  static std::unique_ptr<TDDLFile> MakeVariable(std::string name, std::string value);

  // The stream's whole length, measured once and cached in Size (0 without a stream); the
  // stream is left where it stood. -1 when the stream cannot be measured or is longer
  // than a header can announce (2^31 - 1 bytes).
  std::int32_t GetSize();

  std::int32_t Size = -1;  // -1 until measured; 0 for a variable
  std::string Name;
  download::Stream* Stream = nullptr;  // not owned
  std::string Value;                   // variables only
  std::uint8_t Kind = kFile;
};

// The entries in the order added. Owns them; releasing the list releases every entry and
// never a stream.
class TDDLFileList {
 public:
  void Add(std::unique_ptr<TDDLFile> entry) { items_.push_back(std::move(entry)); }
  std::size_t Count() const { return items_.size(); }
  TDDLFile& Items(std::size_t index) const { return *items_[index]; }

 private:
  std::vector<std::unique_ptr<TDDLFile>> items_;
};

class TDDLDownload {
 public:
  // Data goes out in blocks of this size, one packet each.
  static constexpr std::uint32_t kBlockBytes = 1000;
  // Each handshake of Connect waits this long for the terminal's reply.
  static constexpr std::uint32_t kHandshakeLimitMs = 1000;
  // The progress bar: this many characters, "*" for the part done, blanks for the rest.
  static constexpr std::size_t kProgressSteps = 10;
  // Shown on the terminal's display once every entry has gone.
  static constexpr const char* kDoneText = "DOWNLOAD DONE";

  // The port stays open and owned by the caller.
  explicit TDDLDownload(TPortaSerial& port) : Port(port) {}

  void AddFile(const std::string& name, download::Stream* stream);
  void AddVariable(const std::string& name, const std::string& value);

  // Handshakes of kHandshakeLimitMs each while less than Timeout ms have passed; true at
  // the first that the terminal answers. Timeout 0 tries none. A handshake that succeeds
  // starts a new session. StopRequested is asked before each handshake: true ends it there.
  bool Connect();
  // The same within limitMs instead of Timeout; a caller that looks at the line between
  // calls splits its budget this way.
  bool Connect(std::uint32_t limitMs);
  // Whether any handshake of this job has had any byte back, its reply ended in ETX or not.
  bool HeardReply() const { return heardReply_; }
  // Sends every entry and then kDoneText. 0 when every packet was acknowledged; 1 at the
  // first that was not, after which nothing more is sent. Also 1, before anything is
  // sent, when a file's stream cannot be measured or is too long for a header; and 1,
  // before the file's close packet, when its stream gives fewer bytes than its header
  // announced (it ended early or its read failed) or still has bytes after them; and 1
  // as soon as StopRequested says so between two packets (the packet in flight is
  // finished first); and 1 as soon as the answers are in doubt (AnswersInDoubt).
  int Transfer();
  // The finish packet, and EOT once it is acknowledged. 0 when acknowledged, 1 when not.
  // Once acknowledged, the line is watched for ddl::LastAnswerWatchMs before the EOT: no
  // later packet will look at what comes behind the last answers. Sent also when the
  // answers are already in doubt.
  int Finish();
  // The finish packet and EOT for a pinpad that has sent nothing back to any handshake (a
  // stop during the handshake): both are written, and no answer is waited for.
  void FinishUnanswered();
  // Why the last packet given up on was (ddl::Session::Failure): kNone when none was.
  ddl::Session::Failure Failure() const { return session_.LastFailure(); }
  // True when an acknowledgement of this session was contradicted by the bytes around it
  // and its packet could not be sent again harmlessly: the terminal may lack a packet, so
  // the load must not be reported as done, whatever Transfer and Finish returned.
  bool AnswersInDoubt() const { return session_.InDoubt(); }

  // The progress bar's step, 0 to kProgressSteps, for sent of total bytes (total above 0):
  // the whole part of sent * 10 / total, held at kProgressSteps when sent exceeds total.
  static std::size_t ProgressStep(std::int64_t sent, std::int64_t total);

  // Time budget in ms for the handshakes and for each packet.
  std::uint32_t Timeout = 0;
  TPortaSerial& Port;
  TDDLFileList Files;
  // Asked before each packet of Transfer; true stops the transfer there. Empty: never.
  std::function<bool()> StopRequested;
  // Told while the terminal sends nothing back, each whole second from ddl::kSilenceReportMs
  // on: during Connect before each handshake sent again, during Transfer and Finish as
  // ddl::Session::onSilence says. The silence in ms (0 once the terminal answers again after
  // one was told), and whether what went unanswered is being sent again. Empty: nobody is told.
  std::function<void(std::uint32_t silentMs, bool resending)> Silent;
  // Told at each refusal of a packet during Transfer and Finish, as ddl::Session::onRefused
  // says: the packet's number in the session and the refusals so far. Empty: nobody is told.
  std::function<void(std::int64_t packet, std::uint32_t times)> Refused;

 private:
  bool Stopping() const { return StopRequested && StopRequested(); }
  int SendFile(TDDLFile& file, std::int64_t total, std::int64_t& sent);
  // A sender's result, and 1 once the answers are in doubt.
  int Sent(int result) const { return result != 0 || AnswersInDoubt() ? 1 : 0; }

  ddl::Session session_;
  bool heardReply_ = false;
  bool handshakesBegun_ = false;
  std::uint32_t handshakeStart_ = 0;  // when the first handshake of Connect went
};
