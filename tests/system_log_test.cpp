// The one entry each pinpad's run leaves in the system's log: its text, its severity, and
// that neither a failing record nor a failing log service changes the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/evidence/run_log.h"
#include "app/evidence/system_log_records.h"
#include "app/flow/correction.h"
#include "app/flow/record.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/system_log_capture.h"

namespace {

namespace fs = std::filesystem;
using platform::SystemLogSeverity;
using testing_system_log::CapturingPlatform;

app::CorrectionRecord Corrected() {
  app::CorrectionRecord r;
  r.port = "COM3";
  r.maker = "VERIFONE";
  r.model = "VX810";
  r.version = "v4.30y";
  r.outcome = app::OutcomeName(app::Outcome::kCorrected);
  return r;
}

TEST(SystemLogEntry, NamesOutcomePortModelVersionAndRunLogWithOutsideTextEscaped) {
  struct Case {
    const char* name;
    app::CorrectionRecord record;
    std::string entry;  // up to the run log's field
    SystemLogSeverity severity;
  };
  app::CorrectionRecord hostile = Corrected();
  // A pinpad (or a device name) that tries to start a second entry or move the cursor of
  // whoever reads the log on a terminal.
  hostile.model = "VX\x1b[2J";
  hostile.version = "v4.30y\nfalso: corrigido";
  hostile.port = "/dev/ttyUSB0\r";
  app::CorrectionRecord silent;
  silent.port = "COM9";
  silent.outcome = app::OutcomeName(app::Outcome::kLoadFailed);
  app::CorrectionRecord nothingFound;
  nothingFound.outcome = app::OutcomeName(app::Outcome::kStopped);
  nothingFound.reason = app::ReasonName(app::EndReason::kNotFound);
  app::CorrectionRecord failedLoad = silent;  // a motivo that says no more than the outcome
  failedLoad.reason = app::ReasonName(app::EndReason::kLoadFailed);
  app::CorrectionRecord already = Corrected();
  already.version = "v4.30z";
  already.outcome = app::OutcomeName(app::Outcome::kAlreadyCorrected);
  app::CorrectionRecord verified = Corrected();
  verified.verification = "verificado: v4.30z";

  for (const Case& c : std::vector<Case>{
           {"corrected", Corrected(), "corrigido | porta COM3 | modelo VX810 | versão v4.30y",
            SystemLogSeverity::kInformation},
           {"already corrected", already, "já corrigido | porta COM3 | modelo VX810 | versão v4.30z",
            SystemLogSeverity::kInformation},
           {"verified", verified, "corrigido | porta COM3 | modelo VX810 | versão v4.30y | verificado: v4.30z",
            SystemLogSeverity::kInformation},
           {"load failed before any identity", silent,
            "falha na carga | porta COM9 | modelo (não lido) | versão (não lido)", SystemLogSeverity::kError},
           {"with a motivo that says the same", failedLoad,
            "falha na carga | porta COM9 | modelo (não lido) | versão (não lido)", SystemLogSeverity::kError},
           {"no pinpad found", nothingFound,
            "interrompido (pinpad não encontrado) | porta (nenhuma) | modelo (não lido) | versão (não lido)",
            SystemLogSeverity::kError},
           {"hostile texts", hostile,
            "corrigido | porta /dev/ttyUSB0\\x0D | modelo VX\\x1B[2J | versão v4.30y\\x0Afalso: corrigido",
            SystemLogSeverity::kInformation},
       }) {
    const std::string entry = app::SystemLogEntry(c.record, nullptr);
    EXPECT_EQ(entry, c.entry + " | " + texts::kSystemLogRunLog + texts::kSystemLogNoRunLog) << c.name;
    EXPECT_EQ(entry.find_first_of("\r\n\x1b"), std::string::npos) << c.name;
    EXPECT_EQ(app::SystemLogSeverityOf(c.record), c.severity) << c.name;
  }
}

TEST(SystemLogEntry, NamesTheRunLogAndSaysWhenItCouldNotBeWritten) {
  const fs::path dir = fs::temp_directory_path() /
                       ("pinpadfix_system_log_" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const app::RunLogHeader header{"pinpadfix-cli", app::kFrontEndTerminal, "2027-01-02T10:00:00-03:00", "caixa-1", {}};
  const auto good = app::RunLog::Create(dir / "runs", header);
  ASSERT_FALSE(good->Failed());
  std::ofstream(dir / "a-file") << "x";
  const auto bad = app::RunLog::Create(dir / "a-file" / "runs", header);
  ASSERT_TRUE(bad->Failed());

  const std::string head = "corrigido | porta COM3 | modelo VX810 | versão v4.30y | " + std::string(texts::kSystemLogRunLog);
  EXPECT_EQ(app::SystemLogEntry(Corrected(), good.get()), head + good->PathText());
  EXPECT_EQ(app::SystemLogEntry(Corrected(), bad.get()), head + bad->PathText() + texts::kSystemLogRunLogFailed);
  good->Close();
  fs::remove_all(dir);
}

// A record file reduced to its answer.
class FakeRecords final : public app::RecordSink {
 public:
  explicit FakeRecords(bool writes) : writes_(writes) {}
  bool Append(const app::CorrectionRecord& record, std::string* = nullptr, const Awaiting& = {}) override {
    appended.push_back(record.outcome);
    return writes_;
  }
  const std::string& Path() const override { return path_; }
  std::vector<std::string> appended;

 private:
  bool writes_;
  std::string path_ = "/srv/bancada/corrections.jsonl";
};

// A log service that gives out (the entry cannot even be made).
class ThrowingPlatform final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  void WriteSystemLog(SystemLogSeverity, const std::string&) override { throw std::bad_alloc(); }
};

TEST(SystemLogRecords, TheEntryIsWrittenWhateverTheRecordFileDoesAndNeverChangesItsAnswer) {
  platform::SimPlatform sim;
  for (const bool writes : {true, false}) {
    CapturingPlatform os(sim);
    FakeRecords file(writes);
    app::SystemLogRecords records(&file, os, nullptr);
    EXPECT_EQ(records.Append(Corrected()), writes);
    EXPECT_EQ(records.Path(), file.Path());
    EXPECT_EQ(file.appended, std::vector<std::string>{"corrigido"});
    ASSERT_EQ(os.entries.size(), 1u);
    EXPECT_EQ(os.entries[0].text, app::SystemLogEntry(Corrected(), nullptr));
  }
  // Without a record file: the entry alone, and nothing that failed.
  CapturingPlatform os(sim);
  app::SystemLogRecords alone(nullptr, os, nullptr);
  EXPECT_TRUE(alone.Append(Corrected()));
  EXPECT_EQ(os.entries.size(), 1u);
  // A log service that throws: the record is still appended and its answer given.
  ThrowingPlatform broken(sim);
  FakeRecords file(true);
  app::SystemLogRecords throwing(&file, broken, nullptr);
  EXPECT_TRUE(throwing.Append(Corrected()));
  EXPECT_EQ(file.appended.size(), 1u);
}

// pinpadfix-cli against a simulated pinpad on COM1, the system's log caught.
struct CliBench {
  CliBench() {
    device.Config().turnaroundMs = 1;
    sim.AddPort("COM1", &device);
  }
  int Run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    return app::RunCli(args, os, app::CliStreams{out, err});
  }
  platform::SimPlatform sim;
  CapturingPlatform os{sim};
  sim::PinpadDevice device;
};

TEST(SystemLogCli, EachRunEndsInOneEntryOfItsOutcomeWithOrWithoutARecordOrRunLog) {
  {
    CliBench bench;
    EXPECT_EQ(bench.Run({"--port", "COM1"}), app::kExitCorrected);
    ASSERT_EQ(bench.os.entries.size(), 1u);
    EXPECT_EQ(bench.os.entries[0].severity, SystemLogSeverity::kInformation);
    const std::string& text = bench.os.entries[0].text;
    EXPECT_EQ(text.rfind("corrigido | porta COM1 | modelo VX810; | versão v4.30y | " + std::string(texts::kSystemLogRunLog), 0),
              0u)
        << text;
    // The run log it names is the one the run wrote.
    const std::string path = text.substr(text.find(texts::kSystemLogRunLog) + std::string(texts::kSystemLogRunLog).size());
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  {
    CliBench bench;
    bench.device.Config().download.handshakeReply = sim::HandshakeReply::kNone;
    bench.device.Config().download.silentFromPacket = 1;
    EXPECT_EQ(bench.Run({"--port", "COM1", "--no-run-log"}), app::kExitLoadFailed);
    ASSERT_EQ(bench.os.entries.size(), 1u);
    EXPECT_EQ(bench.os.entries[0].severity, SystemLogSeverity::kError);
    EXPECT_EQ(bench.os.entries[0].text, "falha na carga | porta COM1 | modelo VX810; | versão v4.30y | " +
                                            std::string(texts::kSystemLogRunLog) + texts::kSystemLogNoRunLog);
  }
  {
    // A usage error is no run: nothing in the system's log.
    CliBench bench;
    EXPECT_EQ(bench.Run({"--bogus"}), app::kExitUsage);
    EXPECT_TRUE(bench.os.entries.empty());
  }
}

TEST(SystemLogCli, TheBenchGivesEachPinpadItsOwnEntry) {
  CliBench bench;
  sim::PinpadDevice corrected;
  corrected.Config().turnaroundMs = 1;
  corrected.Config().command.version = "v4.30z";
  bench.sim.AddPort("COM2", &corrected);
  const fs::path record = fs::temp_directory_path() /
                          ("pinpadfix_system_log_bench_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".jsonl");
  EXPECT_EQ(bench.Run({"--all", "--record", record.string()}), app::kExitCorrected);
  fs::remove(record);
  std::vector<std::string> heads;
  for (const testing_system_log::Entry& entry : bench.os.entries) {
    EXPECT_EQ(entry.severity, SystemLogSeverity::kInformation) << entry.text;
    heads.push_back(entry.text.substr(0, entry.text.find(" | modelo")));
  }
  std::sort(heads.begin(), heads.end());  // the workers end in either order
  EXPECT_EQ(heads, (std::vector<std::string>{"corrigido | porta COM1", "já corrigido | porta COM2"}));
}

TEST(SystemLogCli, ALogServiceThatFailsChangesNeitherTheOutcomeNorTheRecord) {
  const fs::path record = fs::temp_directory_path() /
                          ("pinpadfix_system_log_record_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".jsonl");
  platform::SimPlatform sim;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  sim.AddPort("COM1", &device);
  ThrowingPlatform os(sim);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(app::RunCli({"--port", "COM1", "--record", record.string()}, os, app::CliStreams{out, err}),
            app::kExitCorrected)
      << err.str();
  std::string line;
  {
    std::ifstream in(record);  // closed before the file is removed (Windows refuses otherwise)
    std::getline(in, line);
  }
  fs::remove(record);
  EXPECT_NE(line.find("\"corrigido\""), std::string::npos) << line;
}

}  // namespace
