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

// Of the listed ports, those the search opened that gave no answer: where a pinpad left in
// download mode by an interrupted load, deaf to the search, may still be.
std::vector<std::string> SilentPorts(const std::vector<std::string>& listed, const std::vector<std::string>& answered,
                                     const std::vector<TDetectedPorts::Unopened>& unopened);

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
  // The longest pause between two looks at the line while a response is awaited: the wait
  // wakes at once when input arrives, and at the latest after this, so that the front end
  // processes its messages at least this often.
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
  // With WaitLimits::endWhenQuiet, a wait ends once the line has brought nothing for this
  // long: a pinpad answers within a second or two, so an answer not begun by then was lost
  // on the line and asking again is quicker than waiting out the response limit.
  static constexpr std::uint32_t kAnswerSilenceMs = 2000;
  // With WaitLimits::endWhenQuiet, a wait ends once a frame was begun, or came to an end
  // that failed its CRC, and the line has then been quiet for this long: a pinpad sends a
  // frame in one go (at 19,200 baud the longest answer takes well under 100 ms), so what is
  // left in the buffer by then is a frame the line cut or spoilt, and nothing more of it is
  // coming.
  static constexpr std::uint32_t kBrokenAnswerQuietMs = 500;

  // The command protocol's line: this speed, 8N1.
  static constexpr std::int32_t kCommandBaud = 19200;

  // The limits of one wait for a response.
  struct WaitLimits {
    // The wait raises OnAbort once this long has passed without a response.
    std::uint32_t limitMs = kResponseTimeoutMs;
    // Also end, with OnAbort, on a quiet line: kAnswerSilenceMs without a byte, or
    // kBrokenAnswerQuietMs after a cut or damaged frame. For a caller that will ask again.
    bool endWhenQuiet = false;
  };
  // How a wait for a response ended.
  enum class WaitEnd {
    kAnswered,  // a response came
    kOffline,   // no wait: Offline was set
    kQuiet,     // endWhenQuiet: the line went quiet, the answer lost, cut or spoilt
    kTimedOut,  // limitMs passed
    kGone,      // the port's device went away
    kAborted,   // an Abort from whoever handles ProcessMessages
  };
  // What one wait for a response saw.
  struct WaitResult {
    // The response, the caller's from then on; null unless end is kAnswered.
    std::unique_ptr<TPinpadMsg> response;
    WaitEnd end = WaitEnd::kAnswered;
    // A frame came to what looked like its end and failed its CRC during the wait: when no
    // response came, something did come back, damaged on the way, unlike a pinpad that sent
    // nothing. (An ETB inside a data block sets it too, and the real end then brings the
    // response.)
    bool damagedFrameSeen = false;
    // Of OpenPinpadWithin: whether its cancel brought EOT, so that a pinpad that then does
    // not answer "OPN" is still there, in command mode.
    bool cancelAnswered = false;
  };

  explicit TPinpadSerialProtocol(platform::Platform& os) : os_(os) {}
  TPinpadSerialProtocol(const TPinpadSerialProtocol&) = delete;
  TPinpadSerialProtocol& operator=(const TPinpadSerialProtocol&) = delete;

  // Probes every port at once: opens each at baud (8N1), sends CAN, and takes the first
  // port in list order whose EOT is waiting when its turn comes, within 2,000 ms of
  // polling. found is empty when none answered; unopened receives each port that would not
  // open, with the system's error. Every probed port is closed again. Needs no protocol
  // object: the pinpad is looked for before there is a port to talk over. When stop is
  // given and returns true (the operator stopped), the wait ends at its next pass.
  using Unopened = TDetectedPorts::Unopened;
  static void DetectPort(platform::Platform& os, const std::vector<std::string>& ports, std::string& found,
                         std::vector<Unopened>& unopened, std::int32_t baud = kCommandBaud,
                         const std::function<bool()>& stop = {});
  // The same probe for a bench of pinpads: every port whose EOT comes within the same
  // 2,000 ms (it ends sooner once every opened port has answered), and every port that
  // would not open and why. Every probed port is closed again. When stop is given and
  // returns true (the operator stopped), the wait ends at its next pass with what has
  // answered so far. When answered is given, each port whose EOT comes is closed at once and
  // handed to it, so that its pinpad can be taken on while the others are still awaited.
  static void DetectAll(platform::Platform& os, const std::vector<std::string>& ports, TDetectedPorts& result,
                        std::int32_t baud = kCommandBaud, const std::function<bool()>& stop = {},
                        const std::function<void(const std::string& port)>& answered = {});

  // Attaches the open port, cancels whatever the pinpad was doing and sends "OPN". Returns
  // the response, which then belongs to the caller; null when Offline or when the wait
  // ended without one.
  std::unique_ptr<TPinpadMsg> OpenPinpad(TPortaSerial& port);
  // Sends "GIN" with the one parameter; returns as OpenPinpad does. No cancel first.
  std::unique_ptr<TPinpadMsg> GetInfo(const std::string& param);
  // OpenPinpad and GetInfo for a caller that asks again when an answer is lost: each waits
  // within the limits given and tells how its wait ended.
  WaitResult OpenPinpadWithin(TPortaSerial& port, const WaitLimits& limits);
  WaitResult GetInfoWithin(const std::string& param, const WaitLimits& limits);
  // Writes the packet that switches the pinpad to download mode; no reply is awaited.
  void EnterDownloadMode();

  // Frames the command and writes it with one write.
  void SendCommand(const std::string& name, const std::vector<std::string>& params = {});
  // Empties RxBuffer, drains the line until it has been quiet for more than kCancelQuietMs (or until
  // kCancelDrainLimitMs have passed), writes CAN and waits up to kCancelEotWaitMs for EOT.
  // True when EOT came back; callers go on either way.
  bool CancelPending();
  // Takes in the bytes already waiting: frames go to the queues and raise their events,
  // ACK and EM outside frames raise theirs, other stray bytes are dropped. Never waits, and
  // returns after kResponsePollMs on the clock even while bytes keep coming.
  void PumpInput();
  // Waits for the next response, letting the front end process its messages between
  // looks. Returns the response (the caller's from then on; of two that come in one look,
  // the later), or null once the wait was aborted: after kResponseTimeoutMs without a
  // response, at once when the port's device has gone (TPortaSerial::Gone), or by an Abort
  // from whoever handles ProcessMessages (an operator closing the window). The wait keeps
  // its state in Response and Aborted and leaves the event handlers as the caller set them:
  // OnResponse and OnAbort are raised as usual.
  std::unique_ptr<TPinpadMsg> WaitResponse();
  // The same wait within the limits given, telling how it ended and what it saw.
  WaitResult WaitResponseWithin(const WaitLimits& limits);
  // The oldest queued response, handed to the caller; null when none is queued.
  std::unique_ptr<TPinpadMsg> PopResponse() { return Responses.TakeFirst(); }
  // Releases every queued response and notification.
  void ClearQueues();
  // Ends the current wait with no response and raises OnAbort. Outside a wait only the
  // event is raised: an abort is not kept for a later wait.
  void Abort();

  // While true, OpenPinpad and GetInfo send their command and return at once with nothing.
  bool Offline = true;
  // Set by an Abort during a wait, which it then ends; cleared when a wait starts.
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
  // still completed. Never longer than pinpad::kMaxFrameBytes.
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
  WaitResult WaitUnlessOffline(const WaitLimits& limits);
  // For WaitLimits::endWhenQuiet: whether the line has been quiet too long for the answer
  // still to come.
  bool QuietTooLong();

  bool waiting_ = false;  // inside WaitResponse
  // Since the current wait began, a frame came to its end and failed its CRC (WaitResult).
  bool damagedFrameSeen_ = false;
  std::uint32_t lastInputMs_ = 0;  // when PumpInput last took a byte in

  platform::Platform& os_;
};
