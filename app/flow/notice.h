// What the correction flow tells its front ends: how a run ended (Outcome) and the notices it
// raises on the way (Notice). The flow decides what happened and with which words; each front
// end only decides how to show it: the windows as a modal box, the terminal as lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app {

enum class Outcome {
  // Identification passed and the pinpad is to be loaded: the go-on state between the steps
  // of a run, never the end of one.
  kNeedsCorrection,
  kCorrected,         // every packet of the package was acknowledged
  kAlreadyCorrected,  // the pinpad already runs the corrected software
  kStopped,           // no pinpad, port error, communication error or wrong pinpad
  kLoadFailed,        // the load failed after the pinpad was accepted
};

// Why a run ended: finer than its outcome, which keeps its four values (a wrong model, no
// pinpad and a stop are all kStopped). Decided once, by the flow, at the step that ends the
// run (Correction::Reason); the record, the run log and the bench only write it out
// (ReasonName).
enum class EndReason {
  kCorrected,
  kAlreadyCorrected,
  kLoadFailed,            // the load, or what it needs (the package, the download speed), failed
  kUnsupportedModel,      // a maker or model other than the profile's; the identity read is kept
  kNotFound,              // no port answered the search
  kNoAnswer,              // the bench's row of a port that opened and where nothing answered
  kPortError,             // the run's port would not open or take its settings
  kCommunicationFailure,  // the pinpad did not answer OPN or GIN, or refused them, or went away
  kStandIn,               // the stand-in package may not reach a pinpad
  kLoadPostponed,         // the operator answered no to loading a pinpad left in download mode
  kInterrupted,           // a stop: Ctrl+C, SIGTERM, the window closed; or the run broke off
  kPinpadRefused,         // the load failed because the pinpad refused a packet every time it went
  kLineUnreadable,        // the load failed because the pinpad's answers could not be read (noise)
  kUnplugged,             // the pinpad's port went away (adapter unplugged, line hung up) during the run
};

// The outcomes after which the program has done its job and the application ends.
constexpr bool EndsProgram(Outcome outcome) {
  return outcome == Outcome::kCorrected || outcome == Outcome::kAlreadyCorrected;
}

// What a notice is about. A front end that adds something of its own (the terminal's
// hints) chooses by kind, never by comparing texts.
enum class NoticeKind {
  kNotFound,         // no port answered the detection
  kOpenError,        // a port would not open or take its settings; carries the system error
  kNoResponse,       // the pinpad did not answer a command
  kDamagedResponse,  // the box of kNoResponse, when what came back failed its CRC
  kCommandRefused,   // the pinpad answered a command with an error status
  kNoData,           // the identity response carried no data block
  kWrongMaker,
  kWrongModel,
  kAlreadyCorrected,
  kLoadFailed,
  kDeviceGone,  // the pinpad was unplugged or its line hung up during the run
  kBadPackage,  // the package about to be loaded fails the package check
  kStandIn,     // the package is the stand-in and the stand-in is not allowed
  kCorrected,
  kInternalError,      // a library error ended the run (out of memory, say)
  kStoppedBeforeLoad,  // the operator stopped the run before the pinpad was switched
  kInterruptedLoad,    // a question: a pinpad was found in download mode; load it now?
  kPortTooSlow,        // the pinpad's port cannot carry the download speed; the pinpad is untouched
  kLineUnreadable,     // the load ended because the pinpad's answers could not be read
};

enum class Icon { kError, kInformation, kQuestion };

// Everything but the two good news and the one question is an error.
constexpr Icon IconOf(NoticeKind kind) {
  if (kind == NoticeKind::kInterruptedLoad) return Icon::kQuestion;
  return kind == NoticeKind::kCorrected || kind == NoticeKind::kAlreadyCorrected ? Icon::kInformation : Icon::kError;
}

// The system's own report of a failed call: its code and its text (UTF-8).
struct SystemError {
  std::uint32_t code = 0;
  std::string text;
};

// One message for the operator. Texts are UTF-8.
struct Notice {
  NoticeKind kind = NoticeKind::kInternalError;
  std::string title;
  std::string text;
  std::optional<SystemError> system;  // when a system call failed behind the notice
  std::string port;                   // the port concerned; empty before one was found
  // What the operator can do about it, in the words of texts.h; empty when there is nothing
  // to advise. The terminal prints it on a line of its own; a window's box keeps to the text.
  std::string hint;
  // The text less what the run's log lines already said (the not-found box repeats each port
  // tried, which a window's log no longer shows once the box is up): what a front end that
  // prints the box among the log's lines, as the terminal does, shows instead. Empty: the
  // whole text.
  std::string textBesideLog;

  Icon icon() const { return IconOf(kind); }
};

}  // namespace app
