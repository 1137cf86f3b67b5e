#include "app/flow/find_pinpads.h"

#include <algorithm>

#include "download/probe.h"
#include "pinpad/pinpad.h"
#include "resources/texts.h"

namespace app {
namespace {

// Asked right after the probes, while whatever refused the port most likely still holds it.
void NameHolders(platform::Platform& os, std::vector<FoundPinpads::Unopened>& unopened) {
  for (FoundPinpads::Unopened& u : unopened)
    if (u.failure == platform::OpenFailure::kInUse && !u.holder) u.holder = os.HolderOf(u.port);
}

}  // namespace

FoundPinpads FindPinpads(platform::Platform& os, const std::vector<std::string>& ports, const PinpadProfile& profile,
                         const PinpadSearch& search) {
  FoundPinpads found;
  std::vector<TDetectedPorts::Unopened> unopened;
  if (search.wanted == PinpadSearch::Wanted::kFirst) {
    std::string first;
    TPinpadSerialProtocol::DetectPort(os, ports, first, unopened, profile.commandBaud, search.stop);
    if (!first.empty()) found.answered.push_back(first);
  } else {
    TDetectedPorts detected;
    TPinpadSerialProtocol::DetectAll(os, ports, detected, profile.commandBaud, search.stop, search.answered);
    found.answered = std::move(detected.found);
    unopened = std::move(detected.unopened);
  }
  for (const TDetectedPorts::Unopened& u : unopened)
    found.unopened.push_back({u.port, u.error, os.OpenFailureOf(u.error), u.reason, std::nullopt});
  NameHolders(os, found.unopened);

  const bool stillWanted = search.wanted == PinpadSearch::Wanted::kEvery || found.answered.empty();
  if (!stillWanted || (search.stop && search.stop())) return found;
  // Only the ports that opened: the others are already in unopened.
  const std::vector<std::string> silent = SilentPorts(ports, found.answered, unopened);
  if (silent.empty()) return found;
  ddl::DownloadProbe probe = ddl::ProbeDownloadMode(os, silent, profile.downloadBaud);
  found.inDownloadMode = std::move(probe.found);
  for (const ddl::DownloadProbe::Unopened& u : probe.unopened)
    found.unopened.push_back({u.port, u.error, os.OpenFailureOf(u.error), os.ErrorText(u.error), std::nullopt});
  for (const std::string& port : silent) {
    const bool inDownloadMode =
        std::find(found.inDownloadMode.begin(), found.inDownloadMode.end(), port) != found.inDownloadMode.end();
    const bool unopenedNow = std::any_of(probe.unopened.begin(), probe.unopened.end(),
                                         [&port](const ddl::DownloadProbe::Unopened& u) { return u.port == port; });
    if (!inDownloadMode && !unopenedNow) found.silent.push_back(port);
  }
  NameHolders(os, found.unopened);
  return found;
}

std::string OpenFailureHint(platform::OpenFailure failure) {
  switch (failure) {
    case platform::OpenFailure::kInUse: return texts::kInUseHint;
    case platform::OpenFailure::kNoPermission: return texts::kNoPermissionHint;
    case platform::OpenFailure::kNotFound:
    case platform::OpenFailure::kNotSerial:
    case platform::OpenFailure::kOther: break;
  }
  return {};
}

std::string OpenFailureText(platform::OpenFailure failure, const std::string& systemText) {
  std::string text = texts::kOtherOpenCause;
  switch (failure) {
    case platform::OpenFailure::kNotFound: text = texts::kPortGoneCause; break;
    case platform::OpenFailure::kNoPermission: text = texts::kNoPermissionCause; break;
    case platform::OpenFailure::kInUse: text = texts::kInUseCause; break;
    case platform::OpenFailure::kNotSerial: text = texts::kNotSerialCause; break;
    case platform::OpenFailure::kOther: break;
  }
  if (!systemText.empty()) text += std::string(" ") + texts::kSystemTextPrefix + systemText;
  return text;
}

}  // namespace app
