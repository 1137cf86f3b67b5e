#include "app/cli/bench/watch.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "app/cli/bench/bench.h"
#include "app/cli/terminal/exit_codes.h"
#include "platform/platform.h"
#include "resources/texts.h"
#include "serial/serial.h"
#include "text/escape.h"

namespace app {
namespace {

struct Worker {
  std::string port;
  std::thread thread;
  std::atomic<bool> done{false};
  RunResult result;
};

// Sleeps for ms in short steps, so that an interrupt is seen within a tenth of a second.
void SleepWatching(platform::Platform& os, std::uint32_t ms, const std::atomic<int>& interrupts, int level) {
  const std::uint32_t start = os.TickCount();
  while (interrupts.load() < level && platform::ElapsedMs(start, os.TickCount()) < ms) os.Sleep(100);
}

// The watch's state from its first look to its table: the workers under way, the pinpads
// ended, and what the last look saw.
class Watcher {
 public:
  Watcher(platform::Platform& os, const CorrectionOptions& base, BenchOutput& output, const RunFinish& finish,
          const std::atomic<int>& interrupts, bool resume)
      : os_(os), base_(base), output_(output), finish_(finish), interrupts_(interrupts), resume_(resume) {
    watched_.stopBeforeLoad = stopped_;
  }

  // Looks at the ports every second until the first stop.
  void LookUntilStopped();
  // Waits for the loads under way; a second stop ends the program at once.
  void AwaitLoads(std::ostream& out, std::ostream& err);
  // The table of the pinpads handled, and the exit code.
  int End();

 private:
  void Reap();
  void Look();
  // The listed ports not there at the last look and not held by a worker.
  std::vector<std::string> FreshPorts(const std::vector<std::string>& listed);
  // The ports that would not open, as the operator is to hear of them; remembers which are
  // held by another program and which have nothing behind them yet.
  FoundPinpads Unopened(const FoundPinpads& found, const std::vector<std::string>& fresh);
  void Start(const std::string& port, bool inDownloadMode);
  [[noreturn]] void ExitNow(std::ostream& out, std::ostream& err);

  platform::Platform& os_;
  const CorrectionOptions& base_;
  BenchOutput& output_;
  const RunFinish& finish_;
  const std::atomic<int>& interrupts_;
  const bool resume_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<RunResult> results_;
  std::set<std::string> previous_;
  // Ports another program held at the last look (see Unopened).
  std::set<std::string> heldElsewhere_;
  // After the first stop nothing new begins: no pinpad still being identified is switched,
  // and the checks after the loads end at once. Only the loads under way go on. A look that
  // failed ends the watch the same way.
  std::atomic<bool> failed_{false};
  const std::function<bool()> stopped_ = [this] { return interrupts_.load() >= 1 || failed_.load(); };
  CorrectionOptions watched_ = base_;
};

void Watcher::Reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!(*it)->done) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    results_.push_back((*it)->result);
    it = workers_.erase(it);
  }
}

std::vector<std::string> Watcher::FreshPorts(const std::vector<std::string>& listed) {
  std::set<std::string> busy;
  for (const auto& worker : workers_) busy.insert(worker->port);
  // New: not there at the last look and not held by a worker (a pinpad restarting after
  // its load leaves the list and comes back; its worker is checking it).
  std::vector<std::string> fresh;
  for (const std::string& port : listed)
    if (previous_.count(port) == 0 && busy.count(port) == 0) fresh.push_back(port);
  previous_ = std::set<std::string>(listed.begin(), listed.end());
  for (auto it = heldElsewhere_.begin(); it != heldElsewhere_.end();)
    it = previous_.count(*it) == 0 ? heldElsewhere_.erase(it) : std::next(it);
  previous_.insert(busy.begin(), busy.end());
  return fresh;
}

FoundPinpads Watcher::Unopened(const FoundPinpads& found, const std::vector<std::string>& fresh) {
  // A listed port with no device behind it yet (a name given in the environment, a device
  // node not made yet) is looked at again next time, without a word.
  for (const FoundPinpads::Unopened& u : found.unopened)
    if (u.failure == platform::OpenFailure::kNotFound) previous_.erase(u.port);
  // A port another program holds is looked at again at every look until it opens: the
  // pinpad on it is corrected once the other program lets it go. It is told at the first
  // look that finds it held, not at every look.
  std::set<std::string> heldNow;
  FoundPinpads shown = found;
  shown.unopened.clear();
  for (const FoundPinpads::Unopened& u : found.unopened) {
    if (u.failure == platform::OpenFailure::kInUse) {
      heldNow.insert(u.port);
      previous_.erase(u.port);
      if (heldElsewhere_.count(u.port) != 0) continue;
    }
    shown.unopened.push_back(u);
  }
  for (const std::string& port : fresh) heldElsewhere_.erase(port);
  heldElsewhere_.insert(heldNow.begin(), heldNow.end());
  return shown;
}

void Watcher::Start(const std::string& port, bool inDownloadMode) {
  auto worker = std::make_unique<Worker>();
  worker->port = port;
  Worker* w = worker.get();
  CorrectionOptions options = watched_;
  options.portInDownloadMode = inDownloadMode;
  w->thread = std::thread([this, options, w] {
    w->result = CorrectOnePinpad(os_, w->port, options, output_, finish_, resume_);
    w->done = true;
  });
  workers_.push_back(std::move(worker));
}

void Watcher::Look() {
  std::vector<std::string> listed;
  TPortaSerial::ListPorts(os_, listed);
  const std::vector<std::string> fresh = FreshPorts(listed);
  if (fresh.empty()) return;
  // Each pinpad is taken on as soon as it answers; the silent ports' probes go on alongside.
  PinpadSearch search{.wanted = PinpadSearch::Wanted::kEvery, .stop = stopped_};
  search.answered = [this](const std::string& port) {
    if (!stopped_()) Start(port, false);
  };
  const FoundPinpads found = FindPinpads(os_, fresh, base_.profile, search);
  ReportUnopened(Unopened(found, fresh), output_, true);
  if (stopped_()) return;
  for (const std::string& port : found.inDownloadMode) Start(port, true);
}

void Watcher::LookUntilStopped() {
  // What escapes a look (out of memory, say) ends the watch with a line, as the single run
  // ends, and the pinpads already being corrected finish as after a stop.
  while (!stopped_()) {
    try {
      Reap();
      Look();
      SleepWatching(os_, kWatchPollMs, interrupts_, 1);
    } catch (const std::exception& error) {
      output_.Plain(std::string(texts::kCaption) + ": " + error.what(), true);
      failed_ = true;
    }
  }
}

void Watcher::ExitNow(std::ostream& out, std::ostream& err) {
  const std::vector<std::string> loading = output_.Loading();
  std::string left;
  for (const std::string& port : loading) left += (left.empty() ? "" : ", ") + text::Escaped(port);
  output_.Plain("Saindo já; pinpads no meio da carga: " + (left.empty() ? std::string("nenhum") : left), true);
  out.flush();
  err.flush();
  // The workers are inside their runs and cannot be stopped from here: the program ends
  // under them, as the technician asked, each port given back as it was found first (its
  // settings, its exclusive mode lifted), or the next run could not open it.
  platform::ReleaseOpenPortsNow();
  std::_Exit(loading.empty() ? kExitStopped : kExitLoadFailed);
}

void Watcher::AwaitLoads(std::ostream& out, std::ostream& err) {
  // The pinpads being identified or checked end by themselves within moments; only loads
  // are waited for.
  if (!output_.Loading().empty())
    output_.Plain("Interrompido: aguardando as cargas em andamento (Ctrl+C de novo sai já).");
  for (;;) {
    Reap();
    if (workers_.empty()) break;
    if (interrupts_.load() >= 2) ExitNow(out, err);
    os_.Sleep(100);
  }
}

int Watcher::End() {
  // Said in the run log's summary too, whether or not a pinpad came.
  if (interrupts_.load() >= 1 && finish_.runLog != nullptr) {
    const std::string count =
        results_.empty() ? std::string(texts::kWatchStoppedNone) : std::to_string(results_.size());
    finish_.runLog->Line(texts::kWatchStoppedSummary + count);
    finish_.runLog->AddSummary(texts::kWatchStoppedSummary + count);
  }
  if (!results_.empty()) {
    std::string table = ResultTable(results_, output_.TableColumns());
    table.pop_back();
    output_.Plain("\n" + table);
  }
  const int code = BenchExitCode(results_);
  return failed_ && code != kExitLoadFailed ? kExitStopped : code;
}

}  // namespace

int WatchPorts(platform::Platform& os, const CorrectionOptions& base, std::ostream& out, std::ostream& err,
               bool terminal, const RunFinish& finish, const std::atomic<int>& interrupts, bool resume,
               std::function<std::size_t()> columns) {
  BenchOutput output(out, err, terminal, finish.runLog, std::move(columns));
  output.Plain("Aguardando pinpads; Ctrl+C termina depois das cargas em andamento.");
  Watcher watcher(os, base, output, finish, interrupts, resume);
  watcher.LookUntilStopped();
  watcher.AwaitLoads(out, err);
  return watcher.End();
}

}  // namespace app
