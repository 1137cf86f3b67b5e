// Where the terminal's lines of a run go: straight to the streams for a single run
// (StreamSink), or, on the bench, into the shared output behind the pinpad's port. The
// terminal Ui and the end of a run write through a sink and never know which.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "app/cli/terminal/progress_text.h"
#include "app/evidence/run_log.h"
#include "app/flow/ui.h"

namespace app {

enum class LineKind {
  kLog,           // the run's log, on standard output
  kError,         // an error or a hint, on standard error
  kProgramError,  // a failure of the program's own (its record file), on standard error
};

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Line(const std::string& text, LineKind kind) = 0;
  // Package bytes acknowledged so far, of total, elapsedMs after the first report.
  virtual void Progress(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) = 0;
  // The pinpad sends nothing back (Ui::Silence): the bar says so until the next Progress.
  virtual void Silence(const LoadSilence& silence) = 0;
  // The pinpad refused a packet (Ui::Refused): said as a silence is.
  virtual void Refused(const LoadRefusal& refusal) = 0;
  // The search still waits (Ui::Searching): a terminal shows the seconds on a line of their
  // own that the next line takes over; elsewhere nothing. 0: the search is over.
  virtual void Searching(std::uint32_t /*elapsedMs*/) {}
  // The bar is done with: the next line starts on a line of its own.
  virtual void EndProgress() = 0;
};

// A single run's lines: the log on out, errors on err (the program's own behind its name),
// the load's progress on err: on a terminal one bar redrawn in place, otherwise one line
// per tenth; none at all without showProgress (under --trace, which shows every byte). The
// bar ends on its own line once every byte is in, before any line about the load's end. A
// silence or a refusal of the pinpad redraws the bar with it; off a terminal it is one line.
// Lines to a terminal are broken at blanks to its width (Wrapped); to a file or a pipe they
// stay whole.
class StreamSink final : public LineSink {
 public:
  // escapes: the terminal acts on ESC[K. A Windows console without virtual-terminal
  // processing prints it literally: the bar is then redrawn with a carriage return and
  // spaces over what a longer previous line left. columns: the terminal's width now, asked
  // at each redraw (empty: 80); the bar never takes more than columns - 1. wrapOut,
  // wrapErr: that stream is a terminal, whose lines are wrapped to columns.
  StreamSink(std::ostream& out, std::ostream& err, bool errIsTerminal, bool escapes, bool showProgress,
             std::function<std::size_t()> columns = {}, bool wrapOut = false, bool wrapErr = false)
      : out_(out),
        err_(err),
        terminal_(errIsTerminal),
        escapes_(escapes),
        showProgress_(showProgress),
        columns_(std::move(columns)),
        wrapOut_(wrapOut),
        wrapErr_(wrapErr) {}
  ~StreamSink() override { EndProgress(); }
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  void Line(const std::string& text, LineKind kind) override;
  void Progress(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) override;
  void Silence(const LoadSilence& silence) override;
  void Refused(const LoadRefusal& refusal) override;
  void Searching(std::uint32_t elapsedMs) override;
  void EndProgress() override;

 private:
  // Takes the search's line off the screen, if it is there.
  void EraseSearch();
  void Draw();
  std::size_t Columns() const;
  // The bar's text stands still (a silence or a refusal began or goes on): drawn on a
  // terminal, one line off it when it begins.
  void DrawStill(bool began);

  std::ostream& out_;
  std::ostream& err_;
  bool terminal_;
  bool escapes_;
  bool showProgress_;
  std::function<std::size_t()> columns_;
  bool wrapOut_;
  bool wrapErr_;
  BarState bar_;
  std::size_t drawnColumns_ = 0;  // of the bar's line on screen, padding included
  bool drawn_ = false;
  std::size_t searchColumns_ = 0;  // of the search's line on screen; 0: none
  bool finished_ = false;          // the bar ended full (every byte in) and is not drawn again
  int lastTenth_ = -1;
};

// Passes everything on to another sink and copies each line into the run log: a single
// run's log gets every line the terminal prints, hints and checks included.
class CopyingSink final : public LineSink {
 public:
  CopyingSink(LineSink& inner, RunLog* log) : inner_(inner), log_(log) {}
  void Line(const std::string& text, LineKind kind) override {
    if (log_ != nullptr) log_->Line(text);
    inner_.Line(text, kind);
  }
  void Progress(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) override {
    inner_.Progress(done, total, elapsedMs);
  }
  void Silence(const LoadSilence& silence) override { inner_.Silence(silence); }
  void Refused(const LoadRefusal& refusal) override { inner_.Refused(refusal); }
  void Searching(std::uint32_t elapsedMs) override { inner_.Searching(elapsedMs); }
  void EndProgress() override { inner_.EndProgress(); }

 private:
  LineSink& inner_;
  RunLog* log_;
};

}  // namespace app
