// The one entry each pinpad's run leaves in the system's log: its text, its severity, and
// that neither a failing record nor a failing log service changes the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/evidence/record_file.h"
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

// Baseline that the tests copy and alter. Members not set here keep their defaults, so an entry
// made from it has no parenthesised reason and no verification field.
app::CorrectionRecord Corrected() {
  app::CorrectionRecord r;
  r.port = "COM3";
  r.maker = "VERIFONE";
  r.model = "VX810";
  r.version = "v4.30y";
  r.outcome = app::OutcomeName(app::Outcome::kCorrected);
  return r;
}

// Every case is built with a null run log, so each entry ends in the same fixed tail and the table
// holds only the part before it. Sentence and severity are checked from the same record because
// both depend on its outcome.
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
  // The line feed must come out as the four characters \x0A, which keeps the planted "falso:
  // corrigido" inside the version field instead of starting a line of its own.
  hostile.version = "v4.30y\nfalso: corrigido";
  hostile.port = "/dev/ttyUSB0\r";
  // Only port and outcome are set: the empty model and version must each read "(não lido)" rather
  // than leave a blank field.
  app::CorrectionRecord silent;
  silent.port = "COM9";
  silent.outcome = app::OutcomeName(app::Outcome::kLoadFailed);
  // No port either, which must read "(nenhuma)". The reason says something the outcome does not,
  // so it follows in parentheses: "interrompido (pinpad não encontrado)".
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
    // Checked apart from the comparison above, so a raw control character pasted into an expected
    // text by mistake cannot make a case pass.
    EXPECT_EQ(entry.find_first_of("\r\n\x1b"), std::string::npos) << c.name;
    EXPECT_EQ(app::SystemLogSeverityOf(c.record), c.severity) << c.name;
  }
}

TEST(SystemLogEntry, NamesTheRunLogAndSaysWhenItCouldNotBeWritten) {
  // The clock count in the name gives each run a folder of its own, so files left by an
  // interrupted run are not picked up.
  const fs::path dir =
      fs::temp_directory_path() /
      ("pinpadfix_system_log_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const app::RunLogHeader header{"pinpadfix-cli", app::kFrontEndTerminal, "2027-01-02T10:00:00-03:00", "caixa-1", {}};
  const auto good = app::RunLog::Create(dir / "runs", header);
  ASSERT_FALSE(good->Failed());
  // A regular file where a folder is needed makes the second Create fail on any system. Taking
  // away permissions would not do, as root ignores them.
  std::ofstream(dir / "a-file") << "x";
  const auto bad = app::RunLog::Create(dir / "a-file" / "runs", header);
  ASSERT_TRUE(bad->Failed());

  const std::string head =
      "corrigido | porta COM3 | modelo VX810 | versão v4.30y | " + std::string(texts::kSystemLogRunLog);
  EXPECT_EQ(app::SystemLogEntry(Corrected(), good.get()), head + good->PathText());
  // A run log that failed is still named by its path, with the failure text after it, so a reader
  // knows where it should have been.
  EXPECT_EQ(app::SystemLogEntry(Corrected(), bad.get()), head + bad->PathText() + texts::kSystemLogRunLogFailed);
  good->Close();
  fs::remove_all(dir);
}

// A log service that gives out (the entry cannot even be made).
class ThrowingPlatform final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  // Leaves by exception instead of returning false with a reason, the other way a log can fail.
  // Callers have to survive both.
  bool WriteSystemLog(SystemLogSeverity, const std::string&, const std::string&, std::string&) override {
    throw std::bad_alloc();
  }
};

// The ordered type keeps members in the order they were written, which the tests below compare;
// the plain json type would sort them by key. Text that is not JSON throws and so fails the test.
nlohmann::ordered_json Parsed(const std::string& text) { return nlohmann::ordered_json::parse(text); }

TEST(SystemLogFields, TheSentenceFirstThenTheRecordLinesMembersInAsciiOnly) {
  app::CorrectionRecord hostile = Corrected();
  // Holds both the separator and the escape character itself. In the sentence the backslash
  // becomes \x5C, so a port that spells out \x41 cannot be mistaken for an escaped byte.
  hostile.port = "/dev/pinpad|porta COM1\\x41";
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // \x8B would swallow the 810 of the model.
  hostile.model =
      "VX\xE2\x80\x8B"
      "810\xFF";  // a zero-width space, and a byte that is no UTF-8
  hostile.failureText = "Falha na comunica\xC3\xA7\xC3\xA3o";
  hostile.machine = "caixa-1";
  hostile.frontEnd = app::kFrontEndTerminal;
  hostile.verification = "verificado: v4.30z";
  const std::string sentence = app::SystemLogEntry(hostile, nullptr);
  // The separator planted in the port is no separator: one " | " fewer than fields.
  EXPECT_EQ(
      sentence.rfind("corrigido | porta /dev/pinpad\\x7Cporta COM1\\x5Cx41 | modelo VX\\xE2\\x80\\x8B810\\xFF | ", 0),
      0u)
      << sentence;
  const std::string fields = app::SystemLogFields(hostile, sentence);
  for (const char c : fields) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << fields;
  const nlohmann::ordered_json json = Parsed(fields);
  // The record line is the reference, so a member added to the record is covered here without
  // changing this test.
  const nlohmann::ordered_json line = Parsed(app::RecordLine(hostile));
  // Has to be an ASSERT: the loop below steps through both objects together and would run past the
  // end of the shorter one.
  ASSERT_EQ(json.size(), line.size() + 1);
  auto member = json.begin();
  EXPECT_EQ(member.key(), "msg");
  EXPECT_EQ(member.value(), sentence);
  for (auto expected = line.begin(); expected != line.end(); ++expected) {
    // Steps before comparing, since member still stands on "msg", which the record line does not
    // have.
    ++member;
    EXPECT_EQ(member.key(), expected.key());
    EXPECT_EQ(member.value(), expected.value()) << expected.key();
  }
  // Kept as it came: the zero-width space as itself, the bad byte as "\xFF".
  EXPECT_EQ(json["modelo"],
            "VX\xE2\x80\x8B"
            "810\\xFF");
  EXPECT_EQ(json["porta"], hostile.port);
}

// Two members are far too long, 20000 bytes of x and 3000 ç that take 18000 bytes once escaped,
// while the port's 100 escape characters take 600. The long ones must give way and the port must
// not.
TEST(SystemLogFields, AnEntryTooLongForACollectorHasItsLongestTextsCutNeverItsStructure) {
  app::CorrectionRecord big = Corrected();
  big.failureText = std::string(20000, 'x');
  for (int i = 0; i < 3000; ++i) big.identityBlock += "\xC3\xA7";  // ç, six bytes each as \u00e7
  big.port = std::string(100, '\x1B');
  const std::string sentence = app::SystemLogEntry(big, nullptr);
  const std::string fields = app::SystemLogFields(big, sentence);
  EXPECT_LE(fields.size(), app::kSystemLogFieldsBytes);
  // The lower bound catches a cut that throws away much more than the limit asks for. The 64 bytes
  // leave room for cuts that fall on whole characters and for the mark at their end.
  EXPECT_GT(fields.size(), app::kSystemLogFieldsBytes - 64);  // cut no more than needed
  const nlohmann::ordered_json json = Parsed(fields);
  EXPECT_EQ(json.size(), Parsed(app::RecordLine(big)).size() + 1);
  // The ellipsis that marks a cut text, three bytes in UTF-8.
  const std::string cut = "\xE2\x80\xA6";
  const std::string failure = json["falha"];
  EXPECT_EQ(failure.substr(failure.size() - cut.size()), cut);
  const std::string identity = json["identificacao"];
  EXPECT_EQ(identity.substr(identity.size() - cut.size()), cut);
  // Cut between characters: still the characters it held.
  EXPECT_EQ(identity.substr(0, 4), "\xC3\xA7\xC3\xA7");
  // Each ç is two bytes and the ellipsis three, so whole characters always give an odd size: 10
  // kept would be 2 * 10 + 3 = 23. Half a character left before the mark would make it even.
  EXPECT_EQ(identity.size() % 2, 1u);
  EXPECT_EQ(json["porta"], big.port);  // short enough to stay whole
  EXPECT_EQ(json["resultado"], "corrigido");
  // Numbers stay numbers: only texts are shortened.
  EXPECT_EQ(json["bytes_confirmados"], 0);
}

TEST(SystemLogEntries, AnEntryTheLogDidNotTakeIsSaidInTheRunLogAndNothingEscapes) {
  platform::SimPlatform sim;
  const fs::path dir =
      fs::temp_directory_path() /
      ("pinpadfix_system_log_lost_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const app::RunLogHeader header{"pinpadfix-cli", app::kFrontEndTerminal, "2027-01-02T10:00:00-03:00", "caixa-1", {}};
  auto log = app::RunLog::Create(dir, header);
  CapturingPlatform os(sim);
  // The capturing platform keeps an entry before refusing it, which is why one entry is found
  // below although the log did not take it.
  os.refusal = "Connection timed out";
  app::SystemLogEntries entries(os, log.get(), app::kFrontEndBench, true);
  entries.Send(Corrected());
  // Has to be an ASSERT, as the next check reads the first entry. That record was sent with no
  // front end set, so the value found there was put in by Send.
  ASSERT_EQ(os.entries.size(), 1u);
  // Stamped as the record file stamps its lines.
  EXPECT_EQ(Parsed(os.entries[0].fields)["interface"], app::kFrontEndBench);
  ThrowingPlatform broken(sim);
  app::SystemLogEntries throwing(broken, log.get(), app::kFrontEndBench);
  // The exception has to end inside Send. Getting past this line is the check: if it escaped, the
  // test would fail here.
  throwing.Send(Corrected());
  // Closed before it is read back, so the text below is the finished file.
  log->Close();
  std::string text;
  {
    // The folder was made for this log alone, so the first file the iterator gives is the run log.
    std::ifstream in(dir / fs::directory_iterator(dir)->path().filename(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }  // closed before the folder goes (Windows refuses otherwise)
  // One line, as the file's lines end.
  const std::string line = std::string("[COM3] ") + texts::kSystemLogLost + "Connection timed out";
  EXPECT_TRUE(text.find(line + "\n") != std::string::npos || text.find(line + "\r\n") != std::string::npos) << text;
  fs::remove_all(dir);
}

// pinpadfix-cli against a simulated pinpad on COM1, the system's log caught.
struct CliBench {
  CliBench() {
    // Keeps the simulated pinpad's replies quick, so that a whole correction takes little test
    // time.
    device.Config().turnaroundMs = 1;
    // The simulator is given the device's address. That is valid here because all members are
    // built before the constructor's body runs.
    sim.AddPort("COM1", &device);
  }
  int Run(const std::vector<std::string>& args) {
    // What the run prints is dropped; these tests look only at the exit code and the entries
    // caught.
    std::ostringstream out;
    std::ostringstream err;
    return app::RunCli(args, os, app::CliStreams{out, err});
  }
  platform::SimPlatform sim;
  // Wraps sim, so it must stay declared after it: members are built in the order of their
  // declaration.
  CapturingPlatform os{sim};
  sim::PinpadDevice device;
};

// Each block has a bench of its own, so the count of entries starts from zero every time.
TEST(SystemLogCli, EachRunEndsInOneEntryOfItsOutcomeWithOrWithoutARecordOrRunLog) {
  {
    CliBench bench;
    EXPECT_EQ(bench.Run({"--port", "COM1"}), app::kExitCorrected);
    ASSERT_EQ(bench.os.entries.size(), 1u);
    EXPECT_EQ(bench.os.entries[0].severity, SystemLogSeverity::kInformation);
    const std::string& text = bench.os.entries[0].text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The path that follows differs from run to run and is checked on its own.
    EXPECT_EQ(
        text.rfind("corrigido | porta COM1 | modelo VX810; | versão v4.30y | " + std::string(texts::kSystemLogRunLog),
                   0),
        0u)
        << text;
    // The run log it names is the one the run wrote.
    const std::string path =
        text.substr(text.find(texts::kSystemLogRunLog) + std::string(texts::kSystemLogRunLog).size());
    // The path is taken as everything after the label, so this also fails if the entry says the
    // run log could not be written: that text would become part of the name.
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  {
    CliBench bench;
    // The pinpad goes silent only in the download, after it has told its identity. The entry
    // therefore names model and version, unlike the record with no identity above.
    bench.device.Config().download.handshakeReply = sim::HandshakeReply::kNone;
    bench.device.Config().download.silentFromPacket = 1;
    EXPECT_EQ(bench.Run({"--port", "COM1", "--no-run-log"}), app::kExitLoadFailed);
    ASSERT_EQ(bench.os.entries.size(), 1u);
    EXPECT_EQ(bench.os.entries[0].severity, SystemLogSeverity::kError);
    // Without a run log the tail is fixed, so the whole sentence can be compared.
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
  // A pinpad that already has this version ends as "já corrigido", which tells the two entries
  // apart. The bench as a whole still exits as corrected.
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
    // Keeps outcome and port alone: "corrigido | porta COM1 | modelo ..." becomes "corrigido |
    // porta COM1".
    heads.push_back(entry.text.substr(0, entry.text.find(" | modelo")));
  }
  std::sort(heads.begin(), heads.end());  // the workers end in either order
  EXPECT_EQ(heads, (std::vector<std::string>{"corrigido | porta COM1", "já corrigido | porta COM2"}));
}

// What the record file and the run log hold when the entry goes.
class OrderCheckingPlatform final : public platform::ForwardingPlatform {
 public:
  // Both paths must be the ones given to the command line, or the snapshots show nothing of the
  // run.
  OrderCheckingPlatform(platform::Platform& inner, fs::path record, fs::path runs)
      : ForwardingPlatform(inner), record_(std::move(record)), runs_(std::move(runs)) {}
  bool WriteSystemLog(SystemLogSeverity, const std::string&, const std::string&, std::string&) override {
    std::ifstream in(record_, std::ios::binary);
    // A record file that does not exist yet reads as empty text, so an entry sent too early shows
    // up as a failed search in the test.
    recordThen.assign(std::istreambuf_iterator<char>(in), {});
    // The folder must exist, or the iterator throws. With several files the last one read would
    // win; the test makes a single run in a fresh folder, so there is one.
    for (const auto& entry : fs::directory_iterator(runs_)) {
      std::ifstream log(entry.path(), std::ios::binary);
      runLogThen.assign(std::istreambuf_iterator<char>(log), {});
    }
    // Accepts the entry, so the run goes on as it does with a working log.
    return true;
  }
  std::string recordThen;
  std::string runLogThen;

 private:
  fs::path record_;
  fs::path runs_;
};

TEST(SystemLogCli, TheEntryGoesOnlyOnceTheRecordLineAndTheSummaryAreWritten) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("pinpadfix_system_log_order_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir / "runs");
  platform::SimPlatform sim;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  sim.AddPort("COM1", &device);
  OrderCheckingPlatform os(sim, dir / "r.jsonl", dir / "runs");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(
      app::RunCli({"--port", "COM1", "--record", (dir / "r.jsonl").string(), "--run-log", (dir / "runs").string()}, os,
                  app::CliStreams{out, err}),
      app::kExitCorrected)
      << err.str();
  // These checks look at the copies taken while the entry was being sent, not at the files as they
  // are now. Reading the files here would pass even if the entry had gone first.
  EXPECT_NE(os.recordThen.find("\"corrigido\""), std::string::npos) << os.recordThen;
  // The summary must stand at the very start of the run log, and the next check wants its pending
  // mark gone, so it was already filled in when the entry went.
  EXPECT_EQ(os.runLogThen.rfind(texts::kSummaryTitle, 0), 0u) << os.runLogThen;
  EXPECT_EQ(os.runLogThen.find(texts::kSummaryPending), std::string::npos) << os.runLogThen;
  fs::remove_all(dir);
}

// The same throwing log as above, now under a whole run: the exception must not reach RunCli's
// caller, change the exit code or cost the record its line.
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
