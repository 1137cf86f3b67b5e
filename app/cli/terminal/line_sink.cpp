#include "app/cli/terminal/line_sink.h"

#include <algorithm>

#include "app/cli/terminal/progress_text.h"

namespace app {

void StreamSink::Line(const std::string& text, LineKind kind) {
  EndProgress();
  switch (kind) {
    case LineKind::kLog: out_ << text << std::endl; break;
    case LineKind::kError: err_ << text << std::endl; break;
    case LineKind::kProgramError: err_ << "pinpadfix-cli: " << text << std::endl; break;
  }
}

void StreamSink::EndProgress() {
  if (terminal_ && drawn_) err_ << '\n';
  drawn_ = false;
  drawnColumns_ = 0;
}

void StreamSink::Progress(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  if (!showProgress_ || total <= 0) return;
  const bool full = done >= total;
  if (full && finished_) return;  // the bar already ended full
  finished_ = false;
  const int percent = static_cast<int>(done * 100 / total);
  // A terminal line is redrawn for every block; a log gets one line per tenth.
  if (!terminal_ && percent / 10 == lastTenth_) return;
  lastTenth_ = percent / 10;

  const std::string text = ProgressText(done, total, elapsedMs);
  if (!terminal_) {
    err_ << "Carga: " << text << '\n' << std::flush;
    drawn_ = true;
    return;
  }
  const int filled = percent / 5;
  const std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(20 - filled), '.') + "] " + text;
  // Clear what a longer earlier line left behind (the carriage return is no column).
  const std::size_t columns = line.size() - 1;
  if (escapes_) {
    err_ << line << "\x1b[K";
  } else {
    err_ << line << std::string(drawnColumns_ > columns ? drawnColumns_ - columns : 0, ' ');
  }
  err_ << std::flush;
  // Spaces are characters on screen too: the line never gets narrower than its widest.
  drawnColumns_ = std::max(drawnColumns_, columns);
  drawn_ = true;
  // Every byte is in: the bar is done with now, so that it stands finished above the
  // lines that tell how the load ended.
  if (full) {
    EndProgress();
    finished_ = true;
  }
}

}  // namespace app
