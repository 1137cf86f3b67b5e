// Identification: open the pinpad, read its identity, show it, and decide whether the
// correction applies to it.
#include <algorithm>
#include <memory>
#include <string_view>

#include "app/flow/correction.h"
#include "download/probe.h"
#include "text/cp1252.h"
#include "resources/texts.h"

namespace app {
namespace {

constexpr char kSuccess[] = "000";
constexpr char kInfoParam[] = "00";

// A column of the identity block, counted from 1 and inclusive; a column that runs past
// the end of the block takes what there is.
std::string Column(std::string_view block, std::size_t first, std::size_t last) {
  if (first - 1 >= block.size()) return {};
  return std::string(block.substr(first - 1, last - first + 1));
}

// Cuts, at both ends, every character of code 32 or less: blanks and control characters.
std::string Strip(std::string text) {
  auto low = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && low(text.back())) text.pop_back();
  std::size_t lead = 0;
  while (lead < text.size() && low(text[lead])) ++lead;
  return text.substr(lead);
}

// Cuts the blanks at both ends, the columns' padding: what else came (a control character)
// stays, for every output to show escaped.
std::string StripBlanks(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Only the letters A to Z change: the device's text is Windows-1252, where a locale-aware
// lower-casing could turn other bytes into something else.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The three columns of an identity block, as the pinpad sent them (Windows-1252), each cut by
// trim: Strip for the checks, StripBlanks for what is shown and kept.
struct Columns {
  std::string maker;
  std::string model;
  std::string version;
};

Columns ColumnsOf(const std::string& block, std::string (*trim)(std::string)) {
  return Columns{trim(Column(block, 1, 20)), trim(Column(block, 21, 26)), trim(Column(block, 65, 70))};
}

// The three columns of an identity block, and the block, in UTF-8.
PinpadIdentity IdentityOf(const std::string& block) {
  const Columns columns = ColumnsOf(block, StripBlanks);
  return PinpadIdentity{cp1252::ToUtf8(columns.maker), cp1252::ToUtf8(columns.model), cp1252::ToUtf8(columns.version),
                        cp1252::ToUtf8(block)};
}

}  // namespace

std::string Correction::Shown(std::string_view deviceText) const { return cp1252::DisplayText(deviceText); }

bool IsCorrectedVersion(const std::string& version, const PinpadProfile& profile) {
  return LowerAscii(version) == profile.correctedVersion;
}

std::optional<PinpadIdentity> ReadIdentity(platform::Platform& os, const std::string& portName,
                                           const PinpadProfile& profile, const std::function<bool()>& stop) {
  TPortaSerial port(os);
  port.Use8N1(portName, profile.commandBaud);
  if (!port.Open()) return std::nullopt;
  std::optional<PinpadIdentity> identity;
  {
    TPinpadSerialProtocol protocol(os);
    protocol.Offline = false;
    protocol.ProcessMessages = [&protocol, &stop] {
      if (stop && stop()) protocol.Abort();
    };
    const std::unique_ptr<TPinpadMsg> opened = protocol.OpenPinpad(port);
    if (opened && opened->Status == kSuccess) {
      const std::unique_ptr<TPinpadMsg> info = protocol.GetInfo(kInfoParam);
      if (info && info->Status == kSuccess && !info->Fields.empty()) identity = IdentityOf(info->Fields.front());
    }
  }
  port.Close();
  return identity;
}

Correction::Checked Correction::CheckPinpad(TPortaSerial& port, TPinpadSerialProtocol& protocol) {
  // An answer lost or spoilt on the line is asked for again as the operator's next click
  // would, the whole exchange from the cancel on, so that the pinpad sees nothing it would
  // not see then; every attempt fits within the one response limit the first had.
  const std::uint32_t begun = os_.TickCount();
  for (std::uint32_t attempt = 0;; ++attempt) {
    const bool retryLeft = attempt < kIdentifyRetries;
    const TPinpadSerialProtocol::WaitResult opened = protocol.OpenPinpadWithin(port, AttemptLimits(begun, retryLeft));
    if (!opened.response) {
      if (retryLeft && AskAgain(port, opened, begun, attempt == 0)) continue;
      return NoAnswer(port, opened, true);
    }
    if (opened.response->Status != kSuccess) {
      Notify(NoticeKind::kCommandRefused, texts::kConnectionTitle,
             texts::kOpenPinpadError + Shown(opened.response->Status));
      return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
    }

    const TPinpadSerialProtocol::WaitResult info = protocol.GetInfoWithin(kInfoParam, AttemptLimits(begun, retryLeft));
    if (info.response) return CheckIdentity(*info.response);
    if (retryLeft && AskAgain(port, info, begun, false)) continue;
    return NoAnswer(port, info, false);
  }
}

TPinpadSerialProtocol::WaitLimits Correction::AttemptLimits(std::uint32_t begun, bool retryLeft) {
  const std::uint32_t elapsed = platform::ElapsedMs(begun, os_.TickCount());
  const std::uint32_t limit = TPinpadSerialProtocol::kResponseTimeoutMs;
  // The last attempt waits out what is left of the limit: a slow pinpad still gets it.
  return TPinpadSerialProtocol::WaitLimits{.limitMs = elapsed >= limit ? 0 : limit - elapsed,
                                           .endWhenQuiet = retryLeft};
}

bool Correction::AskAgain(TPortaSerial& port, const TPinpadSerialProtocol::WaitResult& unanswered, std::uint32_t begun,
                          bool firstOpen) {
  // Only an answer the line lost or spoilt is asked for again: not a stop, not a pinpad
  // that went away, not a wait the operator ended.
  if (unanswered.end != TPinpadSerialProtocol::WaitEnd::kQuiet || port.Gone() || StopBeforeLoadRequested(options_))
    return false;
  // On a port the operator named, a pinpad that answered neither the cancel nor "OPN" may
  // be in download mode: it is looked for there at once.
  if (firstOpen && options_.portGiven && !unanswered.cancelAnswered) return false;
  return platform::ElapsedMs(begun, os_.TickCount()) < TPinpadSerialProtocol::kResponseTimeoutMs;
}

Correction::Checked Correction::NoAnswer(TPortaSerial& port, const TPinpadSerialProtocol::WaitResult& unanswered,
                                         bool firstCommand) {
  if (port.Gone()) return NotifyGone(false);
  if (StopBeforeLoadRequested(options_)) return NotifyStopped();
  if (unanswered.damagedFrameSeen) {
    // The box stays the one of a pinpad that does not answer; the log tells the technician
    // that it did, and that the line spoilt the answer.
    ui_.AddLogLine(texts::kDamagedResponseLine);
    Notify(NoticeKind::kDamagedResponse, texts::kConnectionTitle, texts::kNoResponseText);
    return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
  }
  // A pinpad left in download mode by an interrupted load answers no command: on a port
  // the operator named (no detection ran), it is looked for as detection's silent ports
  // are. The port is let go first, for the probe opens it at the download speed.
  if (firstCommand && options_.portGiven) {
    port.Close();
    port.Handle = platform::kInvalidHandle;
    const ddl::DownloadProbe probe = ddl::ProbeDownloadMode(os_, {portName_}, options_.profile.downloadBaud);
    if (!probe.found.empty()) return Checked::InDownloadMode();
  }
  Notify(NoticeKind::kNoResponse, texts::kConnectionTitle, texts::kNoResponseText);
  return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
}

Outcome Correction::CheckIdentity(const TPinpadMsg& info) {
  if (info.Status != kSuccess) {
    Notify(NoticeKind::kCommandRefused, texts::kConnectionTitle, texts::kGetInfoError + Shown(info.Status));
    return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
  }
  if (info.Fields.empty()) {
    Notify(NoticeKind::kNoData, texts::kConnectionTitle, texts::kNoDataText);
    return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
  }

  const std::string& block = info.Fields.front();
  const Columns columns = ColumnsOf(block, Strip);
  identity_ = IdentityOf(block);
  // Shown before any check, so that they stand behind a refusal box too.
  // As they came but for their padding; the checks below read them stripped of controls too.
  const Columns shown = ColumnsOf(block, StripBlanks);
  ui_.AddLogLine(texts::kPinpadLine + Shown(shown.maker) + " " + Shown(shown.model));
  ui_.AddLogLine(texts::kVersionLine + Shown(shown.version));

  const PinpadProfile& profile = options_.profile;
  if (LowerAscii(columns.maker) != profile.maker) {
    Notify(NoticeKind::kWrongMaker, texts::kWrongPinpadTitle, texts::kWrongMakerText);
    return Ends(Outcome::kStopped, EndReason::kUnsupportedModel);
  }
  const std::string model = LowerAscii(columns.model);
  if (std::find(profile.models.begin(), profile.models.end(), model) == profile.models.end()) {
    Notify(NoticeKind::kWrongModel, texts::kWrongPinpadTitle, texts::kWrongModelText);
    return Ends(Outcome::kStopped, EndReason::kUnsupportedModel);
  }
  if (!IsCorrectedVersion(columns.version, profile)) return Outcome::kNeedsCorrection;
  Notify(NoticeKind::kAlreadyCorrected, texts::kCorrectedTitle, texts::kAlreadyCorrectedText);
  return Ends(Outcome::kAlreadyCorrected, EndReason::kAlreadyCorrected);
}

}  // namespace app
