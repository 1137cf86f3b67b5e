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

// The three columns of an identity block, and the block, in UTF-8.
PinpadIdentity IdentityOf(const std::string& block) {
  return PinpadIdentity{cp1252::ToUtf8(StripBlanks(Column(block, 1, 20))),
                        cp1252::ToUtf8(StripBlanks(Column(block, 21, 26))),
                        cp1252::ToUtf8(StripBlanks(Column(block, 65, 70))), cp1252::ToUtf8(block)};
}

}  // namespace

std::string Correction::Shown(std::string_view deviceText) const {
  return cp1252::DisplayText(deviceText);
}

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

Outcome Correction::NoAnswer(TPortaSerial& port, const TPinpadSerialProtocol& protocol, bool firstCommand) {
  if (port.Gone()) return NotifyGone(false);
  if (StopBeforeLoadRequested(options_)) return NotifyStopped();
  if (protocol.DamagedFrameSeen) {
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
    if (!probe.found.empty()) {
      foundInDownloadMode_ = true;
      return Outcome::kStopped;
    }
  }
  Notify(NoticeKind::kNoResponse, texts::kConnectionTitle, texts::kNoResponseText);
  return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
}

bool Correction::AskAgain(TPortaSerial& port, const TPinpadSerialProtocol& protocol, std::uint32_t begun,
                          bool firstOpen) {
  // Only an answer the line lost or spoilt is asked for again: not a stop, not a pinpad
  // that went away, not a wait the operator ended.
  if (!protocol.EndedQuiet || port.Gone() || StopBeforeLoadRequested(options_)) return false;
  // On a port the operator named, a pinpad that answered neither the cancel nor "OPN" may
  // be in download mode: it is looked for there at once, as before.
  if (firstOpen && options_.portGiven && !protocol.CancelAnswered) return false;
  return platform::ElapsedMs(begun, os_.TickCount()) < TPinpadSerialProtocol::kResponseTimeoutMs;
}

void Correction::LimitWait(TPinpadSerialProtocol& protocol, std::uint32_t begun, bool retryLeft) {
  const std::uint32_t elapsed = platform::ElapsedMs(begun, os_.TickCount());
  const std::uint32_t limit = TPinpadSerialProtocol::kResponseTimeoutMs;
  protocol.ResponseLimitMs = elapsed >= limit ? 0 : limit - elapsed;
  // The last attempt waits out what is left of the limit: a slow pinpad still gets it.
  protocol.EndWhenQuiet = retryLeft;
}

Outcome Correction::CheckPinpad(TPortaSerial& port, TPinpadSerialProtocol& protocol) {
  // An answer lost or spoilt on the line is asked for again as the operator's next click
  // would, the whole exchange from the cancel on, so that the pinpad sees nothing it would
  // not see then; every attempt fits within the one response limit the first had.
  const std::uint32_t begun = os_.TickCount();
  std::unique_ptr<TPinpadMsg> info;
  for (std::uint32_t attempt = 0; !info; ++attempt) {
    const bool retryLeft = attempt < kIdentifyRetries;
    LimitWait(protocol, begun, retryLeft);
    const std::unique_ptr<TPinpadMsg> opened = protocol.OpenPinpad(port);
    if (!opened) {
      if (retryLeft && AskAgain(port, protocol, begun, attempt == 0)) continue;
      return NoAnswer(port, protocol, true);
    }
    if (opened->Status != kSuccess) {
      Notify(NoticeKind::kCommandRefused, texts::kConnectionTitle,
             texts::kOpenPinpadError + Shown(opened->Status));
      return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
    }

    LimitWait(protocol, begun, retryLeft);
    info = protocol.GetInfo(kInfoParam);
    if (!info) {
      if (retryLeft && AskAgain(port, protocol, begun, false)) continue;
      return NoAnswer(port, protocol, false);
    }
  }
  protocol.EndWhenQuiet = false;
  protocol.ResponseLimitMs = TPinpadSerialProtocol::kResponseTimeoutMs;
  if (info->Status != kSuccess) {
    Notify(NoticeKind::kCommandRefused, texts::kConnectionTitle, texts::kGetInfoError + Shown(info->Status));
    return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
  }
  if (info->Fields.empty()) {
    Notify(NoticeKind::kNoData, texts::kConnectionTitle, texts::kNoDataText);
    return Ends(Outcome::kStopped, EndReason::kCommunicationFailure);
  }

  const std::string& block = info->Fields.front();
  const std::string maker = Strip(Column(block, 1, 20));
  const std::string model = Strip(Column(block, 21, 26));
  const std::string version = Strip(Column(block, 65, 70));
  identity_ = IdentityOf(block);
  // Shown before any check, so that they stand behind a refusal box too.
  // As they came but for their padding; the checks below read them stripped of controls too.
  ui_.AddLogLine(texts::kPinpadLine + Shown(StripBlanks(Column(block, 1, 20))) + " " +
                 Shown(StripBlanks(Column(block, 21, 26))));
  ui_.AddLogLine(texts::kVersionLine + Shown(StripBlanks(Column(block, 65, 70))));

  const PinpadProfile& profile = options_.profile;
  if (LowerAscii(maker) != profile.maker) {
    Notify(NoticeKind::kWrongMaker, texts::kWrongPinpadTitle, texts::kWrongMakerText);
    return Ends(Outcome::kStopped, EndReason::kUnsupportedModel);
  }
  const std::string lowerModel = LowerAscii(model);
  if (std::find(profile.models.begin(), profile.models.end(), lowerModel) == profile.models.end()) {
    Notify(NoticeKind::kWrongModel, texts::kWrongPinpadTitle, texts::kWrongModelText);
    return Ends(Outcome::kStopped, EndReason::kUnsupportedModel);
  }
  if (LowerAscii(version) != profile.correctedVersion) return Outcome::kNeedsCorrection;
  Notify(NoticeKind::kAlreadyCorrected, texts::kCorrectedTitle, texts::kAlreadyCorrectedText);
  return Ends(Outcome::kAlreadyCorrected, EndReason::kAlreadyCorrected);
}

}  // namespace app
