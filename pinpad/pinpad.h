// The program's side of a conversation with the pinpad in its command protocol, and the
// search for the port the pinpad is on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pinpad/frame.h"
#include "platform/platform.h"
#include "serial/serial.h"

class TPinpadSerialProtocol;

// What a search of every port found: the ports whose pinpad answered, in list order, and
// the ports that would not open, with the system's error code and text.
struct TDetectedPorts {
  struct Unopened {
    std::string port;
    std::uint32_t error = 0;
    std::string reason;
  };
  std::vector<std::string> found;
  std::vector<Unopened> unopened;
};

// An event of the protocol object: receives the object that raised it. An empty one is
// skipped.
using TPinpadEvent = std::function<void(TPinpadSerialProtocol& sender)>;

class TPinpadSerialProtocol {
 public:
  // How long WaitResponse waits for a response before it raises OnAbort. A pinpad answers
  // "OPN" and "GIN" within a second or two, even one that is busy (the cancel sequence has
  // just cleared what it was doing); ten seconds is five times that, so a slow but working
  // pinpad is never cut short, while an operator in front of a pinpad that is switched off
  // or unplugged gets an answer within ten seconds. The window stays responsive meanwhile.
  static constexpr std::uint32_t kResponseTimeoutMs = 10000;
  // Pause between two looks at the line while a response is awaited.
  static constexpr std::uint32_t kResponsePollMs = 100;
  // CancelPending sends CAN once the line has been quiet for longer than this.
  static constexpr std::uint32_t kCancelQuietMs = 100;
  // How long CancelPending keeps draining a line that never stays quiet: longer than any
  // answer still under way (at 19,200 baud three seconds carry over 5,000 bytes, many times
  // the longest response), so a line still busy by then is noise that waiting would not
  // clear. CAN goes out all the same, and the command after it.
  static constexpr std::uint32_t kCancelDrainLimitMs = 3000;
  // How long CancelPending listens for the EOT that acknowledges its CAN.
  static constexpr std::uint32_t kCancelEotWaitMs = 500;

  explicit TPinpadSerialProtocol(platform::Platform& os) : os_(os) {}
  TPinpadSerialProtocol(const TPinpadSerialProtocol&) = delete;
  TPinpadSerialProtocol& operator=(const TPinpadSerialProtocol&) = delete;

  // Probes every port at once: opens each at 19,200 baud, sends CAN, and takes the first
  // port in list order whose EOT is waiting when its turn comes, within 2,000 ms of
  // polling. found is empty when none answered. Every probed port is closed again.
  void DetectPort(const std::vector<std::string>& ports, std::string& found);
  // The same probe for a bench of pinpads: every port whose EOT comes within the same
  // 2,000 ms (it ends sooner once every opened port has answered), and every port that
  // would not open and why. Every probed port is closed again.
  void DetectAll(const std::vector<std::string>& ports, TDetectedPorts& result);

  // Attaches the open port, cancels whatever the pinpad was doing and sends "OPN". Returns
  // the response, which then belongs to the caller; null when Offline or when the wait
  // ended without one.
  std::unique_ptr<TPinpadMsg> OpenPinpad(TPortaSerial& port);
  // Sends "GIN" with the one parameter; returns as OpenPinpad does. No cancel first.
  std::unique_ptr<TPinpadMsg> GetInfo(const std::string& param);
  // Writes the packet that switches the pinpad to download mode; no reply is awaited.
  void EnterDownloadMode();

  // Frames the command and writes it with one write.
  void SendCommand(const std::string& name, const std::vector<std::string>& params = {});
  // Drains the line until it has been quiet for more than kCancelQuietMs (or until
  // kCancelDrainLimitMs have passed), writes CAN and waits up to kCancelEotWaitMs for EOT.
  // True when EOT came back; callers go on either way.
  bool CancelPending();
  // Takes in every byte already waiting: frames go to the queues and raise their events,
  // ACK and EM outside frames raise theirs, other stray bytes are dropped. Never waits.
  void PumpInput();
  // Waits for the next response, letting the front end process its messages between
  // looks. Returns the response (the caller's from then on), or null once OnAbort has been
  // raised: after kResponseTimeoutMs without a response, or by whoever handles
  // ProcessMessages (an operator closing the window).
  std::unique_ptr<TPinpadMsg> WaitResponse();
  // The oldest queued response, handed to the caller; null when none is queued.
  std::unique_ptr<TPinpadMsg> PopResponse() { return Responses.TakeFirst(); }
  // Releases every queued response and notification.
  void ClearQueues();
  // Raises OnAbort: during a wait this ends it with no response.
  void Abort() { Raise(OnAbort); }

  // Sends and reads go through CRC and framing routines that use none of the object's
  // state; they are reachable from here as well as free functions.
  static std::string PinpadCrc(std::string_view bytes) { return ::PinpadCrc(bytes); }
  static std::string BuildFrame(std::string_view name, const std::vector<std::string>& params = {}) {
    return ::BuildFrame(name, params);
  }

  // While true, OpenPinpad and GetInfo send their command and return at once with nothing.
  bool Offline = true;
  // Ends the current wait; cleared when a wait starts.
  bool Aborted = false;
  // The response the current wait hands out.
  std::unique_ptr<TPinpadMsg> Response;
  // The open port in use; not owned.
  TPortaSerial* Port = nullptr;
  TPinpadEvent OnAck;           // an ACK byte outside a frame
  TPinpadEvent OnEmByte;        // an EM byte outside a frame
  TPinpadEvent OnResponse;      // a response has been queued
  TPinpadEvent OnNotification;  // an "NTM" notification has been queued
  TPinpadEvent OnAbort;         // a request to end the current wait
  // Called between the looks of WaitResponse, where a window would process its pending
  // messages. This layer knows nothing of windows; the front end's flow sets it.
  std::function<void()> ProcessMessages;
  // The frame being received; it survives between waits, so a frame split across them is
  // still completed.
  std::string RxBuffer;
  TMessageList Responses;
  TMessageList Notifications;

 private:
  // Calls a copy, so that a handler may replace its own event while it runs.
  void Raise(const TPinpadEvent& event) {
    if (!event) return;
    const TPinpadEvent handler = event;
    handler(*this);
  }
  std::unique_ptr<TPinpadMsg> WaitUnlessOffline();
  // Opens each port at 19,200 baud and sends it CAN; a slot stays empty where the open
  // failed, and the failure goes to unopened when it is given.
  std::vector<std::unique_ptr<TPortaSerial>> OpenProbes(const std::vector<std::string>& ports,
                                                        std::vector<TDetectedPorts::Unopened>* unopened);

  platform::Platform& os_;
};
