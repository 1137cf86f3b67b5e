#include "app/flow/verify.h"

#include "app/flow/correction.h"
#include "pinpad/pinpad.h"
#include "resources/texts.h"

namespace app {

std::string VerifyAfterLoad(platform::Platform& os, const std::string& port, std::uint32_t timeoutMs,
                            std::string* versionSeen) {
  const std::uint32_t start = os.TickCount();
  for (;;) {
    // The quick probe first: a pinpad still restarting costs 2,000 ms here, not the
    // response limit of a command.
    TDetectedPorts probe;
    TPinpadSerialProtocol::DetectAll(os, {port}, probe);
    if (!probe.found.empty()) {
      if (const std::optional<PinpadIdentity> identity = ReadIdentity(os, port)) {
        if (IsCorrectedVersion(identity->version)) return texts::kVerifiedPrefix + identity->version;
        if (versionSeen != nullptr) *versionSeen = identity->version;
        return texts::kUnexpectedVersion;
      }
    }
    if (platform::ElapsedMs(start, os.TickCount()) >= timeoutMs) return texts::kDidNotReturn;
    os.Sleep(kVerifyPollMs);
  }
}

}  // namespace app
