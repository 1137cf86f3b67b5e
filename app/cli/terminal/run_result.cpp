#include "app/cli/terminal/run_result.h"

#include "resources/texts.h"

namespace app {

std::string ResultName(const RunResult& result) {
  return result.noAnswer ? texts::kNoAnswerResult : OutcomeName(result.outcome);
}

CorrectionRecord ToRecord(const RunResult& result) {
  CorrectionRecord r;
  r.startTime = result.startTime;
  r.port = result.port;
  r.portDescription = result.portDescription;
  if (result.identity) {
    r.maker = result.identity->maker;
    r.model = result.identity->model;
    r.version = result.identity->version;
    r.identityBlock = result.identity->block;
  }
  r.outcome = ResultName(result);
  r.reason = ReasonName(result.noAnswer ? EndReason::kNoAnswer : result.reason);
  r.bytesAcknowledged = result.bytesAcknowledged;
  r.loadSeconds = result.loadMs ? *result.loadMs / 1000.0 : 0.0;
  r.failureText = result.failureText;
  r.programVersion = ProgramVersion();
  r.packageSha256 = result.packageSha256;
  r.verification = result.verification;
  return r;
}

}  // namespace app
