// Noise on the download line, in virtual time with the wire time of every byte: a whole
// correction against the simulated pinpad, with noise landing around one packet of each
// type. Whatever the noise, the run ends with every packet in the pinpad (the simulator's
// verdict) or as a failed load that says the answers could not be trusted; never as done
// with a packet missing.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/flow/correction.h"
#include "sim/sim_platform.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_report.h"
#include "tests/recording_ui.h"
#include "tests/zip_writer.h"

namespace {

constexpr const char* kPort = "COM3";

// A package of three data packets: the job's packets, as the pinpad counts them, are
//   1 O setgroup.1   2 C   3 O setdrive.f   4 C   5 O DL_ZIP.zip   6 W  7 M  8 W  9 M  10 W
//   11 M   12 C   13 L *GO   14 L *UNZIP   15 M DOWNLOAD DONE   16 S
// (CleanLine checks it). The packet of each type the noise lands around:
const std::map<char, std::uint32_t> kPacketOfType = {
    {'O', 5}, {'W', 8}, {'C', 12}, {'L', 14}, {'M', 15}, {'S', 16}};

std::string Package() {
  std::string data(2500 - 2 * 8 - 98, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  return testzip::Write({{"F1/X.out", data}}).bytes;
}

enum class Where {
  kQueuedBefore,   // behind the answer to the packet before: queued when it is written
  kDuringWrite,    // while the packet is still leaving the host
  kRightAfter,     // once it has left, right before the pinpad's answer
  kBehindItsAck,   // right behind the ACK that takes it, before the next write
};

const char* Name(Where where) {
  switch (where) {
    case Where::kQueuedBefore: return "queued_before";
    case Where::kDuringWrite: return "during_the_write";
    case Where::kRightAfter: return "right_after";
    case Where::kBehindItsAck: return "behind_its_ack";
  }
  return "";
}

struct LoadRun {
  app::Outcome outcome;
  std::vector<testing_ui::Box> boxes;
  sim::DeviceRecord record;
  std::string written;
};

// One whole correction; the pinpad takes every packet whole except, when refused, the one
// numbered refusedPacket, which arrives damaged once (answered NAK).
LoadRun Correct(std::vector<sim::LineNoise> noise, std::uint32_t refusedPacket) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  device.Config().download.noise = std::move(noise);
  device.Config().download.corruptPacket = refusedPacket;
  os.AddPort(kPort, &device);
  os.SetWireTime(kPort, true);
  testing_ui::RecordingUi ui(os);
  app::CorrectionOptions options;
  options.port = kPort;
  options.package = Package();
  app::Correction correction(os, ui, options);
  const app::Outcome outcome = correction.Run();
  return LoadRun{outcome, ui.boxes, device.Record(), os.Written(kPort)};
}

// Every entry of the job in the pinpad: the two empty files, the package byte for byte,
// both variables; the session finished and closed.
void ExpectEverythingArrived(const sim::DeviceRecord& record, const std::string& package) {
  const sim::DownloadRecord& got = record.download;
  for (const char* name : {"setgroup.1", "setdrive.f"}) {
    const sim::ReceivedFile* file = got.File(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_TRUE(file->Whole()) << name;
    EXPECT_EQ(file->sizeField, "00000000") << name;
  }
  const sim::Verdict verdict = sim::JudgePackage(record, package);
  EXPECT_TRUE(verdict.matches) << verdict.text;
  std::map<std::string, std::string> variables;
  for (const sim::ReceivedVariable& v : got.variables) variables[v.name] = v.value;
  EXPECT_EQ(variables, (std::map<std::string, std::string>{{"*GO", "F:ZIZODEV.OUT"}, {"*UNZIP", "F:DL_ZIP.ZIP"}}));
  ASSERT_FALSE(got.texts.empty());
  EXPECT_EQ(got.texts.back().text, "DOWNLOAD DONE");
  // A close refused by a noise byte goes again under the ordinary retry rule, and a pinpad
  // that had taken it finds no file open; nothing else may be out of place.
  for (const std::string& body : got.malformed) EXPECT_EQ(body, "C\x03");
  EXPECT_GE(got.finishes, 1u);
  EXPECT_EQ(got.eots, 1u);
}

TEST(CleanLine, TheJobsPacketsAsTheTableCountsThem) {
  const LoadRun run = Correct({}, 0);
  EXPECT_EQ(run.outcome, app::Outcome::kCorrected);
  EXPECT_EQ(run.record.download.sequence, "OCOCOWMWMWMCLLMSE");
  ExpectEverythingArrived(run.record, Package());
}

struct NoiseCase {
  char type;      // the packet the noise lands around
  Where where;
  char noise;     // ACK, NAK or another byte
  bool refused;   // the pinpad refuses that packet once, as if the line had damaged it
  app::Outcome expected;
};

std::string CaseName(const NoiseCase& c) {
  const std::string noise = c.noise == '\x06' ? "ack" : c.noise == '\x15' ? "nak" : "other";
  return std::string(1, c.type) + "_" + Name(c.where) + "_" + noise + (c.refused ? "_refused" : "_taken");
}
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << CaseName(c); }

class NoiseAroundAPacket : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseAroundAPacket, EndsWithEveryPacketInThePinpadOrAsAFailedLoad) {
  const NoiseCase& c = GetParam();
  const std::uint32_t packet = kPacketOfType.at(c.type);
  sim::LineNoise noise;
  noise.bytes = std::string(1, c.noise);
  switch (c.where) {
    case Where::kQueuedBefore:
      noise.packet = packet - 1;
      noise.at = sim::NoiseAt::kAfterReply;
      break;
    case Where::kDuringWrite:
      noise.packet = packet;
      noise.at = sim::NoiseAt::kWhileReceiving;
      break;
    case Where::kRightAfter:
      noise.packet = packet;
      noise.at = sim::NoiseAt::kBeforeReply;
      break;
    case Where::kBehindItsAck:
      // A refused packet's ACK answers its second write.
      noise.packet = c.refused ? packet + 1 : packet;
      noise.at = sim::NoiseAt::kAfterReply;
      break;
  }
  const LoadRun run = Correct({noise}, c.refused ? packet : 0);

  ASSERT_EQ(run.boxes.size(), 1u);
  if (run.outcome == app::Outcome::kCorrected) {
    EXPECT_EQ(run.boxes[0].notice.kind, app::NoticeKind::kCorrected);
    ExpectEverythingArrived(run.record, Package());
  } else {
    EXPECT_EQ(run.outcome, app::Outcome::kLoadFailed);
    EXPECT_EQ(run.boxes[0].notice.kind, app::NoticeKind::kLoadFailed);
    EXPECT_EQ(run.boxes[0].title, texts::kUpdateFailedTitle);
    EXPECT_EQ(run.boxes[0].text, texts::kAnswersInDoubtText);
    // The session is still ended: the finish packet and EOT went out.
    EXPECT_NE(run.written.find(std::string("\x02\x53\x03\x6A\x0F\x04", 6)), std::string::npos);
    EXPECT_EQ(run.record.download.eots, 1u);
  }
  EXPECT_EQ(run.outcome, c.expected);
}

// The rows that end as a failed load. Each is a place where the bytes cannot tell noise
// from the pinpad's own answer, and the packet whose ACK they put in doubt cannot go again:
// a header, a close or the finish, or a text after the finish. Everywhere else the packet
// in doubt (a data packet, a display text, a variable) goes again and the load ends whole;
// an ACK that cannot be an answer never costs anything.
const std::set<std::string> kFailedLoads = {
    // Anything but ACK before or during the header's write, or right after it while no ACK
    // of its own has come: the close before it (setdrive.f) may have been refused.
    "O_queued_before_nak_taken", "O_queued_before_nak_refused", "O_queued_before_other_taken",
    "O_queued_before_other_refused", "O_during_the_write_nak_taken", "O_during_the_write_nak_refused",
    "O_during_the_write_other_taken", "O_during_the_write_other_refused", "O_right_after_nak_taken",
    "O_right_after_nak_refused", "O_right_after_other_taken", "O_right_after_other_refused",
    // A noise ACK in front of the pinpad's refusal of the header: the header itself.
    "O_right_after_ack_refused",
    // Behind the header's ACK: the header, and after a refusal of it, the close before it.
    "O_behind_its_ack_nak_taken", "O_behind_its_ack_nak_refused", "O_behind_its_ack_other_taken",
    "O_behind_its_ack_other_refused", "O_behind_its_ack_ack_refused",
    // The close of DL_ZIP.zip: taken on a noise ACK in front of its refusal, or contradicted
    // behind its ACK. (Before it comes a display text, which goes again.)
    "C_right_after_ack_refused", "C_behind_its_ack_nak_taken", "C_behind_its_ack_nak_refused",
    "C_behind_its_ack_other_taken", "C_behind_its_ack_other_refused",
    // The finish, and the display text before it once the finish has gone out.
    "S_during_the_write_nak_taken", "S_during_the_write_nak_refused", "S_during_the_write_other_taken",
    "S_during_the_write_other_refused", "S_right_after_ack_refused", "S_right_after_nak_taken",
    "S_right_after_nak_refused", "S_right_after_other_taken", "S_right_after_other_refused",
    "S_behind_its_ack_ack_refused", "S_behind_its_ack_nak_taken", "S_behind_its_ack_nak_refused",
    "S_behind_its_ack_other_taken", "S_behind_its_ack_other_refused",
};

std::vector<NoiseCase> AllCases() {
  std::vector<NoiseCase> cases;
  for (const char type : {'O', 'W', 'C', 'M', 'L', 'S'})
    for (const Where where : {Where::kQueuedBefore, Where::kDuringWrite, Where::kRightAfter, Where::kBehindItsAck})
      for (const char noise : {'\x06', '\x15', 'x'})
        for (const bool refused : {false, true}) {
          NoiseCase c{type, where, noise, refused, app::Outcome::kCorrected};
          if (kFailedLoads.count(CaseName(c)) > 0) c.expected = app::Outcome::kLoadFailed;
          cases.push_back(c);
        }
  return cases;
}

struct ByCase {
  std::string operator()(const ::testing::TestParamInfo<NoiseCase>& param) const { return CaseName(param.param); }
};

INSTANTIATE_TEST_SUITE_P(Table, NoiseAroundAPacket, ::testing::ValuesIn(AllCases()), ByCase());

}  // namespace
