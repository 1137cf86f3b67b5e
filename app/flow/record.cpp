#include "app/flow/record.h"

#include <cstdio>

#include "resources/texts.h"

#ifndef PINPADFIX_VERSION
#define PINPADFIX_VERSION "0"
#endif

namespace app {

std::string OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCorrected: return "corrigido";
    case Outcome::kAlreadyCorrected: return "já corrigido";
    case Outcome::kLoadFailed: return "falha na carga";
    case Outcome::kNeedsCorrection:  // not an end; never returned by a run
    case Outcome::kStopped: break;
  }
  return "interrompido";
}

std::string ReasonName(EndReason reason) {
  switch (reason) {
    case EndReason::kCorrected: return texts::kReasonCorrected;
    case EndReason::kAlreadyCorrected: return texts::kReasonAlreadyCorrected;
    case EndReason::kLoadFailed: return texts::kReasonLoadFailed;
    case EndReason::kUnsupportedModel: return texts::kReasonUnsupportedModel;
    case EndReason::kNotFound: return texts::kReasonNotFound;
    case EndReason::kNoAnswer: return texts::kNoAnswerResult;
    case EndReason::kPortError: return texts::kReasonPortError;
    case EndReason::kCommunicationFailure: return texts::kReasonCommunicationFailure;
    case EndReason::kStandIn: return texts::kReasonStandIn;
    case EndReason::kLoadPostponed: return texts::kReasonLoadPostponed;
    case EndReason::kPinpadRefused: return texts::kReasonPinpadRefused;
    case EndReason::kLineUnreadable: return texts::kReasonLineUnreadable;
    case EndReason::kUnplugged: return texts::kReasonUnplugged;
    case EndReason::kInterrupted: break;
  }
  return texts::kReasonInterrupted;
}

std::string FormatIsoTime(const std::tm& local, long offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  const long offset = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600, offset / 60 % 60);
  return text;
}

std::string LocalIsoTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
  std::tm copy = local;
  // The local fields read as if they were UTC, minus the real instant: the offset.
  const long offset = static_cast<long>(_mkgmtime(&copy) - now);
#else
  localtime_r(&now, &local);
  // timegm may normalise the fields it is given, so it works on a copy and local stays as it is
  // for formatting.
  std::tm copy = local;
  const long offset = static_cast<long>(timegm(&copy) - now);
#endif
  return FormatIsoTime(local, offset);
}

std::string ProgramVersion() { return PINPADFIX_VERSION; }

}  // namespace app
