// One correction, from the click to the end: detection, opening the port, identification,
// the download run, and the outcome. Every front end runs this same flow and only presents
// what it is told through app::Ui: log lines, progress, notices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/flow/failure_cause.h"
#include "app/flow/find_pinpads.h"
#include "app/flow/notice.h"
#include "app/flow/package.h"
#include "app/flow/pinpad_profile.h"
#include "app/flow/port_description.h"
#include "app/flow/pumping_platform.h"
#include "app/flow/ui.h"
#include "platform/platform.h"
#include "pinpad/pinpad.h"
#include "resources/embedded.h"
#include "serial/serial.h"

class TDDLDownload;

namespace app {

struct CorrectionOptions {
  // When set, this port is used as it stands and detection is skipped.
  std::string port;
  // With port set: the operator named it (no detection found it). The log names it as given
  // until it has opened, and a pinpad on it that does not answer its first command is
  // probed for download mode (an interrupted load), as detection's silent ports are.
  bool portGiven = false;
  // With port set: the pinpad on it was found in download mode, left there by an
  // interrupted load (ddl::ProbeDownloadMode). The run asks whether to load it and, if so,
  // loads it as right after a switch, without the command protocol.
  bool portInDownloadMode = false;
  // When set, these bytes are loaded instead of the package embedded in the program. Shared:
  // every pinpad of the bench loads the same bytes from the one buffer.
  std::shared_ptr<const std::string> package;
  // The SHA-256 in hex of the package loaded, when the caller has it already (the bench
  // works it out once for all its pinpads); otherwise it is worked out from the bytes.
  std::optional<std::string> packageSha256;
  // Whether a stand-in package may reach a pinpad; see StandInAllowedByEnvironment.
  bool allowStandIn = StandInAllowedByEnvironment();
  // Called right before the packet that switches the pinpad to download mode is written,
  // or before the load of a pinpad found in download mode: from then on, stopping leaves
  // the pinpad with incomplete software.
  std::function<void()> onDownloadMode;
  // Asked between download packets and before each download handshake; true stops the load
  // after the packet in flight (or the handshake in flight), sends the finish packet and EOT,
  // and reports the software as incomplete. A pinpad that never answered a handshake gets
  // both without their answer being waited for.
  std::function<bool()> stopRequested;
  // Asked while the pinpad's answers are awaited during identification and right before
  // it is switched to download mode (or a pinpad found in download mode is loaded); true
  // ends the run kStopped, after the kStoppedBeforeLoad notice, with the pinpad as it was
  // found. Unset, stopRequested answers (see StopBeforeLoadRequested).
  std::function<bool()> stopBeforeLoad;
  // Called once every packet was acknowledged and the session closed, before the success
  // is reported: from then on a stop can no longer leave the pinpad incomplete.
  std::function<void()> onLoaded;
  // Where the embedded package is looked up: the program's own image, or what a test
  // puts in its place.
  std::function<std::span<const unsigned char>(const std::string& name)> findEmbedded = resources::FindEmbedded;
  // The kind of pinpad accepted and what it is loaded with.
  PinpadProfile profile = Vx800Vx810Profile();
};

// The identity block as the pinpad sent it, in UTF-8, and the three columns read from it.
struct PinpadIdentity {
  std::string maker;
  std::string model;
  std::string version;
  std::string block;
};

// Opens the port, asks the pinpad for its identity and closes the port again, showing
// nothing; empty when the port does not open or the pinpad does not answer.
// A stop (stop returning true) ends the waits for the pinpad's answers at once, with no identity.
std::optional<PinpadIdentity> ReadIdentity(platform::Platform& os, const std::string& port,
                                           const PinpadProfile& profile = Vx800Vx810Profile(),
                                           const std::function<bool()>& stop = {});
// Whether a stop asks that nothing new be begun: no pinpad switched to download mode, no
// identification or check after a load waited out.
bool StopBeforeLoadRequested(const CorrectionOptions& options);

// Whether a version read from a pinpad is the profile's corrected one (letters in any case).
bool IsCorrectedVersion(const std::string& version, const PinpadProfile& profile = Vx800Vx810Profile());

class Correction {
 public:
  // Budget of the download handshake and of each download packet.
  static constexpr std::uint32_t kDownloadTimeoutMs = 15000;
  // An adapter latency timer above this gets its log line: each of the load's several
  // hundred acknowledgements may wait that long.
  static constexpr std::uint32_t kSlowAdapterLatencyMs = 2;
  // An "OPN" or "GIN" answer that the line lost, cut or spoilt makes the identification ask
  // again (cancel, "OPN", "GIN") at most this many times, within the one response limit.
  static constexpr std::uint32_t kIdentifyRetries = 3;
  // A switch to download mode whose handshake meets this long a silence is looked at again
  // at the command speed; a pinpad that still answers there gets the download-mode packet
  // again, at most kSwitchRetries times, within the one handshake budget.
  static constexpr std::uint32_t kSwitchSilenceMs = 3000;
  static constexpr std::uint32_t kSwitchRetries = 2;

  Correction(platform::Platform& os, Ui& ui, CorrectionOptions options = {})
      : os_(os),
        cause_(ui),
        options_(std::move(options)),
        loadOs_(os, ui.ProcessesMessages() ? std::function<void()>([this] { KeepAliveDuringLoad(); }) : nullptr) {}
  // ui_ and loadOs_ refer to this object's own members.
  Correction(const Correction&) = delete;
  Correction& operator=(const Correction&) = delete;

  // The whole run: kCorrected, kAlreadyCorrected, kStopped or kLoadFailed. The front end
  // is told BeginRun first and EndRun on every path, after the ports are closed. When no
  // pinpad answers the detection, the ports that opened are probed for a pinpad left in
  // download mode (ResumeLoad).
  Outcome Run();

  // Why the last run ended, decided by the step that ended it; kInterrupted too when the run
  // broke off with nothing deciding (a library error the front end's guard caught).
  EndReason Reason() const { return reason_; }
  // The identity the last run read; empty when the pinpad never sent one.
  const std::optional<PinpadIdentity>& Identity() const { return identity_; }
  // The port the last run used, given or found; empty when none was found.
  const std::string& PortName() const { return portName_; }
  // What the system tells of that port's device, as one line (DescriptionText); empty when
  // it tells nothing or there was no port.
  const std::string& PortDescriptionText() const { return portDescription_; }
  // The bytes a run loads, or would load: the given package, or the embedded one (empty
  // when there is none). The record's digest is of these.
  std::string_view PackageBytes() const;
  // Their SHA-256 in hex, worked out once: the run log and the record line both give it.
  const std::string& PackageSha256() const;
  const CorrectionOptions& Options() const { return options_; }

 private:
  // Tests and the fuzzer drive a step alone (tests/correction_steps.h).
  friend class CorrectionSteps;

  // What the identification decided: the run's outcome so far, or, with no notice, that
  // the pinpad on a port the operator named answered nothing and is in download mode (the
  // port closed): Run then goes on as for an interrupted load (ResumeLoad).
  struct Checked {
    // Implicit, so that a step that decides returns its Outcome as it stands.
    Checked(Outcome decided) : outcome(decided) {}
    static Checked InDownloadMode() {
      Checked checked(Outcome::kStopped);
      checked.inDownloadMode = true;
      return checked;
    }
    Outcome outcome;
    bool inDownloadMode = false;
  };

  // The steps of Run, in the order they come; ResumeLoad instead of the first three for a
  // pinpad found in download mode.
  // Opens the pinpad, reads and shows its identity and decides against the profile:
  // kNeedsCorrection, kAlreadyCorrected (after its notice), kStopped (after its notice) or
  // Checked::InDownloadMode. The port is open at 19,200 baud.
  Checked CheckPinpad(TPortaSerial& port, TPinpadSerialProtocol& protocol);

  // The package about to be loaded, checked right before the pinpad is switched to
  // download mode: kNeedsCorrection; kLoadFailed after the kBadPackage notice when it fails
  // the package check; kStopped after the kStandIn notice when it is the stand-in and that
  // is not allowed.
  Outcome CheckPackage();

  // Switches the pinpad to download mode and sets its port to the download speed in place,
  // without letting the port go. kNeedsCorrection, or kLoadFailed after its notice when the
  // driver refuses the speed. A port that cannot carry the download speed is found out
  // first (CheckDownloadSpeed): the pinpad then stays in command mode.
  Outcome SwitchToDownload(TPinpadSerialProtocol& protocol, std::unique_ptr<TPortaSerial>& port);
  // Whether the port, open at the command speed, can carry the download speed: asked and
  // read back, then set back, with nothing written (TPortaSerial::TrySpeed). Empty when it
  // can; otherwise the run's end, kStopped with the pinpad untouched, after the
  // kPortTooSlow notice (or the notice of a port that failed or went away meanwhile).
  std::optional<Outcome> CheckDownloadSpeed(TPortaSerial& port);
  // Raises the kPortTooSlow notice for the run's port, which refused the download speed;
  // untouched: the pinpad is still in command mode and takes cards.
  void NotifyPortTooSlow(const TPortaSerial& port, bool untouched);

  // Loads the profile's entries (the package among them) and variables; kCorrected when every packet was
  // acknowledged, kLoadFailed otherwise (after its notice). switched: this run has just
  // switched the pinpad, so a switch that did not take may be tried again (Connect). The
  // pinpad's silences go to the front end as they last (Ui::Silence); before the finish of
  // a load that failed or was stopped, a log line says how long that finish may take.
  Outcome RunDownload(TPortaSerial& port, bool switched);
  // The steps of RunDownload, over one LoadState.
  enum class TransferEnd;
  struct LoadState;
  // The handshake (Connect) and the transfer, within the load's bounds told to the front end.
  TransferEnd Transfer(TDDLDownload& job, TPortaSerial& port, bool switched);
  // The box of a load that failed: answers in doubt the first time they are, otherwise the
  // plain failure.
  void TellFailure(LoadState& load);
  // The finish packet and EOT, which end the pinpad's session whatever the transfer did:
  // true when the finish was acknowledged.
  bool EndSession(LoadState& load);
  // The load's outcome and end reason, decided here alone, with its last box.
  Outcome Conclude(LoadState& load);
  // The download handshakes within kDownloadTimeoutMs. After this run's own switch
  // (switched), kSwitchSilenceMs in which not one byte answered them sends the port back
  // to the command speed for a cancel; a pinpad that answers it with EOT never left
  // command mode and gets the download-mode packet again (at most kSwitchRetries times).
  // A look that got no EOT counts as one of those tries: its CAN or the EOT may have been
  // lost. A pinpad that sent anything to a handshake is never switched again, nor is one
  // after a stop, which ends the handshakes at once. True when a handshake succeeded.
  bool Connect(TDDLDownload& job, TPortaSerial& port, bool switched);
  // The look at the command speed of Connect; the port is back at the download speed
  // whatever it found, unless the driver refused a speed.
  enum class SwitchLook {
    kSwitched,      // the pinpad answered the cancel and was sent the download-mode packet again
    kNoEot,         // no EOT came: a CAN or EOT lost, or a pinpad in download mode
    kSpeedRefused,  // the driver refused a speed
  };
  SwitchLook SwitchAgain(TPortaSerial& port);

  // The pinpad on the run's port is in download mode (an interrupted load): the log says
  // so, the operator is asked whether to load it now, and a yes loads it exactly as right
  // after a switch (package check, port opened at the download speed, RunDownload). A no
  // ends the run kStopped with no notice, after the log line that says the pinpad takes no
  // cards until a load completes: it was left as it was found, and the operator who chose so
  // needs no box saying it. kStopped also when the port will not
  // open (after its notice).
  Outcome ResumeLoad(std::unique_ptr<TPortaSerial>& port);

  // The run ends here, for that reason: every step that ends a run says why through this.
  Outcome Ends(Outcome outcome, EndReason reason) {
    reason_ = reason;
    return outcome;
  }
  // The pinpad's bytes as text fit to show in this front end.
  std::string Shown(std::string_view deviceText) const;
  // Opens the run's port at the given speed, 8N1; on failure raises the kOpenError notice
  // with the system's text for the error.
  bool OpenPort(TPortaSerial& port, std::int32_t baud);
  // Opens the run's port at the command speed, with the log line that names it: the
  // detected port before it is opened, a port the operator named once it has opened, or
  // as given when it does not (nothing was detected on it).
  bool OpenCommandPort(TPortaSerial& port);
  // Raises the kOpenError notice for the run's port with the system's text for error.
  void NotifyOpenError(std::uint32_t error);
  // The limits of an identification attempt's wait: what is left of the response limit
  // counted from begun, and ending on a quiet line while another attempt is left.
  TPinpadSerialProtocol::WaitLimits AttemptLimits(std::uint32_t begun, bool retryLeft);
  // Whether a command of the identification that got no answer is asked again: its wait
  // ended on a quiet line (an answer lost, cut or spoilt), no stop came, the pinpad is still
  // there and the response limit counted from begun has time left. Not on the first "OPN"
  // of a named port whose cancel brought no EOT either (firstOpen): that pinpad may be in
  // download mode.
  bool AskAgain(TPortaSerial& port, const TPinpadSerialProtocol::WaitResult& unanswered, std::uint32_t begun,
                bool firstOpen);
  // A command of the identification got no answer, for good: the notice that says why (the
  // pinpad went away, a stop, an answer that came damaged, or none at all) and kStopped,
  // or, on the pinpad's first command on a port the operator named, the download-mode
  // probe of it (Checked::InDownloadMode when it is found there).
  Checked NoAnswer(TPortaSerial& port, const TPinpadSerialProtocol::WaitResult& unanswered, bool firstCommand);
  // The "GIN" answer: its status and block, the identity lines in the log, and the
  // decision against the profile, as CheckPinpad returns it.
  Outcome CheckIdentity(const TPinpadMsg& info);
  // The kStoppedBeforeLoad notice; kStopped.
  Outcome NotifyStopped();
  // The not-found text, with the first few ports tried and what each did (withPorts), and
  // what to do about those that would not open.
  std::string NotFoundText(const std::vector<TriedPort>& tried, bool withPorts);
  // The search's first line, naming the ports it tries (or saying there are none), so that
  // the log is not blank while the probe waits.
  void NoteSearch(const std::vector<std::string>& ports);
  // The log line naming the device behind the run's port, where the system describes it.
  void NoteAdapter();
  // Raises the notice of a pinpad that went away, before or during the load, and returns
  // the run's outcome: kStopped before the switch, kLoadFailed after it.
  Outcome NotifyGone(bool duringLoad);
  // Adds the log line about a USB-serial adapter on the run's port whose latency timer
  // holds each reply (nothing when the system tells no figure, or a small one).
  void NoteSlowAdapter();
  // A notice about the run's port, with the system's error behind it when there is one, and
  // the hint that goes with its kind and that error.
  Notice NoticeOf(NoticeKind kind, std::string title, std::string text, std::optional<SystemError> system = {});
  // Raises that notice.
  void Notify(NoticeKind kind, std::string title, std::string text, std::optional<SystemError> system = {});
  // The window's pass during the load. A close asked for now is held until the load has
  // ended (a pinpad left half loaded is worse than a window that closes late); the log
  // says so once.
  void KeepAliveDuringLoad();

  platform::Platform& os_;
  // Between the flow and the front end: the lead line of a failure's box (failure_cause.h).
  CauseUi cause_;
  Ui& ui_ = cause_;
  CorrectionOptions options_;
  std::string portName_;         // the port found or named, once there is one
  std::string portDescription_;  // DescriptionText of portName_'s device
  std::optional<PinpadIdentity> identity_;
  EndReason reason_ = EndReason::kInterrupted;
  // The download port's platform: its waits keep the window alive (KeepAliveDuringLoad).
  PumpingPlatform loadOs_;
  bool closeHeldNoted_ = false;
  mutable std::optional<std::string> packageSha256_;  // PackageSha256, once asked for
};

}  // namespace app
