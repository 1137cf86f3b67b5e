// The summary that opens a run log, in plain Portuguese for a help desk: what happened and
// where, how long the run took, its port and the adapter behind it, why it ended and what to
// do about it. Built from what the run left (its result, the flow's reason, the trace's last
// data packet), never from the run's log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/evidence/trace_compactor.h"
#include "app/flow/correction.h"
#include "app/flow/notice.h"
#include "text/number_format.h"

namespace app {

struct RunStory {
  EndReason reason = EndReason::kInterrupted;
  std::string port;             // empty when none was found
  std::string portDescription;  // DescriptionText of its device; empty when the system tells none
  std::optional<PinpadIdentity> identity;
  std::int64_t bytesAcknowledged = 0;
  std::int64_t bytesTotal = 0;  // of the package; 0 when the load never began
  std::optional<std::uint32_t> loadMs;
  std::optional<std::uint32_t> runMs;  // the run's work, without the time its boxes sat open
  std::uint32_t boxesMs = 0;           // the time its boxes sat open
  std::string failureText;             // the text of the run's last error box
  std::optional<LastDataPacket> lastPacket;
};

// The summary's lines: what happened (with the box's text when there was one), the run's
// duration, its port and adapter, its reason and what to do. Outside text (port names, the
// system's description, the pinpad's identity) is escaped as the terminal shows it.
std::vector<std::string> SummaryLines(const RunStory& story);
// Those lines as one text for RunLog::AddSummary, each behind prefix (the bench's "[port] ").
std::string SummaryText(const RunStory& story, const std::string& prefix = {});

using text::DurationText;
using text::GroupedNumber;

}  // namespace app
