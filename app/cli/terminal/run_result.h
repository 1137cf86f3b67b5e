// How one pinpad's run ended, as the terminal program keeps it for the record and the
// bench's closing table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/flow/correction.h"
#include "app/flow/record.h"

namespace app {

struct RunResult {
  std::string port;
  std::string portDescription;  // of port's device, as the system tells it
  std::string startTime;        // ISO 8601 local
  std::optional<PinpadIdentity> identity;
  Outcome outcome = Outcome::kStopped;
  // Why it ended, as the flow decided (Correction::Reason); kNoAnswer for a noAnswer row.
  EndReason reason = EndReason::kInterrupted;
  std::int64_t bytesAcknowledged = 0;
  std::int64_t bytesTotal = 0;              // of the package being loaded; 0 when no load began
  std::optional<std::uint32_t> runMs;       // from the run's beginning to its end
  std::optional<std::uint32_t> loadMs;      // from the load's first download packet to its end
  std::string failureText;                  // the last error box's text
  std::optional<std::string> verification;  // the check after the load, when one was made
  std::string packageSha256;                // of the bytes the run loads (or would have loaded)
  // The bench's row for a port that opened and where no pinpad answered: no run was made,
  // and outcome stays kStopped.
  bool noAnswer = false;
  // Its record line could not be written (the bench's table marks the row).
  bool recordNotWritten = false;
};

// The word for how a run ended, the same in its record line and in the bench's table: the
// outcome's (OutcomeName), or texts::kNoAnswerResult for a port where no pinpad answered.
std::string ResultName(const RunResult& result);

// The record line of a result.
CorrectionRecord ToRecord(const RunResult& result);

}  // namespace app
