// Why a run failed, in the operator's words, decided once for every front end: the flow puts
// this Ui between itself and the front end, and it adds the lead line before a failure's
// box (the box's own title and text stay as they are) and, after a failed or stopped load,
// the line that says the pinpad may be unplugged once its port is let go. The cause comes
// from the notice's kind and from how the load stood when it ended: refused, silent or
// moving.
#pragma once

#include <cstdint>
#include <string>

#include "app/flow/ui.h"

namespace app {

// How the load stood at its end, as the front ends were told.
struct LoadStanding {
  bool begun = false;      // its first download packet went
  std::int64_t done = 0;   // bytes acknowledged at the last Progress
  std::int64_t total = 0;  // 0 before the first Progress
  bool silent = false;     // a silence told since the last Progress, not ended
  LoadRefusal refusal;     // times 0: no refusal since the last Progress (or a silence after it)
};

// The lead line of a notice's box for a load that stood so; empty when the box says it all
// (not found, a port error with its own text, a wrong pinpad, a success...).
std::string LeadLine(const Notice& notice, const LoadStanding& load);

class CauseUi final : public Ui {
 public:
  explicit CauseUi(Ui& inner) : inner_(inner) {}

  void BeginRun() override;
  void AddLogLine(const std::string& line) override { inner_.AddLogLine(line); }
  void Progress(std::int64_t done, std::int64_t total) override;
  void Silence(const LoadSilence& silence) override;
  void Refused(const LoadRefusal& refusal) override;
  void Searching(std::uint32_t elapsedMs) override { inner_.Searching(elapsedMs); }
  void LoadStarts() override;
  void LoadEnds() override;
  void ShowNotice(const Notice& notice) override;
  bool Confirm(const Notice& question) override { return inner_.Confirm(question); }
  void EndRun() override;
  bool KeepWaiting() override { return inner_.KeepWaiting(); }
  bool ProcessesMessages() const override { return inner_.ProcessesMessages(); }

 private:
  Ui& inner_;
  LoadStanding now_;    // as the load stands
  LoadStanding ended_;  // as it stood at its last LoadEnds
  bool loadEnded_ = false;
  bool leadShown_ = false;
  bool mayUnplug_ = false;
};

}  // namespace app
