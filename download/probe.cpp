#include "download/probe.h"

#include <memory>

#include "protocols/control_bytes.h"
#include "serial/serial.h"

namespace ddl {
namespace {

// As detection's CAN: a port whose output never drains must not hold up the others.
constexpr std::uint32_t kProbeWriteLimitMs = 5;
// The terminal follows its ETX with two bytes.
constexpr int kTrailerBytes = 2;
// Read at each look, one look a millisecond: more than 460,800 baud brings (46 bytes).
constexpr std::uint32_t kReadBytes = 64;

struct Slot {
  std::unique_ptr<TPortaSerial> port;
  bool etx = false;  // the reply's ETX has come
  int trailer = 0;   // bytes seen after it
};

}  // namespace

DownloadProbe ProbeDownloadMode(platform::Platform& os, const std::vector<std::string>& ports, std::int32_t baud,
                                std::uint32_t limitMs) {
  DownloadProbe result;
  std::vector<Slot> slots(ports.size());
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    auto port = std::make_unique<TPortaSerial>(os);
    port->Use8N1(ports[i], baud);
    if (!port->Open()) {
      // A port that cannot run at the download speed has no pinpad in download mode to
      // be heard: it is as silent as one where nothing answers, and no failure of its own.
      if (!port->SpeedRefused()) result.unopened.push_back(DownloadProbe::Unopened{ports[i], os.LastError()});
      continue;
    }
    port->WriteWithin(&control::kEnq, 1, kProbeWriteLimitMs);
    slots[i].port = std::move(port);
    ++waiting;
  }

  // The trailer is waited for too, so that it is not left queued for whoever opens the
  // port next; a reply is taken once its ETX has come, whether the trailer comes or not.
  // The clock is read before each look, and the look after the limit has passed is still
  // made: a reply that came in time is not lost because this program was late to look.
  const std::uint32_t start = os.TickCount();
  for (;;) {
    const bool last = platform::ElapsedMs(start, os.TickCount()) >= limitMs;
    for (Slot& slot : slots) {
      if (!slot.port || slot.trailer == kTrailerBytes) continue;
      // One look per pass, so that a line that never stops sending cannot keep the wait
      // from its clock.
      unsigned char bytes[kReadBytes];
      const std::uint32_t count = slot.port->Read(bytes, sizeof bytes);
      for (std::uint32_t k = 0; k < count && slot.trailer < kTrailerBytes; ++k) {
        if (slot.etx) {
          ++slot.trailer;
        } else {
          slot.etx = bytes[k] == static_cast<unsigned char>(control::kEtx);
        }
      }
      if (slot.trailer == kTrailerBytes) --waiting;
    }
    if (waiting == 0 || last) break;
    os.Sleep(1);
  }

  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].port) continue;
    if (slots[i].etx) result.found.push_back(ports[i]);
    slots[i].port->Close();
  }
  return result;
}

}  // namespace ddl
