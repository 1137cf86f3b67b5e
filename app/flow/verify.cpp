#include "app/flow/verify.h"

#include "app/flow/correction.h"
#include "pinpad/pinpad.h"
#include "resources/texts.h"

namespace app {

namespace {

// How often a wait of the check after the load looks for a stop.
constexpr std::uint32_t kStopLookMs = 100;

// Sleeps ms in short steps; false, at once, when stop says so.
bool SleepUnlessStopped(platform::Platform& os, std::uint32_t ms, const std::function<bool()>& stopped) {
  const std::uint32_t start = os.TickCount();
  while (platform::ElapsedMs(start, os.TickCount()) < ms) {
    if (stopped()) return false;
    os.Sleep(kStopLookMs);
  }
  return !stopped();
}

}  // namespace

std::string VerifyAfterLoad(platform::Platform& os, const std::string& port, std::uint32_t timeoutMs,
                            std::string* versionSeen, const std::function<bool()>& stop) {
  const std::function<bool()> stopped = [&stop] { return stop && stop(); };
  const std::uint32_t start = os.TickCount();
  for (;;) {
    if (stopped()) return texts::kVerifyInterrupted;
    // The quick probe first: a pinpad still restarting costs 2,000 ms here, not the
    // response limit of a command.
    TDetectedPorts probe;
    TPinpadSerialProtocol::DetectAll(os, {port}, probe, TPinpadSerialProtocol::kCommandBaud, stopped);
    if (!probe.found.empty()) {
      if (const std::optional<PinpadIdentity> identity = ReadIdentity(os, port, Vx800Vx810Profile(), stopped)) {
        if (IsCorrectedVersion(identity->version)) return texts::kVerifiedPrefix + identity->version;
        if (versionSeen != nullptr) *versionSeen = identity->version;
        return texts::kUnexpectedVersion;
      }
    }
    if (stopped()) return texts::kVerifyInterrupted;
    if (platform::ElapsedMs(start, os.TickCount()) >= timeoutMs) return texts::kDidNotReturn;
    if (!SleepUnlessStopped(os, kVerifyPollMs, stopped)) return texts::kVerifyInterrupted;
  }
}

}  // namespace app
