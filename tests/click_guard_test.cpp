// The button's click shared by every front end: what follows a run, re-entry, a close
// asked for during the run, and an error that escapes the run.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "app/flow/click_guard.h"
#include "sim/sim_platform.h"
#include "resources/texts.h"
#include "tests/recording_ui.h"

namespace {

using After = app::ClickGuard::After;
using app::Outcome;

// Without a close request, kCorrected and kAlreadyCorrected lead to kEndProgram, and kStopped and
// kLoadFailed to kStay. A close during the run turns those last two into kClose but leaves
// kCorrected at kEndProgram.
TEST(ClickGuard, WhatFollowsTheRun) {
  struct Case {
    Outcome outcome = Outcome::kStopped;
    bool closeDuringRun = false;
    After after = After::kStay;
  };
  const Case cases[] = {
      {.outcome = Outcome::kCorrected, .after = After::kEndProgram},
      {.outcome = Outcome::kAlreadyCorrected, .after = After::kEndProgram},
      {.outcome = Outcome::kStopped, .after = After::kStay},
      {.outcome = Outcome::kLoadFailed, .after = After::kStay},
      {.outcome = Outcome::kStopped, .closeDuringRun = true, .after = After::kClose},
      {.outcome = Outcome::kLoadFailed, .closeDuringRun = true, .after = After::kClose},
      // The job is done: the program ends, which closes the window anyway.
      {.outcome = Outcome::kCorrected, .closeDuringRun = true, .after = After::kEndProgram},
  };
  for (const Case& c : cases) {
    // Each row gets its own guard and UI, so neither a close request nor a box can carry over from
    // the row before.
    platform::SimPlatform os;
    testing_ui::RecordingUi ui(os);
    app::ClickGuard guard;
    // The callback runs inside Click, so its checks see the guard in mid-run, and the result is
    // ready once Click returns.
    const app::ClickGuard::Result result = guard.Click(ui, [&] {
      EXPECT_TRUE(guard.Running());
      if (c.closeDuringRun) {
        EXPECT_TRUE(guard.DeferClose()) << "a close during the run must be refused for now";
        EXPECT_TRUE(guard.CloseRequested());
      }
      return c.outcome;
    });
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.after, c.after) << static_cast<int>(c.outcome) << " close " << c.closeDuringRun;
    EXPECT_FALSE(guard.Running());
    // A run that returns normally adds no box through the guard, even when its outcome is a
    // failure.
    EXPECT_TRUE(ui.boxes.empty());
  }
}

TEST(ClickGuard, AClickDuringARunIsDroppedAndACloseOutsideOneIsNotDeferred) {
  platform::SimPlatform os;
  testing_ui::RecordingUi ui(os);
  app::ClickGuard guard;
  EXPECT_FALSE(guard.DeferClose());
  EXPECT_FALSE(guard.CloseRequested());
  int runs = 0;
  const app::ClickGuard::Result result = guard.Click(ui, [&] {
    ++runs;
    // Clicking from inside the callback re-enters the same guard. Were this inner callback run,
    // runs would reach 2 and its kCorrected would give kEndProgram instead of kStay.
    const app::ClickGuard::Result inner = guard.Click(ui, [&] {
      ++runs;
      return Outcome::kCorrected;
    });
    EXPECT_EQ(inner.after, After::kStay);
    return Outcome::kLoadFailed;
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(result.outcome, Outcome::kLoadFailed);
  EXPECT_EQ(result.after, After::kStay);

  // A new click starts afresh: a close asked for in an earlier run is forgotten.
  guard.Click(ui, [&] {
    // This request would make its own run end in kClose, so kStay from the next click shows that
    // the request was cleared.
    guard.DeferClose();
    return Outcome::kStopped;
  });
  EXPECT_EQ(guard.Click(ui, [] { return Outcome::kStopped; }).after, After::kStay);
}

TEST(ClickGuard, AnErrorThatEscapesTheRunEndsInANoticeAndAStoppedRun) {
  platform::SimPlatform os;
  testing_ui::RecordingUi ui(os);
  app::ClickGuard guard;
  // Both passes share one guard, so the second also shows that a click still works after an
  // exception.
  for (bool outOfMemory : {true, false}) {
    ui.boxes.clear();
    // The return type is spelled out because the body only throws, and would otherwise be deduced
    // as void.
    const app::ClickGuard::Result result = guard.Click(ui, [&]() -> Outcome {
      if (outOfMemory) throw std::bad_alloc();
      throw std::runtime_error("sem memória");
    });
    EXPECT_EQ(result.outcome, Outcome::kStopped);
    EXPECT_EQ(result.after, After::kStay);
    EXPECT_FALSE(guard.Running());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kInternalError);
    EXPECT_EQ(ui.boxes[0].title, texts::kCaption);
    EXPECT_EQ(ui.boxes[0].text, outOfMemory ? std::bad_alloc().what() : "sem memória");
    EXPECT_EQ(ui.boxes[0].icon, app::Icon::kError);
  }
}

}  // namespace
