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

}  // namespace

int WatchPorts(platform::Platform& os, const CorrectionOptions& base, std::ostream& out, std::ostream& err,
               bool terminal, const RunFinish& finish, const std::atomic<int>& interrupts, bool resume,
               std::function<std::size_t()> columns) {
  BenchOutput output(out, err, terminal, finish.runLog, std::move(columns));
  output.Plain("Aguardando pinpads; Ctrl+C termina depois das cargas em andamento.");
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<RunResult> results;
  std::set<std::string> previous;
  // Ports another program held at the last look (see look).
  std::set<std::string> heldElsewhere;
  // After the first stop nothing new begins: no pinpad still being identified is switched,
  // and the checks after the loads end at once. Only the loads under way go on. A look that
  // failed (below) ends the watch the same way.
  std::atomic<bool> failed{false};
  const std::function<bool()> stopped = [&interrupts, &failed] { return interrupts.load() >= 1 || failed.load(); };
  CorrectionOptions watched = base;
  watched.stopBeforeLoad = stopped;

  auto reap = [&] {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!(*it)->done) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      results.push_back((*it)->result);
      it = workers.erase(it);
    }
  };

  auto look = [&] {
    std::vector<std::string> listed;
    TPortaSerial::ListPorts(os, listed);
    std::set<std::string> busy;
    for (const auto& worker : workers) busy.insert(worker->port);
    // New: not there at the last look and not held by a worker (a pinpad restarting after
    // its load leaves the list and comes back; its worker is checking it).
    std::vector<std::string> fresh;
    for (const std::string& port : listed)
      if (previous.count(port) == 0 && busy.count(port) == 0) fresh.push_back(port);
    previous = std::set<std::string>(listed.begin(), listed.end());
    for (auto it = heldElsewhere.begin(); it != heldElsewhere.end();)
      it = previous.count(*it) == 0 ? heldElsewhere.erase(it) : std::next(it);
    previous.insert(busy.begin(), busy.end());
    if (fresh.empty()) return;

    auto start = [&](const std::string& port, bool inDownloadMode) {
      auto worker = std::make_unique<Worker>();
      worker->port = port;
      Worker* w = worker.get();
      CorrectionOptions options = watched;
      options.portInDownloadMode = inDownloadMode;
      w->thread = std::thread([&os, &output, options, finish, w, resume] {
        w->result = CorrectOnePinpad(os, w->port, options, output, finish, resume);
        w->done = true;
      });
      workers.push_back(std::move(worker));
    };
    // Each pinpad is taken on as soon as it answers; the silent ports' probes go on alongside.
    PinpadSearch search{.wanted = PinpadSearch::Wanted::kEvery, .stop = stopped};
    search.answered = [&](const std::string& port) {
      if (!stopped()) start(port, false);
    };
    const FoundPinpads found = FindPinpads(os, fresh, base.profile, search);
    // A listed port with no device behind it yet (a name given in the environment, a device
    // node not made yet) is looked at again next time, without a word.
    for (const FoundPinpads::Unopened& u : found.unopened)
      if (u.failure == platform::OpenFailure::kNotFound) previous.erase(u.port);
    // A port another program holds is looked at again at every look until it opens: the
    // pinpad on it is corrected once the other program lets it go. It is told at the first
    // look that finds it held, not at every look.
    std::set<std::string> heldNow;
    FoundPinpads shown = found;
    shown.unopened.clear();
    for (const FoundPinpads::Unopened& u : found.unopened) {
      if (u.failure == platform::OpenFailure::kInUse) {
        heldNow.insert(u.port);
        previous.erase(u.port);
        if (heldElsewhere.count(u.port) != 0) continue;
      }
      shown.unopened.push_back(u);
    }
    for (const std::string& port : fresh) heldElsewhere.erase(port);
    heldElsewhere.insert(heldNow.begin(), heldNow.end());
    ReportUnopened(shown, output, true);
    if (stopped()) return;
    for (const std::string& port : found.inDownloadMode) start(port, true);
  };

  // What escapes a look (out of memory, say) ends the watch with a line, as the single run
  // ends, and the pinpads already being corrected finish as after a stop.
  while (!stopped()) {
    try {
      reap();
      look();
      SleepWatching(os, kWatchPollMs, interrupts, 1);
    } catch (const std::exception& error) {
      output.Plain(std::string(texts::kCaption) + ": " + error.what(), true);
      failed = true;
    }
  }

  // The pinpads being identified or checked end by themselves within moments; only loads
  // are waited for.
  if (!output.Loading().empty())
    output.Plain("Interrompido: aguardando as cargas em andamento (Ctrl+C de novo sai já).");
  for (;;) {
    reap();
    if (workers.empty()) break;
    if (interrupts.load() >= 2) {
      const std::vector<std::string> loading = output.Loading();
      std::string left;
      for (const std::string& port : loading) left += (left.empty() ? "" : ", ") + text::Escaped(port);
      output.Plain("Saindo já; pinpads no meio da carga: " + (left.empty() ? std::string("nenhum") : left), true);
      out.flush();
      err.flush();
      // The workers are inside their runs and cannot be stopped from here: the program ends
      // under them, as the technician asked. Their ports close with the process.
      std::_Exit(loading.empty() ? kExitStopped : kExitLoadFailed);
    }
    os.Sleep(100);
  }
  if (!results.empty()) {
    std::string table = ResultTable(results);
    table.pop_back();
    output.Plain("\n" + table);
  }
  const int code = BenchExitCode(results);
  return failed && code != kExitLoadFailed ? kExitStopped : code;
}

}  // namespace app
