// A front end for tests: it records what the correction flow tells it, in order and as an
// operator would see it, and can play an operator who closes the window while the flow
// waits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/flow/ui.h"
#include "platform/platform.h"

namespace testing_ui {

// A silence the flow told of, and the log as it stood then.
struct Silent {
  std::uint32_t silentMs;
  bool resending;
  std::uint32_t atMs;
  std::vector<std::string> memo;
};

struct Box {
  std::string text;
  std::string title;
  app::Icon icon;
  app::Notice notice;
  std::vector<std::string> memo;  // the log as it stood when the box came up
  std::uint32_t atMs;
};

class RecordingUi final : public app::Ui {
 public:
  explicit RecordingUi(platform::Platform& os) : os_(os) {}

  void BeginRun() override {
    saved_ = memo;
    buttonVisible = false;
    memo.clear();
    ++begins;
  }
  void AddLogLine(const std::string& line) override {
    memo.push_back(line);
    events.push_back("line: " + line);
  }
  void Progress(std::int64_t done, std::int64_t total) override { progress.emplace_back(done, total); }
  void Silence(const app::LoadSilence& silence) override {
    silences.push_back(Silent{silence.silentMs, silence.resending, os_.TickCount(), memo});
  }
  void Refused(const app::LoadRefusal& refusal) override { refusals.push_back(refusal); }
  void ShowNotice(const app::Notice& notice) override {
    boxes.push_back(Box{notice.text, notice.title, notice.icon(), notice, memo, os_.TickCount()});
    events.push_back("box: " + notice.title + ": " + notice.text +
                     (notice.icon() == app::Icon::kError ? " [error]" : " [info]"));
  }
  // The operator's answer is the test's: answer.
  bool Confirm(const app::Notice& question) override {
    questions.push_back(Box{question.text, question.title, question.icon(), question, memo, os_.TickCount()});
    events.push_back("question: " + question.title + ": " + question.text + (answer ? " [sim]" : " [não]"));
    return answer;
  }
  void EndRun() override {
    endAtMs = os_.TickCount();
    memo = saved_;
    buttonVisible = true;
    ++ends;
  }
  bool KeepWaiting() override {
    ++keepWaitingCalls;
    keepWaitingAt.push_back(os_.TickCount());
    lastLineAt.push_back(memo.empty() ? std::string() : memo.back());
    if (!closeAfterLine.empty() && std::find(memo.begin(), memo.end(), closeAfterLine) != memo.end()) {
      closedAfterLine_ = true;
    }
    return !closedAfterLine_ && (closeAtCall < 0 || keepWaitingCalls < closeAtCall);
  }

  // What the window shows: the instructions until a run begins.
  std::vector<std::string> memo{"instrucoes"};
  bool buttonVisible = true;
  std::vector<Box> boxes;
  std::vector<Box> questions;  // what Confirm was asked
  bool answer = true;          // what Confirm answers
  // Log lines ("line: ..."), boxes ("box: title: text [error]") and questions ("question:
  // title: text [sim]") in the order they came.
  std::vector<std::string> events;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::vector<Silent> silences;
  std::vector<app::LoadRefusal> refusals;
  int begins = 0;
  int ends = 0;
  int keepWaitingCalls = 0;
  // The operator closes the window during this KeepWaiting call (counted from 1) and the
  // calls after it report it; -1: never.
  int closeAtCall = -1;
  // The operator closes the window at the first KeepWaiting call after this log line.
  std::string closeAfterLine;
  std::vector<std::uint32_t> keepWaitingAt;  // virtual time of each KeepWaiting call
  std::vector<std::string> lastLineAt;       // the log's last line at each call
  std::uint32_t endAtMs = 0;                 // of the last EndRun

 private:
  platform::Platform& os_;
  std::vector<std::string> saved_;
  bool closedAfterLine_ = false;
};

}  // namespace testing_ui
