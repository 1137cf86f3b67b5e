// What the correction flow needs from a front end, in the flow's own terms: a run begins,
// log lines, progress of the load, notices, a yes/no question, the run ends, and a pass over whatever the front
// end must keep doing while the flow waits. The Qt window, the Win32 window and the terminal
// each implement it; tests record what it is told instead of showing it.
#pragma once

#include <cstdint>
#include <string>

#include "app/flow/notice.h"

namespace app {

// The pinpad has sent nothing back for a while during the load (its handshake, a packet, the
// finish): told each whole second from 1 s on while it lasts, and once more with silentMs 0
// when a byte comes back.
struct LoadSilence {
  std::uint32_t silentMs = 0;  // a multiple of 1,000; 0: it answered again
  bool resending = false;      // what it did not answer is being sent again meanwhile
};

// The pinpad refused a download packet (a NAK, or a byte that was no answer, with quiet
// after it): told at each refusal while the load goes on, so that a pinpad that answers but
// refuses is never taken for one that is silent.
struct LoadRefusal {
  std::int64_t packet = 0;  // the packet's number in the load, from 1
  int times = 0;            // how many times it has been refused so far
};

class Ui {
 public:
  virtual ~Ui() = default;

  // A run starts: the window hides its button and clears its log for the run's lines.
  virtual void BeginRun() = 0;
  // One line of the run's log, UTF-8.
  virtual void AddLogLine(const std::string& line) = 0;
  // Package bytes the pinpad has acknowledged so far, of total; called before each block.
  virtual void Progress(std::int64_t done, std::int64_t total) = 0;
  // The load's progress stands still because the pinpad does not answer: shown in place of
  // the time left until the next Progress or a silence of 0.
  virtual void Silence(const LoadSilence& silence) = 0;
  // A packet was refused (see LoadRefusal); shown like a silence until the next Progress.
  virtual void Refused(const LoadRefusal& /*refusal*/) {}
  // The search for the pinpad is still waiting for the ports' answers: told each whole
  // second (elapsedMs a multiple of 1,000), so that no screen stands still through it, and
  // once with 0 when it is over.
  virtual void Searching(std::uint32_t /*elapsedMs*/) {}
  // The load's bounds, each said once: its first download packet is about to go; its last
  // has been answered or given up on (a transfer that gave up ends there, before any notice
  // and before the finish packet; a complete one ends after the finish). The load's time a
  // front end keeps runs from the one to the other, however few blocks the pinpad
  // acknowledged.
  virtual void LoadStarts() {}
  virtual void LoadEnds() {}
  // Shows the notice and returns once the operator has seen it (a window's box is modal).
  virtual void ShowNotice(const Notice& notice) = 0;
  // Asks the operator the notice's yes/no question (a window's Sim/Não box) and returns the
  // answer, true for yes. A front end with nobody to ask answers as it was told beforehand.
  virtual bool Confirm(const Notice& question) = 0;
  // The run is over, on every path: the window is put back as it was before BeginRun, with
  // the run's lines kept below what it showed then.
  virtual void EndRun() = 0;
  // Processes what is pending (a window's messages) and says whether the flow should go on
  // waiting: false once the operator has asked to close the window during the run.
  virtual bool KeepWaiting() = 0;
  // Whether KeepWaiting has something to process while the flow waits (a window's
  // messages): the load's waits are then cut into passes for it. Without, a wait ends only
  // on its input or at its limit, and nothing wakes the machine in between.
  virtual bool ProcessesMessages() const { return true; }
};

}  // namespace app
