// Finding the pinpads on a list of ports: one rule for the single run, --all and --watch.
// Every port is probed at once in the command protocol (CAN, then EOT). The ports that
// opened and stayed silent may hold a pinpad left in download mode by an interrupted load,
// deaf to the CAN: they get the download-mode probe whenever a pinpad is still wanted (the
// bench wants every one; the single run wants one, so only when none answered). A port that
// would not open, at either speed, comes back with why, as the platform classifies it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/flow/pinpad_profile.h"
#include "platform/platform.h"

namespace app {

struct PinpadSearch {
  enum class Wanted {
    kFirst,  // the first port whose pinpad answers, as soon as it does
    kEvery,  // every port whose pinpad answers within the probe's time
  };
  Wanted wanted = Wanted::kFirst;
  // Asked during the wait for the answers; true ends it with what answered so far, and no
  // port gets the download-mode probe.
  std::function<bool()> stop{};
  // With kEvery: told of each port whose pinpad answers the command protocol as soon as it
  // does, its probe closed, while the other ports are still awaited and probed. The port
  // is in FoundPinpads::answered too.
  std::function<void(const std::string& port)> answered{};
};

struct FoundPinpads {
  struct Unopened {
    std::string port;
    std::uint32_t error = 0;
    platform::OpenFailure failure = platform::OpenFailure::kOther;
    std::string reason;  // the system's text for error
    // With kInUse: the process that holds the port, where the system can tell.
    std::optional<platform::PortHolder> holder;
  };
  std::vector<std::string> answered;        // in list order; at most one with kFirst
  std::vector<std::string> inDownloadMode;  // silent ports whose pinpad is in download mode, in list order
  std::vector<Unopened> unopened;           // in the order the probes met them
  // Ports that opened and answered neither probe (no pinpad, or one switched off), in list
  // order. Only known once the download-mode probe has run: empty when the search ended
  // before it (a pinpad answered with kFirst, or a stop).
  std::vector<std::string> silent;
};

FoundPinpads FindPinpads(platform::Platform& os, const std::vector<std::string>& ports, const PinpadProfile& profile,
                         const PinpadSearch& search);

// What the operator can do about a port that would not open, in the words of texts.h; empty
// when there is nothing to advise (no such port, or a cause the system alone can tell).
std::string OpenFailureHint(platform::OpenFailure failure);

// The system's text for a port that would not open, as the operator reads it in a box or a
// line: one sentence on the likely cause in the words of texts.h (by what the platform says
// the error means), then the system's own text, which is often English or a bare code.
std::string OpenFailureText(platform::OpenFailure failure, const std::string& systemText);

}  // namespace app
