/*
 * Turns the facts of one finished run into the few lines that sum it up. SummaryLines puts them in
 * a fixed order: the first is a sentence template picked by the end reason and filled with the
 * run's values, the last is advice picked by the same reason. SummaryText joins them into one
 * string. Nothing is kept between calls, so the result rests on the RunStory passed in alone, and
 * its port, adapter, identity and box texts are escaped on the way.
 */
#include "app/evidence/run_summary.h"

#include <cstdio>
#include <string_view>

#include "app/evidence/run_log_ui.h"
#include "app/flow/record.h"
#include "resources/texts.h"
#include "text/filled.h"

namespace app {
namespace {

// Boxes closed within this are not worth a word beside the run's duration.
constexpr std::uint32_t kBoxesShownFromMs = 1000;

// The box's text, one line of the summary per line of it, escaped.
std::vector<std::string> Escaped(const std::string& text) {
  // Split first and escape after, so that a line break still separates lines instead of being
  // escaped with the other control characters. Blank lines are dropped: "A\n\nB" gives two
  // entries, an empty text none.
  std::vector<std::string> lines;
  // start may equal the size, after a final line break: substr then yields an empty line, which is
  // skipped, and the loop ends.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) lines.push_back(EscapedIdentity(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// There is no default label, so a compiler can warn when a new reason has no advice; kInterrupted
// leaves the switch for the return at the end.
const char* WhatToDo(EndReason reason) {
  switch (reason) {
    case EndReason::kCorrected: return texts::kDoCorrected;
    case EndReason::kAlreadyCorrected: return texts::kDoAlreadyCorrected;
    case EndReason::kLoadFailed: return texts::kDoLoadFailed;
    case EndReason::kUnsupportedModel: return texts::kDoUnsupportedModel;
    case EndReason::kNotFound: return texts::kDoNotFound;
    case EndReason::kNoAnswer: return texts::kDoNoAnswer;
    case EndReason::kPortError: return texts::kDoPortError;
    case EndReason::kCommunicationFailure: return texts::kDoCommunicationFailure;
    case EndReason::kStandIn: return texts::kDoStandIn;
    case EndReason::kLoadPostponed: return texts::kDoLoadPostponed;
    case EndReason::kPinpadRefused: return texts::kDoPinpadRefused;
    case EndReason::kLineUnreadable: return texts::kDoLineUnreadable;
    case EndReason::kUnplugged: return texts::kDoUnplugged;
    case EndReason::kInterrupted: break;
  }
  return texts::kDoInterrupted;
}

// The values are prepared for whichever story is chosen; what the run did not learn goes in as
// empty text or as zero.
std::string WhatHappened(const RunStory& s) {
  const std::string port = s.port.empty() ? std::string(texts::kRunLogNoPort) : EscapedIdentity(s.port);
  // Multiplied before dividing, in 64 bits, and cut down, not rounded: 999 of 1000 bytes gives 99,
  // so 100 appears only once the whole total is acknowledged. A total of 0 would divide by zero.
  const int percent = s.bytesTotal > 0 ? static_cast<int>(s.bytesAcknowledged * 100 / s.bytesTotal) : 0;
  const std::vector<std::pair<std::string, std::string>> values{
      {"port", port},
      {"percent", text::PercentText(percent)},
      {"done", GroupedNumber(s.bytesAcknowledged)},
      {"total", GroupedNumber(s.bytesTotal)},
      {"load", DurationText(s.loadMs.value_or(0))},
      {"packet", s.lastPacket ? std::to_string(s.lastPacket->number) : std::string()},
      {"sends", s.lastPacket ? std::to_string(s.lastPacket->sends) : std::string()},
      {"maker", s.identity ? EscapedIdentity(s.identity->maker) : std::string()},
      {"model", s.identity ? EscapedIdentity(s.identity->model) : std::string()},
      {"version", s.identity ? EscapedIdentity(s.identity->version) : std::string()},
  };
  const char* story = texts::kStoryInterrupted;
  switch (s.reason) {
    case EndReason::kCorrected: story = texts::kStoryCorrected; break;
    case EndReason::kAlreadyCorrected: story = texts::kStoryAlreadyCorrected; break;
    case EndReason::kLoadFailed:
      // A total of 0 means that the load never began. After that, a last packet not marked as
      // answered tells of a pinpad gone silent; an answered one, or none known from the trace,
      // gets the general story with the point reached.
      if (s.bytesTotal <= 0) {
        story = texts::kStoryLoadFailedBefore;
      } else if (s.lastPacket && !s.lastPacket->answered) {
        story = texts::kStoryStoppedAnswering;
      } else {
        story = texts::kStoryLoadFailedAt;
      }
      break;
    case EndReason::kUnsupportedModel: story = texts::kStoryUnsupportedModel; break;
    case EndReason::kNotFound: story = texts::kStoryNotFound; break;
    case EndReason::kNoAnswer: story = texts::kStoryNoAnswer; break;
    case EndReason::kPortError: story = texts::kStoryPortError; break;
    case EndReason::kCommunicationFailure: story = texts::kStoryCommunicationFailure; break;
    case EndReason::kStandIn: story = texts::kStoryStandIn; break;
    case EndReason::kLoadPostponed: story = texts::kStoryLoadPostponed; break;
    case EndReason::kPinpadRefused: story = texts::kStoryPinpadRefused; break;
    case EndReason::kLineUnreadable: story = texts::kStoryLineUnreadable; break;
    case EndReason::kUnplugged:
      // The same reason reads differently once a load was under way, and the total tells the two
      // apart, as it does for an interrupted run below.
      story = s.bytesTotal > 0 ? texts::kStoryUnpluggedDuringLoad : texts::kStoryUnplugged;
      break;
    case EndReason::kInterrupted:
      story = s.bytesTotal > 0 ? texts::kStoryInterruptedLoad : texts::kStoryInterrupted;
      break;
  }
  return text::Filled(story, values);
}

}  // namespace

std::vector<std::string> SummaryLines(const RunStory& s) {
  std::vector<std::string> lines{WhatHappened(s)};
  // After a good ending the text of an error box shown earlier in the run is left out.
  const bool good = s.reason == EndReason::kCorrected || s.reason == EndReason::kAlreadyCorrected;
  if (!good) {
    const std::vector<std::string> notice = Escaped(s.failureText);
    // Only the first line carries the label; the others are indented by two spaces to read as its
    // continuation.
    for (std::size_t i = 0; i < notice.size(); ++i)
      lines.push_back((i == 0 ? texts::kSummaryNotice : "  ") + notice[i]);
  }
  // No line at all when the duration is unknown. The time of the boxes is added from 1000 ms up,
  // so 999 ms goes unmentioned.
  if (s.runMs)
    lines.push_back(texts::kSummaryDuration + DurationText(*s.runMs) +
                    (s.boxesMs >= kBoxesShownFromMs
                         ? texts::kSummaryBoxesPrefix + DurationText(s.boxesMs) + texts::kSummaryBoxesSuffix
                         : std::string()));
  if (!s.port.empty()) {
    lines.push_back(texts::kSummaryPort + EscapedIdentity(s.port) +
                    (s.portDescription.empty() ? std::string(texts::kSummaryNoAdapter)
                                               : texts::kSummaryAdapter + EscapedIdentity(s.portDescription) + ")"));
  } else {
    lines.push_back(texts::kSummaryPort + std::string(texts::kRunLogNoPort));
  }
  lines.push_back(texts::kSummaryReason + ReasonName(s.reason));
  lines.push_back(texts::kSummaryWhatToDo + std::string(WhatToDo(s.reason)));
  return lines;
}

std::string SummaryText(const RunStory& story, const std::string& prefix) {
  std::string text;
  // The line break goes before each line but the first, so the text does not end in one: two lines
  // with prefix "[COM3] " give "[COM3] a\n[COM3] b".
  for (const std::string& line : SummaryLines(story)) text += (text.empty() ? "" : "\n") + prefix + line;
  return text;
}

}  // namespace app
