// The record of corrections: each line one valid JSON object with every field, appended and
// flushed, safe from several workers; the time format and where the file goes by default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/evidence/record_file.h"

namespace {

namespace fs = std::filesystem;

// Fills every field but verification, so a test can check that its key is left out until it is
// set. Outcome and reason go through OutcomeName and ReasonName, which give the Portuguese words
// the line is compared with.
app::CorrectionRecord Sample() {
  app::CorrectionRecord r;
  r.startTime = "2026-12-15T10:55:03-03:00";
  r.port = "/dev/ttyACM1";
  r.portDescription = "Pinpad USB, cdc_acm, USB 1234:5678";
  r.maker = "VERIFONE";
  r.model = "VX810;";
  r.version = "v4.30y";
  // Quotes and backslashes have to be escaped in JSON; the comparison after parsing shows they
  // come back unchanged.
  r.identityBlock = "VERIFONE            VX810;  \"aspas\" e \\barra\\";
  r.outcome = app::OutcomeName(app::Outcome::kLoadFailed);
  r.reason = app::ReasonName(app::EndReason::kCommunicationFailure);
  r.bytesAcknowledged = 123456;
  r.loadSeconds = 4.25;
  r.failureText = "Não foi possível atualizar o pinpad.";
  r.programVersion = "1.0";
  return r;
}

// A fresh folder under the test's temporary directory.
fs::path Folder(const std::string& name) {
  // The folder is cleared but not created, so a test that gets it back starts with no file,
  // whatever an earlier run left. Each test passes its own name to keep apart from the others.
  const fs::path folder = fs::temp_directory_path() / ("pinpadfix-record-" + name);
  fs::remove_all(folder);
  return folder;
}

// A last line without a newline is returned too, and a file that cannot be opened gives an empty
// list.
std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RecordLine, IsOneJsonObjectWithEveryField) {
  app::CorrectionRecord r = Sample();
  const std::string line = app::RecordLine(r);
  // Readers split the file at newlines, so one inside the object would cut the record in two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(line);
  EXPECT_EQ(j.at("inicio"), r.startTime);
  EXPECT_EQ(j.at("porta"), r.port);
  EXPECT_EQ(j.at("descricao_porta"), r.portDescription);
  EXPECT_EQ(j.at("fabricante"), r.maker);
  EXPECT_EQ(j.at("modelo"), r.model);
  EXPECT_EQ(j.at("versao"), r.version);
  EXPECT_EQ(j.at("identificacao"), r.identityBlock);
  EXPECT_EQ(j.at("resultado"), "falha na carga");
  EXPECT_EQ(j.at("motivo"), "falha de comunicação");
  EXPECT_EQ(j.at("bytes_confirmados"), 123456);
  EXPECT_DOUBLE_EQ(j.at("segundos").get<double>(), 4.25);
  EXPECT_EQ(j.at("falha"), r.failureText);
  EXPECT_EQ(j.at("versao_programa"), "1.0");
  EXPECT_FALSE(j.contains("verificacao")) << "no check was made";

  // The same record with the field set now carries the key that was absent above.
  r.verification = "verificado: v4.30z";
  EXPECT_EQ(nlohmann::json::parse(app::RecordLine(r)).at("verificacao"), "verificado: v4.30z");
}

TEST(RecordLine, BytesThatAreNotUtf8StillMakeAValidLineKeepingWhatCameAsHexEscapes) {
  app::CorrectionRecord r = Sample();
  // The pieces are joined because a zero byte would end a plain C string, and because "\xFE"
  // followed directly by the F of FONE would be read as one longer hex escape.
  r.identityBlock = std::string("VERI\xFF\xFE", 6) + std::string(1, '\0') + "FONE\nx";
  r.port = "/dev/tty\xC3";  // a port path that is no UTF-8
  const nlohmann::json j = nlohmann::json::parse(app::RecordLine(r));
  // Each invalid byte becomes four visible characters, a backslash, x and two hex digits. The zero
  // byte and the newline are valid UTF-8 and come back as they were.
  EXPECT_EQ(j.at("identificacao"), "VERI\\xFF\\xFE" + std::string(1, '\0') + "FONE\nx");
  EXPECT_EQ(j.at("porta"), "/dev/tty\\xC3");
}

TEST(RecordTime, LocalTimeWithItsOffset) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 126 and 0 mean January 2026.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  struct Case {
    long offset = 0;  // seconds east of UTC
    const char* expected = "";
  };
  // The offset is only written after the time, never added to it: 03:04:05 stays in each case.
  // With -1800 the hours are 0, so the minus sign must come from the whole offset, giving -00:30.
  const Case cases[] = {
      {.offset = -3 * 3600, .expected = "2026-01-02T03:04:05-03:00"},
      {.offset = 0, .expected = "2026-01-02T03:04:05+00:00"},
      {.offset = 5 * 3600 + 1800, .expected = "2026-01-02T03:04:05+05:30"},
      {.offset = -1800, .expected = "2026-01-02T03:04:05-00:30"},
      {.offset = 12 * 3600 + 45 * 60, .expected = "2026-01-02T03:04:05+12:45"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::FormatIsoTime(t, c.offset), c.expected);
  // 19 characters of date and time plus 6 of offset, as in -03:00.
  EXPECT_EQ(app::LocalIsoTimeNow().size(), 25u);
}

TEST(RecordFile, CreatesItsFolderAppendsAndFlushesEachLine) {
  const fs::path folder = Folder("append");
  const fs::path file = folder / "a" / "b" / "corrections.jsonl";
  std::string error;
  {
    // The inner scope destroys this RecordFile before the file is opened a second time.
    std::unique_ptr<app::RecordFile> record = app::RecordFile::Open(file.string(), error);
    ASSERT_NE(record, nullptr) << error;
    ASSERT_TRUE(record->Append(Sample()));
    // Flushed: readable while the file is still open.
    EXPECT_EQ(Lines(file).size(), 1u);
  }
  // A second run appends after the first.
  std::unique_ptr<app::RecordFile> again = app::RecordFile::Open(file.string(), error);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->Append(Sample()));
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
  fs::remove_all(folder);
}

TEST(RecordFile, WorkersAppendingAtOnceNeverMixTheirLines) {
  const fs::path folder = Folder("threads");
  const fs::path file = folder / "corrections.jsonl";
  std::string error;
  std::unique_ptr<app::RecordFile> record = app::RecordFile::Open(file.string(), error);
  ASSERT_NE(record, nullptr) << error;
  constexpr int kWorkers = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // w is copied because the loop changes it while the threads run; record is shared by reference
    // and outlives them through the joins below.
    workers.emplace_back([&, w] {
      app::CorrectionRecord r = Sample();
      r.port = "COM" + std::to_string(w);
      r.identityBlock = std::string(3000, static_cast<char>('a' + w));  // longer than a stdio buffer
      for (int i = 0; i < kEach; ++i) record->Append(r);
    });
  }
  for (std::thread& worker : workers) worker.join();
  const std::vector<std::string> lines = Lines(file);
  // The workers don't check what Append returns; a lost line shows here, as fewer than 8 * 40 =
  // 320.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWorkers * kEach));
  for (const std::string& line : lines) {
    const nlohmann::json j = nlohmann::json::parse(line);
    const std::string port = j.at("porta");
    // Port and block must come from the same worker: COM3 goes with 3000 times 'd'. Reading only
    // the last digit works while kWorkers is at most 10.
    EXPECT_EQ(j.at("identificacao"), std::string(3000, static_cast<char>('a' + (port.back() - '0'))));
  }
  fs::remove_all(folder);
}

TEST(RecordFile, AFileThatCannotBeWrittenIsRefusedWithTheReason) {
  const fs::path folder = Folder("refused");
  fs::create_directories(folder / "is-a-folder");
  std::ofstream(folder / "plain-file") << "x";
  // One path is itself a folder, the other needs a folder where a plain file stands. Neither
  // depends on permissions, so both fail for root as well.
  for (const fs::path& path : {folder / "is-a-folder", folder / "plain-file" / "corrections.jsonl"}) {
    std::string error;
    EXPECT_EQ(app::RecordFile::Open(path.string(), error), nullptr) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
  fs::remove_all(folder);
}

#ifndef _WIN32
// Sets an environment variable for the test's span, then puts back what was there.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied into a string, since the pointer from getenv may not survive the setenv or unsetenv
    // below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    // An empty old_ means the variable was unset, which differs from set to an empty string, so it
    // is removed again.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RecordPath, FollowsTheStateFolderOfTheUser) {
  struct Case {
    const char* state = nullptr;  // XDG_STATE_HOME; null: unset
    const char* home = nullptr;   // HOME; null: unset
    std::string expected{};
  };
  // An empty or relative XDG_STATE_HOME counts as unset and the path falls back to HOME; with
  // neither there is no default path.
  const Case cases[] = {
      {.state = "/var/state", .home = "/home/t", .expected = "/var/state/pinpadfix/corrections.jsonl"},
      {.state = nullptr, .home = "/home/t", .expected = "/home/t/.local/state/pinpadfix/corrections.jsonl"},
      {.state = "", .home = "/home/t", .expected = "/home/t/.local/state/pinpadfix/corrections.jsonl"},
      {.state = "relative/state", .home = "/home/t", .expected = "/home/t/.local/state/pinpadfix/corrections.jsonl"},
      {.state = nullptr, .home = nullptr, .expected = ""},
  };
  for (const Case& c : cases) {
    // Both guards end with each pass, so every case starts from the environment the test was run
    // in.
    EnvVar state("XDG_STATE_HOME", c.state);
    EnvVar home("HOME", c.home);
    EXPECT_EQ(app::DefaultRecordPath(), c.expected) << (c.state ? c.state : "(unset)");
  }
}
#endif

}  // namespace
