// The run log every front end leaves (its bounds, a folder it cannot write), the windows'
// run log and record line through the shared click, and pinpadfix-cli's --run-log,
// --no-run-log and the line that names the log after a failure.
#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/cli_options.h"
#include "app/evidence/machine_name.h"
#include "app/evidence/run_log.h"
#include "app/evidence/run_summary.h"
#include "app/flow/package.h"
#include "app/flow/record.h"
#include "app/windows/window_ui.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/scratch.h"
#include "text/number_format.h"
#include "tests/run_log_line.h"
#include "tests/system_log_capture.h"

#ifndef _WIN32
#include "tests/file_size_limit.h"
#endif

namespace {

namespace fs = std::filesystem;

using testing_scratch::Scratch;

// Reads in binary, so the size of the result is the file's size in bytes and can be compared with
// the log's limits. A file that cannot be opened gives an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits text at its newlines. A final newline adds no empty line: "a\nb\n" gives two lines and
// "a\n\nb" gives three, while empty text gives none, so check for that before calling front() or
// back() on the result.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Read keeps the carriage returns of a file with Windows line endings; taking them off lets
    // one expected text serve on every platform.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The names of the run logs in folder, oldest first.
std::vector<std::string> RunLogs(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error code keeps a folder that does not exist from throwing: the loop then does not run
  // and the list is empty, which is what tests counting the logs of a folder not yet made rely on.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (app::RunLog::IsRunLogName(name)) names.push_back(name);
  }
  // Directory order is unspecified. Sorting by name gives age order because the names carry the
  // time of the run.
  std::sort(names.begin(), names.end());
  return names;
}

// Counts the places where what begins in text. The search resumes one character further on, so
// overlapping matches count too: "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

app::RunLogHeader Header() {
  return {"pinpadfix-cli", app::kFrontEndTerminal, "2026-12-15T10:00:00-03:00", "PDV07", {}};
}

// ---- The file: its bounds, and a folder it cannot write --------------------------------

TEST(RunLogFile, TheFiftyFirstRunDropsTheOldestAndNoOtherFile) {
  Scratch scratch;
  std::ofstream(scratch.Dir() / "notas.txt") << "do técnico";
  std::ofstream(scratch.Dir() / "pinpadfix-antigo.txt") << "não é de uma execução";
  // 2026-12-15, one run a minute; the names carry local time, whatever the zone.
  const auto first = std::chrono::system_clock::from_time_t(1797346800);
  std::vector<std::string> made;
  for (int i = 0; i < 51; ++i) {
    const auto log = app::RunLog::Create(scratch.Dir(), Header(), first + std::chrono::minutes(i));
    ASSERT_FALSE(log->Failed());
    made.push_back(fs::path(log->PathText()).filename().string());
    log->Line("execução " + std::to_string(i));
    ASSERT_TRUE(log->Close());
    // Each written a minute after the other, hours ago: none is a run still going.
    fs::last_write_time(scratch.Dir() / made.back(),
                        fs::file_time_type::clock::now() - std::chrono::hours(3) + std::chrono::minutes(i));
    if (i == 49) {
      EXPECT_EQ(RunLogs(scratch.Dir()).size(), 50u);
    }
  }
  EXPECT_EQ(RunLogs(scratch.Dir()), std::vector<std::string>(made.begin() + 1, made.end()));
  EXPECT_FALSE(fs::exists(scratch.Dir() / made.front()));
  EXPECT_TRUE(fs::exists(scratch.Dir() / "notas.txt"));
  EXPECT_TRUE(fs::exists(scratch.Dir() / "pinpadfix-antigo.txt"));
}

TEST(RunLogFile, TwoRunsInOneMillisecondGetTwoFiles) {
  Scratch scratch;
  // One time point is used for both logs, so the time alone cannot tell their names apart. The
  // first log is still held when the second is created.
  const auto now = std::chrono::system_clock::now();
  const auto a = app::RunLog::Create(scratch.Dir(), Header(), now);
  const auto b = app::RunLog::Create(scratch.Dir(), Header(), now);
  EXPECT_NE(a->PathText(), b->PathText());
  EXPECT_EQ(RunLogs(scratch.Dir()).size(), 2u);
}

TEST(RunLogFile, TheTraceIsCutWithALineAndTheLinesAfterItStay) {
  Scratch scratch;
  const auto log = app::RunLog::Create(scratch.Dir(), Header());
  std::string traceLine = "     +1 ms COM1 >> 100:";
  for (int i = 0; i < 100; ++i) traceLine += " 41";
  for (int i = 0; i < 10000; ++i) log->Trace(traceLine);  // some 3 MB offered
  log->Line("Resultado: falha na carga");
  ASSERT_TRUE(log->Close());

  const std::string text = Read(log->PathText());
  EXPECT_LE(text.size(), app::RunLog::kMaxBytes);
  // The trace took what it may, and no more (the blanks kept for a summary count while the run
  // goes on, and go at its end).
  EXPECT_GT(text.size(), app::RunLog::kMaxBytes - app::RunLog::kReservedForLinesBytes - 2 * traceLine.size() -
                             Header().summaryBytes);
  EXPECT_EQ(Count(text, texts::kRunLogTraceCut), 1u);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], traceLine) << "a trace line cut in half";
  EXPECT_EQ(lines[lines.size() - 2], texts::kRunLogTraceCut);
  EXPECT_EQ(lines.back(), "Resultado: falha na carga");
}

TEST(RunLogFile, LinesPastTheLimitAreDroppedAfterOneLine) {
  Scratch scratch;
  const auto log = app::RunLog::Create(scratch.Dir(), Header());
  const std::string line(1000, 'x');
  for (int i = 0; i < 3000; ++i) log->Line(line);
  ASSERT_TRUE(log->Close());
  const std::string text = Read(log->PathText());
  EXPECT_LE(text.size(), app::RunLog::kMaxBytes);
  EXPECT_GT(text.size(), app::RunLog::kMaxBytes - 2 * line.size() - Header().summaryBytes);
  EXPECT_EQ(Count(text, texts::kRunLogCut), 1u);
  EXPECT_EQ(Lines(text).back(), texts::kRunLogCut);
}

TEST(RunLogFile, AFolderThatCannotBeMadeWritesNothingAndSaysSoOnce) {
  Scratch scratch;
  const fs::path folder = scratch.Unwritable();
  const auto log = app::RunLog::Create(folder, Header());
  // The failure is known as soon as Create returns, yet the object is still there: Line and Trace
  // may be called on it without a check, and Close then returns false.
  EXPECT_TRUE(log->Failed());
  log->Line("nada");
  log->Trace("nada");
  EXPECT_FALSE(log->Close());
  const std::optional<std::string> failure = log->TakeFailure();
  ASSERT_TRUE(failure);
  const std::string start = std::string(texts::kRunLogNotWritten) + texts::kRunLogIn + folder.string() + ": ";
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The same form is used throughout these tests.
  EXPECT_EQ(failure->rfind(start, 0), 0u) << *failure;
  EXPECT_GT(failure->size(), start.size()) << "no reason";
  // TakeFailure hands the message over and forgets it, which is how a front end reports it a
  // single time.
  EXPECT_FALSE(log->TakeFailure()) << "said twice";
  EXPECT_FALSE(fs::exists(folder));

  // An empty folder path stands for having no place to write. The message then names no folder and
  // gives its own reason.
  const auto nowhere = app::RunLog::Create({}, Header());
  EXPECT_EQ(nowhere->TakeFailure(), std::string(texts::kRunLogNotWritten) + ": " + texts::kNoStateFolder);
}

// ---- A window's click: its run log and its record line --------------------------------

struct Box {
  // What a notice showed, together with a copy of the window's log at that moment.
  std::string title;
  std::string text;
  std::vector<std::string> memo;  // the log behind the box
};

// A window reduced to what the shared click sees of it.
class FakeWindow final : public app::WindowUi {
 public:
  app::ClickGuard::Result Click(platform::Platform& os) { return RunCorrection(os); }
  std::string MemoText() const override {
    std::string text;
    for (const std::string& line : memo) text += (text.empty() ? "" : "\n") + line;
    return text;
  }
  void AddLogLine(const std::string& line) override { memo.push_back(line); }
  void ShowNotice(const app::Notice& notice) override {
    boxes.push_back({notice.title, notice.text, memo});
    if (onBox) onBox();
  }
  bool Confirm(const app::Notice&) override { return false; }

  std::vector<std::string> memo;
  std::vector<Box> boxes;
  std::function<void()> onBox;  // the operator, while a box is up

 protected:
  void SetMemoText(const std::string& text) override { memo = text.empty() ? std::vector<std::string>{} : Lines(text); }
  void SetButtonVisible(bool) override {}
  void ProcessMessages() override {}
  void ShowProgress(int, const std::string&) override {}
  void HideProgress() override {}
  void ShowStatus(const std::string&) override {}
};

// A pinpad of another maker, with a control character in its identity.
struct WrongPinpad {
  // COM1 holds the pinpad that the correction must refuse, and COM2 fails to open with error 5, so
  // one run yields both kinds of line in the list of ports tried. os is given the address of
  // device, so the object has to stay where it was built.
  WrongPinpad() {
    device.Config().turnaroundMs = 1;
    device.Config().command.maker = "ACME\x01";
    os.AddPort("COM1", &device);
    platform::PortDescription adapter;
    adapter.friendlyName = "USB Serial Port (COM1)";
    os.SetDescription("COM1", adapter);
    os.AddPort("COM2", nullptr);
    os.SetOpenError("COM2", 5);
  }
  platform::SimPlatform os;
  sim::PinpadDevice device;
};

TEST(WindowEvidence, AFailedRunLeavesItsRunLogAndItsRecordLine) {
  Scratch scratch;
  WrongPinpad pinpad;
  FakeWindow window;
  window.SetEvidence(app::WindowUi::Evidence{scratch.Dir() / "runs", (scratch.Dir() / "corrections.jsonl").string()});
  EXPECT_EQ(window.Click(pinpad.os).outcome, app::Outcome::kStopped);

  const std::vector<std::string> logs = RunLogs(scratch.Dir() / "runs");
  ASSERT_EQ(logs.size(), 1u);
  const fs::path path = scratch.Dir() / "runs" / logs.front();
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].title, texts::kWrongPinpadTitle);
  // The log behind the box ends with the line naming the file.
  ASSERT_FALSE(window.boxes[0].memo.empty());
  EXPECT_EQ(window.boxes[0].memo.back(), texts::kRunLogNamed + path.string());

  const std::string text = Read(path);
  const app::PackageSummary package = app::Summarise(app::EmbeddedPackage());
  for (const std::string& expected :
       {"pinpadfix " + app::ProgramVersion() + texts::kRunLogTitle, std::string(texts::kRunLogFrontEnd) + "janela",
        texts::kRunLogMachine + app::MachineName(),
        texts::kRunLogPackage + std::to_string(package.size) + texts::kRunLogPackageBytes + package.sha256,
        std::string("Pinpad detectado na porta COM1"),
        texts::kRunLogNotice + std::string(texts::kWrongPinpadTitle) + ": " + window.boxes[0].text,
        texts::kRunLogIdentity + std::string("ACME\\x01"), texts::kRunLogOutcome + std::string("interrompido"),
        std::string(" ms COM1 open"), std::string(" ms COM1 >> "), std::string(" ms COM1 << "),
        std::string(texts::kRunLogPortsTried), "  COM1: " + std::string(texts::kRunLogPortOpened),
        "  COM2: " + std::string(texts::kRunLogPortUnopened) + pinpad.os.ErrorText(5)}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
  }
  // It opens with its story, the window's as the terminal's.
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], texts::kSummaryTitle);
  EXPECT_EQ(lines[1].rfind("O pinpad em COM1 é \"ACME", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], texts::kSummaryNotice + window.boxes[0].text);
  EXPECT_NE(std::find(lines.begin(), lines.begin() + 8, "Motivo: modelo não suportado"), lines.begin() + 8) << text;
  EXPECT_NE(
      std::find(lines.begin(), lines.begin() + 8, texts::kSummaryWhatToDo + std::string(texts::kDoUnsupportedModel)),
      lines.begin() + 8)
      << text;

  const std::vector<std::string> records = Lines(Read(scratch.Dir() / "corrections.jsonl"));
  ASSERT_EQ(records.size(), 1u);
  const nlohmann::json record = nlohmann::json::parse(records[0]);
  EXPECT_EQ(record["interface"], "janela");
  EXPECT_EQ(record["maquina"], app::MachineName());
  EXPECT_EQ(record["porta"], "COM1");
  EXPECT_EQ(record["descricao_porta"], "USB Serial Port (COM1)");
  EXPECT_EQ(record["resultado"], "interrompido");
  EXPECT_EQ(record["motivo"], "modelo não suportado");
  EXPECT_NE(text.find(texts::kRunLogOutcome + std::string("interrompido; motivo: modelo não suportado")),
            std::string::npos);
  EXPECT_EQ(record["falha"], window.boxes[0].text);
  EXPECT_EQ(record["sha256_pacote"], package.sha256);
}

// The run's duration is its work: a box the operator left open for a while is told apart.
TEST(WindowEvidence, TheDurationLeavesOutTheTimeABoxSatOpen) {
  Scratch scratch;
  WrongPinpad pinpad;
  FakeWindow window;
  window.SetEvidence(app::WindowUi::Evidence{scratch.Dir() / "runs", (scratch.Dir() / "corrections.jsonl").string()});
  window.onBox = [&] { pinpad.os.Sleep(97000); };
  const std::uint32_t start = pinpad.os.TickCount();
  window.Click(pinpad.os);
  const std::uint32_t whole = pinpad.os.TickCount() - start;
  ASSERT_GE(whole, 97000u);
  const std::vector<std::string> logs = RunLogs(scratch.Dir() / "runs");
  ASSERT_EQ(logs.size(), 1u);
  const std::vector<std::string> lines = Lines(Read(scratch.Dir() / "runs" / logs.front()));
  const auto duration = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.rfind(texts::kSummaryDuration, 0) == 0; });
  ASSERT_NE(duration, lines.end());
  EXPECT_EQ(*duration, texts::kSummaryDuration + text::DurationText(whole - 97000) + texts::kSummaryBoxesPrefix +
                           text::DurationText(97000) + texts::kSummaryBoxesSuffix);
  EXPECT_EQ(*duration, "Duração: " + text::DurationText(whole - 97000) + " (mais 1 min 37 s com avisos abertos)");
}

TEST(WindowEvidence, AClickEndsInOneSystemLogEntryEvenWhenNoRecordFileCanBeKept) {
  Scratch scratch;
  WrongPinpad pinpad;
  testing_system_log::CapturingPlatform os(pinpad.os);
  FakeWindow window;
  // No record file (the environment names no folder for it): the system's log still gets the run.
  window.SetEvidence(app::WindowUi::Evidence{scratch.Dir() / "runs", ""});
  EXPECT_EQ(window.Click(os).outcome, app::Outcome::kStopped);
  const std::vector<std::string> logs = RunLogs(scratch.Dir() / "runs");
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(os.entries.size(), 1u);
  EXPECT_EQ(os.entries[0].severity, platform::SystemLogSeverity::kError);
  EXPECT_EQ(os.entries[0].text, "interrompido (modelo não suportado) | porta COM1 | modelo VX810; | versão v4.30y | " +
                                    std::string(texts::kSystemLogRunLog) + (scratch.Dir() / "runs" / logs[0]).string());
}

TEST(WindowEvidence, AFolderThatCannotBeWrittenChangesNothingButOneLine) {
  Scratch scratch;
  const auto run = [&](const fs::path& folder) {
    WrongPinpad pinpad;
    FakeWindow window;
    window.SetEvidence(app::WindowUi::Evidence{folder, (scratch.Dir() / "corrections.jsonl").string()});
    const app::Outcome outcome = window.Click(pinpad.os).outcome;
    return std::make_pair(outcome, window.boxes);
  };
  const auto [good, goodBoxes] = run(scratch.Dir() / "runs");
  const fs::path unwritable = scratch.Unwritable();
  const auto [bad, badBoxes] = run(unwritable);

  EXPECT_EQ(bad, good);
  ASSERT_EQ(badBoxes.size(), goodBoxes.size());
  ASSERT_EQ(badBoxes.size(), 1u);
  EXPECT_EQ(badBoxes[0].text, goodBoxes[0].text);
  // In the place of the line naming the file, one line saying it could not be written.
  std::vector<std::string> expected = goodBoxes[0].memo;
  expected.pop_back();
  std::vector<std::string> shown = badBoxes[0].memo;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().rfind(std::string(texts::kRunLogNotWritten) + texts::kRunLogIn + unwritable.string(), 0), 0u)
      << shown.front();
  shown.erase(shown.begin());
  EXPECT_EQ(shown, expected);
  // The record does not depend on the log.
  EXPECT_EQ(Lines(Read(scratch.Dir() / "corrections.jsonl")).size(), 2u);

  // Nor the run on the record: a record file that cannot be written is one line too.
  WrongPinpad pinpad;
  FakeWindow window;
  const std::string unwritableRecord = (unwritable / "corrections.jsonl").string();
  window.SetEvidence(app::WindowUi::Evidence{scratch.Dir() / "runs", unwritableRecord});
  EXPECT_EQ(window.Click(pinpad.os).outcome, good);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, goodBoxes[0].text);
  shown = window.boxes[0].memo;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().rfind(std::string(texts::kWindowRecordNotWritten) + texts::kRunLogIn + unwritableRecord, 0),
            0u)
      << shown.front();
  shown.erase(shown.begin());
  shown.pop_back();  // the line naming this run's log
  EXPECT_EQ(shown, expected);
}

TEST(WindowEvidence, WithNoEvidenceNothingIsWrittenAndTheLogIsAsBefore) {
  WrongPinpad pinpad;
  FakeWindow window;
  window.SetEvidence(std::nullopt);
  const fs::path defaults = app::DefaultRunLogFolder();
  // The default folder may already hold logs from other runs, so the test compares counts before
  // and after instead of expecting none.
  const std::size_t before = RunLogs(defaults).size();
  window.Click(pinpad.os);
  ASSERT_EQ(window.boxes.size(), 1u);
  ASSERT_FALSE(window.boxes[0].memo.empty());
  EXPECT_EQ(window.boxes[0].memo.back().find(texts::kRunLogNamed), std::string::npos);
  EXPECT_EQ(RunLogs(defaults).size(), before);
}

// ---- pinpadfix-cli -------------------------------------------------------------------------

struct CliRun {
  int code;
  std::string out;
  std::string err;
};

CliRun Invoke(platform::Platform& os, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = app::RunCli(args, os, app::CliStreams{out, err});
  return CliRun{code, out.str(), err.str()};
}

#ifndef _WIN32

TEST(RunLogFull, ADiskThatFillsDuringTheRunChangesNothingButOneLine) {
  Scratch scratch;
  const std::string notWritten = texts::kRunLogNotWritten + std::string(texts::kRunLogIn);
  // The space kept for the summary and the header fit; the run's lines do not.
  const rlim_t kRoomBytes = app::RunLogHeader{}.summaryBytes + 600;

  WrongPinpad quiet;
  const CliRun without = Invoke(quiet.os, {"--port", "COM1", "--no-run-log"});
  WrongPinpad filling;
  CliRun full{};
  {
    testing_disk::FileSizeLimit limit(kRoomBytes);
    full = Invoke(filling.os, {"--port", "COM1", "--run-log", (scratch.Dir() / "cli").string()});
  }
  EXPECT_EQ(full.code, without.code);
  EXPECT_EQ(full.out, without.out);
  std::vector<std::string> lines = Lines(full.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("pinpadfix-cli: " + notWritten + (scratch.Dir() / "cli").string(), 0), 0u) << full.err;
  lines.pop_back();
  EXPECT_EQ(lines, Lines(without.err));

  const auto click = [&](std::optional<app::WindowUi::Evidence> evidence) {
    WrongPinpad pinpad;
    FakeWindow window;
    std::optional<testing_disk::FileSizeLimit> limit;
    if (evidence) limit.emplace(kRoomBytes);
    window.SetEvidence(std::move(evidence));
    const app::Outcome outcome = window.Click(pinpad.os).outcome;
    limit.reset();
    return std::make_pair(outcome, window.boxes);
  };
  const auto [quietOutcome, quietBoxes] = click(std::nullopt);
  const auto [fullOutcome, fullBoxes] =
      click(app::WindowUi::Evidence{scratch.Dir() / "window", (scratch.Dir() / "corrections.jsonl").string()});
  EXPECT_EQ(fullOutcome, quietOutcome);
  ASSERT_EQ(fullBoxes.size(), 1u);
  ASSERT_EQ(quietBoxes.size(), 1u);
  std::vector<std::string> memo = fullBoxes[0].memo;
  ASSERT_FALSE(memo.empty());
  EXPECT_EQ(memo.back().rfind(notWritten + (scratch.Dir() / "window").string(), 0), 0u) << memo.back();
  memo.pop_back();
  EXPECT_EQ(memo, quietBoxes[0].memo);
}

// A record line the disk will not take: the window's log and the run log say so, naming the
// file and the reason, and no part of the line stays in the file.
TEST(WindowEvidence, ARecordLineNotWrittenIsSaidInTheWindowsLogAndTheRunLog) {
  Scratch scratch;
  const fs::path record = scratch.Dir() / "corrections.jsonl";
  // Larger than any run log may grow, so that the limit below reaches only the record.
  const std::string earlier = std::string(3 * 1024 * 1024 - 1, ' ') + "\n";
  std::ofstream(record, std::ios::binary) << earlier;
  WrongPinpad pinpad;
  FakeWindow window;
  window.SetEvidence(app::WindowUi::Evidence{scratch.Dir() / "runs", record.string()});
  {
    testing_disk::FileSizeLimit limit(earlier.size() + 50);
    window.Click(pinpad.os);
  }
  EXPECT_EQ(fs::file_size(record), earlier.size()) << "part of a line stayed";
  const std::string said = texts::kWindowRecordNotWritten + std::string(texts::kRunLogIn) + record.string() + ": " +
                           texts::kRecordShortWrite;
  const auto saidIn = [&](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(said, 0) == 0; });
  };
  EXPECT_TRUE(saidIn(window.memo)) << testing::PrintToString(window.memo);
  const std::vector<std::string> logs = RunLogs(scratch.Dir() / "runs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(saidIn(Lines(Read(scratch.Dir() / "runs" / logs.front()))));
}
#endif

TEST(CliRunLog, TheFolderGivenGetsEveryRunAndAFailureEndsNamingIt) {
  Scratch scratch;
  const fs::path folder = scratch.Dir() / "logs";
  WrongPinpad wrong;
  CliRun failed = Invoke(wrong.os, {"--port", "COM1", "--run-log", folder.string()});
  EXPECT_EQ(failed.code, app::kExitStopped);
  const std::vector<std::string> logs = RunLogs(folder);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(Lines(failed.err).back(), texts::kRunLogNamed + (folder / logs.front()).string());
  const std::string text = Read(folder / logs.front());
  // Every line the terminal printed, then what the terminal leaves out.
  const std::vector<std::string> logged = Lines(text);
  for (const std::string& line : Lines(failed.out + failed.err)) {
    if (line.rfind(texts::kRunLogNamed, 0) != 0) {
      EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
    }
  }
  for (const std::string& expected :
       {std::string(texts::kRunLogFrontEnd) + "terminal", texts::kRunLogIdentity + std::string("ACME\\x01"),
        texts::kRunLogOutcome + std::string("interrompido"), std::string(" ms COM1 >> ")}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
  }

  // A pinpad corrected: its log is written, and not named.
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  os.AddPort("COM1", &device);
  const CliRun corrected = Invoke(os, {"--port", "COM1", "--run-log", folder.string()});
  EXPECT_EQ(corrected.code, app::kExitCorrected) << corrected.err;
  EXPECT_EQ(corrected.err.find(texts::kRunLogNamed), std::string::npos) << corrected.err;
  ASSERT_EQ(RunLogs(folder).size(), 2u);
  EXPECT_NE(Read(folder / RunLogs(folder).back()).find(texts::kRunLogOutcome + std::string("corrigido (")),
            std::string::npos);
}

// A load that fails where the pinpad stops answering: the log's first lines tell where, how
// often the last packet went, why and what to do; the trace behind them is short where the
// load went well, and a whole load's log stays small.
TEST(CliRunLog, AFailedLoadsLogOpensWithItsStory) {
  Scratch scratch;
  const fs::path folder = scratch.Dir() / "logs";
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  // Header, ENQ and the packets before: the 140th data packet is the last answered.
  device.Config().download.silentFromPacket = 142;
  os.AddPort("COM1", &device);
  const CliRun failed = Invoke(os, {"--port", "COM1", "--run-log", folder.string()});
  EXPECT_EQ(failed.code, app::kExitLoadFailed) << failed.err;
  ASSERT_EQ(RunLogs(folder).size(), 1u);
  const std::string text = Read(folder / RunLogs(folder).front());
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 8u);
  const app::PackageSummary package = app::Summarise(app::EmbeddedPackage());
  EXPECT_EQ(lines[0], texts::kSummaryTitle);
  const std::string stopped = lines[1];
  EXPECT_EQ(stopped.rfind("O pinpad parou de responder aos ", 0), 0u) << text.substr(0, 2000);
  EXPECT_NE(stopped.find(" de " + app::GroupedNumber(static_cast<std::int64_t>(package.size)) + " bytes); o pacote "),
            std::string::npos)
      << stopped;
  EXPECT_NE(stopped.find(" vezes sem resposta."), std::string::npos) << stopped;
  EXPECT_EQ(lines[2].rfind(texts::kSummaryNotice, 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind(texts::kSummaryDuration, 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "Porta: COM1 (o sistema não descreve o adaptador)");
  EXPECT_EQ(lines[5], "Motivo: falha na carga");
  EXPECT_EQ(lines[6], texts::kSummaryWhatToDo + std::string(texts::kDoLoadFailed));
  EXPECT_NE(text.find(texts::kRunLogOutcome + std::string("falha na carga (")), std::string::npos);
  // The line ends as the file's lines do: "\r\n" on Windows.
  const std::size_t reason = text.find("; motivo: falha na carga");
  ASSERT_NE(reason, std::string::npos);
  EXPECT_NE(std::string("\r\n").find(text[reason + std::string("; motivo: falha na carga").size()]), std::string::npos);
  EXPECT_LT(text.size(), 64u * 1024) << "a failed load's log";

  // The pinpad left in download mode would be asked about: a fresh one is loaded whole.
  platform::SimPlatform fresh;
  sim::PinpadDevice healthy;
  healthy.Config().turnaroundMs = 1;
  fresh.AddPort("COM1", &healthy);
  const CliRun corrected = Invoke(fresh, {"--port", "COM1", "--run-log", folder.string()});
  EXPECT_EQ(corrected.code, app::kExitCorrected) << corrected.err;
  const std::string whole = Read(folder / RunLogs(folder).back());
  EXPECT_EQ(Lines(whole)[4], "Motivo: corrigido");
  EXPECT_GT(Count(whole, std::string(" ms COM1 >> ") + texts::kTraceDataPacket), package.size / 1000);
  EXPECT_LT(whole.size(), 64u * 1024) << "a whole load's log";
}

TEST(CliRunLog, NoRunLogWritesNoneAndTheOptionsAreCheckedAsTheOthers) {
  WrongPinpad pinpad;
  const fs::path defaults = app::DefaultRunLogFolder();
  // With an empty path RunLogs would find nothing before and after, and the counts below would
  // prove nothing.
  ASSERT_FALSE(defaults.empty());
  const std::size_t before = RunLogs(defaults).size();
  CliRun run = Invoke(pinpad.os, {"--port", "COM1", "--no-run-log"});
  EXPECT_EQ(run.code, app::kExitStopped);
  EXPECT_EQ(run.err.find(texts::kRunLogNamed), std::string::npos) << run.err;
  EXPECT_EQ(RunLogs(defaults).size(), before);
  // Without either option the default folder gets it.
  run = Invoke(pinpad.os, {"--port", "COM1"});
  EXPECT_EQ(RunLogs(defaults).size(), before + 1);
  EXPECT_EQ(testing_run_log::TakeRunLogLine(run.err).rfind(defaults.string(), 0), 0u);

  // Four usage errors: both log options together, an empty folder, a folder left out, and
  // --no-run-log combined with --report.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--no-run-log", "--run-log", "x"}, {"--run-log", ""}, {"--run-log"}, {"--report", "x", "--no-run-log"}}) {
    const CliRun usage = Invoke(pinpad.os, args);
    EXPECT_EQ(usage.code, app::kExitUsage) << args.back() << ": " << usage.err;
  }
  // Help goes to the first stream. The path must be shown with its variable unexpanded, so the
  // text reads the same on every machine of a platform.
  std::ostringstream help;
  std::ostringstream none;
  app::CliOptions options;
  app::ParseCliOptions({"--help"}, options, help, none);
  EXPECT_NE(help.str().find("--run-log"), std::string::npos);
#ifdef _WIN32
  EXPECT_NE(help.str().find("%LOCALAPPDATA%\\pinpadfix\\runs"), std::string::npos) << help.str();
#else
  EXPECT_NE(help.str().find("$XDG_STATE_HOME/pinpadfix/runs"), std::string::npos) << help.str();
#endif
}

TEST(CliRunLog, AFolderThatCannotBeWrittenChangesNothingButOneLine) {
  Scratch scratch;
  const std::string unwritable = scratch.Unwritable().string();
  // Covers a run that stops and one that succeeds: a log that cannot be written must not change
  // the exit code of either.
  for (const bool corrects : {false, true}) {
    SCOPED_TRACE(corrects ? "corrected" : "wrong pinpad");
    const auto run = [&](const std::vector<std::string>& logOption) {
      WrongPinpad pinpad;
      // Replacing the maker turns the refused pinpad into one that can be corrected; the failing
      // COM2 stays as it was.
      if (corrects) pinpad.device.Config().command.maker = "VERIFONE";
      std::vector<std::string> args{"--port", "COM1"};
      args.insert(args.end(), logOption.begin(), logOption.end());
      return Invoke(pinpad.os, args);
    };
    const CliRun without = run({"--no-run-log"});
    const CliRun bad = run({"--run-log", unwritable});
    EXPECT_EQ(bad.code, without.code);
    EXPECT_EQ(bad.out, without.out);
    const std::string line =
        "pinpadfix-cli: " + std::string(texts::kRunLogNotWritten) + texts::kRunLogIn + unwritable + ": ";
    ASSERT_EQ(bad.err.rfind(line, 0), 0u) << bad.err;
    // Everything after the first newline must equal the errors of the run without a log: from
    // "A\nB\n" this leaves "B\n".
    EXPECT_EQ(bad.err.substr(bad.err.find('\n') + 1), without.err);
    EXPECT_EQ(Count(bad.err, texts::kRunLogNotWritten), 1u);
  }
}

// The bench's one log opens with a story per pinpad, each behind its port, and a pinpad
// that fails keeps its trace whole beside one that loads.
TEST(CliRunLog, TheBenchsLogOpensWithEachPinpadsStory) {
  Scratch scratch;
  platform::SimPlatform os;
  sim::PinpadDevice healthy;
  sim::PinpadDevice failing;
  healthy.Config().turnaroundMs = 1;
  failing.Config().turnaroundMs = 1;
  failing.Config().download.silentFromPacket = 60;
  os.AddPort("COM1", &healthy);
  os.AddPort("COM2", &failing);
  const fs::path folder = scratch.Dir() / "logs";
  const CliRun run =
      Invoke(os, {"--all", "--record", (scratch.Dir() / "bench.jsonl").string(), "--run-log", folder.string()});
  EXPECT_EQ(run.code, app::kExitLoadFailed) << run.err;
  ASSERT_EQ(RunLogs(folder).size(), 1u);
  const std::string text = Read(folder / RunLogs(folder).front());
  const std::vector<std::string> lines = Lines(text.substr(0, text.find("pinpadfix-cli ")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], texts::kSummaryTitle);
  for (const std::string& expected :
       {std::string("[COM1] O pinpad em COM1 foi corrigido: "), std::string("[COM1] Motivo: corrigido"),
        std::string("[COM2] O pinpad parou de responder aos "), std::string("[COM2] Motivo: falha na carga"),
        "[COM2] " + std::string(texts::kSummaryWhatToDo) + texts::kDoLoadFailed}) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&expected](const std::string& l) { return l.rfind(expected, 0) == 0; }),
              1)
        << expected << "\n---\n"
        << text.substr(0, 3000);
  }
  EXPECT_GT(Count(text, std::string(" ms COM1 >> ") + texts::kTraceDataPacket), 300u);
  EXPECT_GT(Count(text, std::string(" ms COM2 >> ") + texts::kTraceDataPacket), 50u);
  EXPECT_EQ(text.find(texts::kTraceCutPrefix), std::string::npos);
}

TEST(CliRunLog, TheBenchKeepsOneLogNamingEachPinpadsPortAndItsRecordsSayWhere) {
  Scratch scratch;
  platform::SimPlatform os;
  sim::PinpadDevice first;
  sim::PinpadDevice second;
  first.Config().turnaroundMs = 1;
  second.Config().turnaroundMs = 1;
  second.Config().command.model = "VX800;";
  os.AddPort("COM1", &first);
  os.AddPort("COM2", &second);
  const fs::path folder = scratch.Dir() / "logs";
  const fs::path record = scratch.Dir() / "bench.jsonl";
  const CliRun run = Invoke(os, {"--all", "--record", record.string(), "--run-log", folder.string()});
  EXPECT_EQ(run.code, app::kExitCorrected) << run.err;
  const std::vector<std::string> logs = RunLogs(folder);
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = Read(folder / logs.front());
  for (const std::string& expected :
       {std::string(texts::kRunLogFrontEnd) + "bancada", std::string("[COM1] Pinpad VERIFONE VX810;"),
        std::string("[COM2] Pinpad VERIFONE VX800;"), "[COM1] " + std::string(texts::kRunLogOutcome) + "corrigido",
        "[COM2] " + std::string(texts::kRunLogOutcome) + "corrigido"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  for (const std::string& line : Lines(Read(record))) {
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["interface"], "bancada");
    EXPECT_EQ(parsed["maquina"], app::MachineName());
  }

  // A single run with --record says it was the terminal.
  const fs::path single = scratch.Dir() / "single.jsonl";
  WrongPinpad wrong;
  EXPECT_EQ(Invoke(wrong.os, {"--port", "COM1", "--record", single.string(), "--no-run-log"}).code, app::kExitStopped);
  EXPECT_EQ(nlohmann::json::parse(Lines(Read(single)).front())["interface"], "terminal");
}

}  // namespace
