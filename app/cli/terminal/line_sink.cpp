#include "app/cli/terminal/line_sink.h"

#include <algorithm>

#include "app/cli/terminal/progress_text.h"
#include "app/flow/load_progress.h"

namespace app {

std::size_t StreamSink::Columns() const {
  return TerminalColumns(columns_ ? std::optional<std::size_t>(columns_()) : std::nullopt, nullptr);
}

void StreamSink::Line(const std::string& text, LineKind kind) {
  EndProgress();
  const std::string line = kind == LineKind::kProgramError ? "pinpadfix-cli: " + text : text;
  const bool toOut = kind == LineKind::kLog;
  std::ostream& stream = toOut ? out_ : err_;
  stream << ((toOut ? wrapOut_ : wrapErr_) ? Wrapped(line, Columns()) : line) << std::endl;
}

void StreamSink::Searching(std::uint32_t elapsedMs) {
  if (!terminal_ || !showProgress_) return;
  EraseSearch();
  if (elapsedMs == 0) return;
  const std::string line = CutToColumns(SearchingText(elapsedMs), Columns() > 1 ? Columns() - 1 : 1);
  err_ << line << std::flush;
  searchColumns_ = ScreenColumns(line);
}

void StreamSink::EraseSearch() {
  if (searchColumns_ == 0) return;
  err_ << '\r' << (escapes_ ? std::string("\x1b[K") : std::string(searchColumns_, ' ') + "\r") << std::flush;
  searchColumns_ = 0;
}

void StreamSink::EndProgress() {
  EraseSearch();
  if (terminal_ && drawn_) err_ << '\n';
  drawn_ = false;
  drawnColumns_ = 0;
  // A silence or a refusal told before the line is over as far as the next bar is concerned.
  bar_.silence = {};
  bar_.refusal = {};
}

void StreamSink::Progress(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  if (!showProgress_ || total <= 0) return;
  const bool full = done >= total;
  if (full && finished_) return;  // the bar already ended full
  finished_ = false;
  bar_ = BarState{done, total, elapsedMs, {}, {}};
  const int percent = static_cast<int>(done * 100 / total);
  // A terminal line is redrawn for every block; a log gets one line per tenth.
  if (!terminal_ && percent / 10 == lastTenth_) return;
  lastTenth_ = percent / 10;
  Draw();
  // Every byte is in: the bar is done with now, so that it stands finished above the
  // lines that tell how the load ended.
  if (full) {
    EndProgress();
    finished_ = true;
  }
}

void StreamSink::Silence(const LoadSilence& silence) {
  if (!showProgress_) return;
  const bool began = bar_.silence.silentMs == 0;
  bar_.silence = silence;
  if (silence.silentMs != 0) bar_.refusal = {};
  if (silence.silentMs == 0 && !terminal_) return;
  DrawStill(began);
}

void StreamSink::Refused(const LoadRefusal& refusal) {
  if (!showProgress_) return;
  const bool began = bar_.refusal.times == 0;
  bar_.refusal = refusal;
  bar_.silence = {};
  DrawStill(began);
}

void StreamSink::DrawStill(bool began) {
  // Off a terminal it is one line, when it begins, as the bytes are one per tenth.
  if (!terminal_ && !began) return;
  finished_ = false;
  Draw();
}

void StreamSink::Draw() {
  if (!terminal_) {
    err_ << "Carga: " << BarText(bar_) << '\n' << std::flush;
    drawn_ = true;
    return;
  }
  const std::size_t width = Columns();
  const std::string line = "\r" + BarLine({}, bar_, width);
  // Clear what a longer earlier line left behind (the carriage return is no column).
  const std::size_t columns = ScreenColumns(line) - 1;
  if (escapes_) {
    err_ << line << "\x1b[K";
  } else {
    // Spaces over what a longer line left, up to the width: past it they would wrap.
    const std::size_t pad = std::min(drawnColumns_, width > 1 ? width - 1 : 1);
    err_ << line << std::string(pad > columns ? pad - columns : 0, ' ');
  }
  err_ << std::flush;
  // Spaces are characters on screen too: the line never gets narrower than its widest.
  drawnColumns_ = std::max(drawnColumns_, columns);
  drawn_ = true;
}

}  // namespace app
