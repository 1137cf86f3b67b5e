// Feeds arbitrary bytes from the pinpad's side to every other routine that reads the line:
// the download side's limited reads, acknowledgement wait and handshake, a packet sender
// (which drops what is queued before it writes), the cancel sequence, detection's wait for
// EOT, and the identification with its display texts. The bytes arrive in uneven pieces at
// times the input chooses; in a second pass they keep coming for every look at the line
// while the clock moves on, as on a flooded line. Beyond what the sanitizers catch, it
// stops on any broken rule below.
//
// Input: byte 0 chooses the limit, byte 1 the spacing of the pieces, the rest is the line.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/flow/correction.h"
#include "tests/correction_steps.h"
#include "download/ddl.h"
#include "pinpad/pinpad.h"
#include "text/cp1252.h"
#include "text/escape.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"

namespace {

void Check(bool rule) {
  if (!rule) std::abort();
}

struct Input {
  std::uint32_t limitMs = 0;
  std::uint32_t spacingMs = 0;
  std::string line;
};

// A port with the line's bytes on the way: in pieces of 1 to 8 bytes, spacing ms apart,
// or, when flooding, a copy of the whole line (at most 256 bytes of it) for every look at
// the port with the clock 3 ms on each time.
class Line {
 public:
  Line(const Input& in, bool flood) : port(os) {
    os.AddPort("COM1", nullptr);
    port.Port = "COM1";
    Check(port.Open());
    start = os.TickCount();
    if (flood) {
      const std::string copy = in.line.substr(0, 256);
      os.SetOnRead([this, copy](std::uint32_t) {
        if (++looks_ > 20000) return;  // a loop that never looks at its clock ends here
        // Topped up rather than piled up: there is always more, and the queue stays short.
        if (os.Pending("COM1") < copy.size()) os.Inject("COM1", copy);
        os.Advance(3);
      });
      return;
    }
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < in.line.size();) {
      const std::size_t piece = 1 + (static_cast<unsigned char>(in.line[i]) + i) % 8;
      os.Inject("COM1", std::string_view(in.line).substr(i, piece), at);
      at += in.spacingMs;
      i += piece;
    }
  }
  std::uint32_t Elapsed() { return platform::ElapsedMs(start, os.TickCount()); }

  platform::SimPlatform os;
  TPortaSerial port;
  std::uint32_t start = 0;

 private:
  std::uint32_t looks_ = 0;
};

// How far past its limit a routine may return: one sleep or one look at a flooded line.
constexpr std::uint32_t kSlackMs = 3;

void DownloadReads(const Input& in, bool flood) {
  {
    Line l(in, flood);
    std::string out = "stale";
    const bool ok = ddl::ReadUntilEtx(l.port, in.limitMs, out);
    Check(l.Elapsed() <= in.limitMs + kSlackMs);
    const std::size_t etx = out.find(ddl::kEtx);
    Check(ok ? etx == out.size() - 1 : etx == std::string::npos);
    if (in.limitMs == 0) Check(!ok && out.empty());
  }
  {
    Line l(in, flood);
    std::string out;
    const std::uint32_t count = 1 + in.limitMs % 7;
    const bool ok = ddl::ReadCount(l.port, in.limitMs, count, out);
    Check(l.Elapsed() <= in.limitMs + kSlackMs);
    Check(out.size() <= count && ok == (out.size() == count));
  }
  {
    Line l(in, flood);
    std::uint32_t value = 0x12345678;
    const bool ok = ddl::ReadWord(l.port, in.limitMs, value);
    Check(ok ? value <= 0xFFFF : value == 0x12345678);
  }
  {
    Line l(in, flood);
    const bool ack = ddl::WaitAck(l.port, in.limitMs);
    Check(l.Elapsed() <= in.limitMs + kSlackMs);
    if (ack) Check(in.line.find(ddl::kAck) != std::string::npos);
  }
  {
    Line l(in, flood);
    const bool ok = ddl::Handshake(l.port, in.limitMs);
    // The reply and then the two bytes after it, each within the limit.
    Check(l.Elapsed() <= 2 * (in.limitMs + kSlackMs));
    if (ok) Check(in.line.find(ddl::kEtx) != std::string::npos);
    const std::string written = l.os.Written("COM1");
    Check(written == (ok ? std::string{ddl::kEnq, ddl::kAck} : std::string{ddl::kEnq}));
  }
  {
    // What is queued before the packet is written never answers it: with nothing after the
    // write but the same bytes, already queued, the packet is never acknowledged.
    Line l(in, false);
    l.os.Sleep(in.spacingMs * static_cast<std::uint32_t>(in.line.size()) + 1);
    const std::uint32_t budget = 1 + in.limitMs % 3000;
    Check(ddl::SendFileClose(l.port, budget) == 1);
  }
}

void Cancel(const Input& in, bool flood) {
  Line l(in, flood);
  TPinpadSerialProtocol protocol(l.os);
  protocol.Port = &l.port;
  protocol.RxBuffer = std::string(1, pinpad::kSyn) + "GIN";
  const bool eot = protocol.CancelPending();
  Check(protocol.RxBuffer.empty());
  Check(l.Elapsed() <=
        TPinpadSerialProtocol::kCancelDrainLimitMs + TPinpadSerialProtocol::kCancelEotWaitMs + 2 * kSlackMs);
  if (eot) Check(in.line.find(pinpad::kEot) != std::string::npos);
  Check(l.os.Written("COM1") == std::string(1, pinpad::kCan));
}

// A device that answers the probe's CAN with the line's bytes.
class Answers final : public sim::Device {
 public:
  explicit Answers(const Input& in) : in_(in) {}
  void Receive(sim::Line& line, std::string_view) override {
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < in_.line.size(); ++i) {
      line.Send(std::string_view(in_.line).substr(i, 1), at);
      at += in_.spacingMs;
    }
  }

 private:
  const Input& in_;
};

void Detection(const Input& in) {
  platform::SimPlatform os;
  Answers device(in);
  os.AddPort("COM1", &device);
  os.AddPort("COM2", nullptr);
  std::string found = "stale";
  const std::uint32_t start = os.TickCount();
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  TPinpadSerialProtocol::DetectPort(os, {"COM1", "COM2"}, found, unopened);
  Check(platform::ElapsedMs(start, os.TickCount()) <= 2000 + kSlackMs);
  Check(found.empty() || (found == "COM1" && in.line.find(pinpad::kEot) != std::string::npos));
  Check(os.OpenCount() == 0);
}

// Collects every text the identification shows, and checks that none holds a control
// character.
class ShownTexts final : public app::Ui {
 public:
  void BeginRun() override {}
  void AddLogLine(const std::string& line) override { Clean(line); }
  void Progress(std::int64_t, std::int64_t) override {}
  void Silence(const app::LoadSilence&) override {}
  void ShowNotice(const app::Notice& notice) override {
    Clean(notice.text);
    Clean(notice.title);
  }
  bool Confirm(const app::Notice& question) override {
    ShowNotice(question);
    return false;
  }
  void EndRun() override {}
  bool KeepWaiting() override { return true; }

 private:
  static void Clean(const std::string& text) {
    for (const char c : text) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
};

void Identity(const Input& in) {
  {
    platform::SimPlatform os;
    sim::PinpadDevice device;
    device.Config().command.infoBlock = in.line;
    if (in.limitMs % 5 == 0) device.Config().command.infoStatus = in.line.substr(0, 3);
    os.AddPort("COM1", &device);
    TPortaSerial port(os);
    port.Port = "COM1";
    Check(port.Open());
    TPinpadSerialProtocol protocol(os);
    protocol.Offline = false;
    ShownTexts ui;
    app::CorrectionOptions options;
    app::Correction correction(os, ui, options);
    const app::Outcome outcome = app::CorrectionSteps::CheckPinpad(correction, port, protocol);
    Check(outcome == app::Outcome::kNeedsCorrection || outcome == app::Outcome::kAlreadyCorrected ||
          outcome == app::Outcome::kStopped);
  }
  // The display text alone: no control character survives, a backslash in front of an "x"
  // is shown escaped (so that every "\xHH" stands for a byte), and nothing else changes.
  const std::string plain = cp1252::ToUtf8(in.line);
  const std::string shown = cp1252::DisplayText(in.line);
  std::string expected;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (c == '\\' && i + 1 < plain.size() && plain[i + 1] == 'x')) {
      static const char kHex[] = "0123456789ABCDEF";
      expected += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
    } else {
      expected.push_back(c);
    }
  }
  Check(shown == expected);
  // Any bytes at all, escaped, hold no control byte (but the line feeds kept), and read back
  // to the very bytes that came: every "\xHH" seen stands for one byte, and nothing else was
  // changed, so no two inputs look the same.
  for (const text::LineEnds ends : {text::LineEnds::kEscaped, text::LineEnds::kKept}) {
    const std::string escaped = text::Escaped(in.line, ends);
    std::string readBack;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      const auto byte = static_cast<unsigned char>(escaped[i]);
      const bool keptEnd = ends == text::LineEnds::kKept &&
                           (byte == '\n' || (byte == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n'));
      Check(keptEnd || (byte >= 0x20 && byte != 0x7F));
      if (escaped.compare(i, 2, "\\x") == 0) {
        static const std::string kHexDigits = "0123456789ABCDEF";
        Check(i + 3 < escaped.size());
        const std::size_t high = kHexDigits.find(escaped[i + 2]);
        const std::size_t low = kHexDigits.find(escaped[i + 3]);
        Check(high != std::string::npos && low != std::string::npos);
        readBack.push_back(static_cast<char>(high * 16 + low));
        i += 3;
      } else {
        readBack.push_back(escaped[i]);
      }
    }
    Check(readBack == in.line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Input in;
  // Limits from 0 to 4,095 ms, with the edges (0 and the 2,000 ms of an ACK wait) likely.
  const std::uint32_t limits[] = {0, 1, 2000, 100};
  in.limitMs = data[0] < 16 ? limits[data[0] % 4] : (data[0] * 16u) % 4096u;
  in.spacingMs = data[1] % 64;
  in.line.assign(reinterpret_cast<const char*>(data + 2), size - 2);

  DownloadReads(in, false);
  Cancel(in, false);
  Detection(in);
  Identity(in);
  if (!in.line.empty()) {
    DownloadReads(in, true);
    Cancel(in, true);
  }
  return 0;
}
