// Noise on the download line, in virtual time with the wire time of every byte: a whole
// correction against the simulated pinpad, with noise landing around one packet of each
// type. Whatever the noise, the run ends with every packet in the pinpad (the simulator's
// verdict) or as a failed load that says the answers could not be trusted; never as done
// with a packet missing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/flow/correction.h"
#include "download/ddl.h"
#include "sim/sim_platform.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_report.h"
#include "tests/case_name.h"
#include "tests/recording_ui.h"
#include "tests/zip_writer.h"

namespace {

constexpr const char* kPort = "COM3";

// A package of three data packets: the job's packets, as the pinpad counts them, are
//   1 O setgroup.1   2 C   3 O setdrive.f   4 C   5 O DL_ZIP.zip   6 W  7 M  8 W  9 M  10 W
//   11 M   12 C   13 L *GO   14 L *UNZIP   15 M DOWNLOAD DONE   16 S
// (CleanLine checks it). The packet of each type the noise lands around:
const std::map<char, std::uint32_t> kPacketOfType = {{'O', 5}, {'W', 8}, {'C', 12}, {'L', 14}, {'M', 15}, {'S', 16}};

std::string Package() {
  std::string data(2500 - 2 * 8 - 98, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  return testzip::Write({{"F1/X.out", data}}).bytes;
}

enum class Where {
  kQueuedBefore,     // behind the answer to the packet before: queued when it is written
  kDuringWrite,      // while the packet is still leaving the host
  kRightAfter,       // the moment it has come in, a turnaround before the pinpad's answer
  kInFrontOfAnswer,  // right in front of the pinpad's answer, in the same burst
  kBehindItsAck,     // right behind the ACK that takes it, before the next write
};

const char* Name(Where where) {
  switch (where) {
    case Where::kQueuedBefore: return "queued_before";
    case Where::kDuringWrite: return "during_the_write";
    case Where::kRightAfter: return "right_after";
    case Where::kInFrontOfAnswer: return "in_front_of_the_answer";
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
  // Longer than the wire time of every packet but a data packet: the pinpad's answer to one
  // packet may come after the next short one has gone out.
  device.Config().turnaroundMs = 3;
  device.Config().download.noise = std::move(noise);
  device.Config().download.corruptPacket = refusedPacket;
  os.AddPort(kPort, &device);
  os.SetWireTime(kPort, true);
  testing_ui::RecordingUi ui(os);
  app::CorrectionOptions options;
  options.port = kPort;
  options.package = std::make_shared<const std::string>(Package());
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
  char type;  // the packet the noise lands around
  Where where;
  char noise;    // ACK, NAK or another byte
  bool refused;  // the pinpad refuses that packet once, as if the line had damaged it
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
      noise.at = sim::NoiseAt::kOnArrival;
      break;
    case Where::kInFrontOfAnswer:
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
// from the pinpad's own answer, and a packet whose ACK they put in doubt cannot go again: a
// header, a close or the finish, or a text or variable once the finish has gone out behind
// it. Everywhere else the packet in doubt (a data packet, a display text, a variable) goes
// again and the load ends whole; an ACK that cannot be an answer never costs anything, and
// noise around a data packet never fails a load.
std::set<std::string> Rows(const std::string& type, const std::vector<std::string>& wheres,
                           const std::vector<std::string>& noises) {
  std::set<std::string> rows;
  for (const std::string& where : wheres)
    for (const std::string& noise : noises) rows.insert(type + "_" + where + "_" + noise);
  return rows;
}

std::set<std::string> FailedLoads() {
  const std::vector<std::string> notAck = {"nak_taken", "nak_refused", "other_taken", "other_refused"};
  const std::vector<std::string> allButAPlainAck = {"ack_refused", "nak_taken", "nak_refused", "other_taken",
                                                    "other_refused"};
  const std::vector<std::string> aNakOrANoiseAck = {"ack_refused", "nak_taken", "nak_refused"};
  std::set<std::string> rows;
  auto add = [&rows](const std::set<std::string>& more) { rows.insert(more.begin(), more.end()); };
  // The header of DL_ZIP.zip. Before it the close of setdrive.f: a byte other than ACK before
  // or while the header goes puts that close in doubt; so does a refusal-looking answer to the
  // header followed by one byte too many. A noise ACK in front of the header's refusal, or a
  // byte other than ACK behind its ACK, puts the header itself in doubt.
  // One noise byte other than NAK in front of the header's answer is looked behind: an ACK
  // there answers the header and nothing goes again, a NAK makes it go again.
  add(Rows("O", {"queued_before", "during_the_write"}, notAck));
  add(Rows("O", {"right_after", "in_front_of_the_answer"}, aNakOrANoiseAck));
  add(Rows("O", {"behind_its_ack"}, allButAPlainAck));
  // The close of DL_ZIP.zip: taken on a noise ACK in front of its refusal, or contradicted
  // behind its ACK. When the answer comes a turnaround after the noise, it and every answer
  // after it are read one packet late through the short packets that follow, and the byte
  // too many shows only once the finish has gone: the text before the close, or the close,
  // can no longer go again.
  add(Rows("C", {"in_front_of_the_answer"}, {"ack_refused"}));
  add(Rows("C", {"behind_its_ack"}, notAck));
  // Right after the close only a noise ACK in front of its refusal fails: each answer is
  // taken the moment it arrives, so another byte there cannot set the answers one packet
  // late.
  add(Rows("C", {"right_after"}, {"ack_refused"}));
  // The second variable and the closing text: before the finish the line is watched behind
  // the last answer, so a late reading through to the finish shows there, while the text
  // or variable may still go again.
  // The finish, and the closing text before it once the finish has gone out.
  add(Rows("S", {"during_the_write"}, notAck));
  add(Rows("S", {"right_after", "in_front_of_the_answer"}, aNakOrANoiseAck));
  add(Rows("S", {"behind_its_ack"}, allButAPlainAck));
  return rows;
}

std::vector<NoiseCase> AllCases() {
  const std::set<std::string> failed = FailedLoads();
  std::vector<NoiseCase> cases;
  for (const char type : {'O', 'W', 'C', 'M', 'L', 'S'})
    for (const Where where :
         {Where::kQueuedBefore, Where::kDuringWrite, Where::kRightAfter, Where::kInFrontOfAnswer, Where::kBehindItsAck})
      for (const char noise : {'\x06', '\x15', 'x'})
        for (const bool refused : {false, true}) {
          NoiseCase c{type, where, noise, refused, app::Outcome::kCorrected};
          if (failed.count(CaseName(c)) > 0) c.expected = app::Outcome::kLoadFailed;
          cases.push_back(c);
        }
  return cases;
}

struct ByCase {
  std::string operator()(const ::testing::TestParamInfo<NoiseCase>& param) const { return CaseName(param.param); }
};

INSTANTIATE_TEST_SUITE_P(Table, NoiseAroundAPacket, ::testing::ValuesIn(AllCases()), ByCase());

// ---- One noise byte before an answer, a garbage line, a refusing pinpad -----------------

struct NoisyRun {
  app::Outcome outcome;
  app::EndReason reason;
  std::vector<testing_ui::Box> boxes;
  std::vector<app::LoadRefusal> refusals;
  sim::DeviceRecord record;
  std::vector<platform::SimPlatform::Write> packets;  // the download packets written, in order
};

NoisyRun CorrectOn(const std::function<void(sim::DeviceConfig&)>& fault, std::optional<std::uint32_t> holdMs) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 3;
  fault(device.Config());
  os.AddPort(kPort, &device);
  os.SetWireTime(kPort, true);
  if (holdMs) os.SetInputHold(kPort, *holdMs);
  testing_ui::RecordingUi ui(os);
  app::CorrectionOptions options;
  options.port = kPort;
  options.package = std::make_shared<const std::string>(Package());
  app::Correction correction(os, ui, options);
  NoisyRun run{correction.Run(), app::EndReason::kInterrupted, {}, {}, {}, {}};
  run.reason = correction.Reason();
  run.boxes = ui.boxes;
  run.refusals = ui.refusals;
  run.record = device.Record();
  const std::string switchPacket("\x02M00\x03\x4E", 6);
  for (const platform::SimPlatform::Write& write : os.Writes(kPort))
    if (!write.bytes.empty() && write.bytes[0] == '\x02' && write.bytes != switchPacket) run.packets.push_back(write);
  return run;
}

// The most times one packet went back to back (a close and a close of another file are the
// same bytes, but never back to back), and when that packet first went.
std::pair<std::uint32_t, std::uint32_t> MostSends(const std::vector<platform::SimPlatform::Write>& packets) {
  std::pair<std::uint32_t, std::uint32_t> most{0, 0};
  std::pair<std::uint32_t, std::uint32_t> run{0, 0};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    run = i > 0 && packets[i].bytes == packets[i - 1].bytes ? std::pair{run.first + 1, run.second}
                                                            : std::pair{1u, packets[i].timeMs};
    if (run.first > most.first) most = run;
  }
  return most;
}

struct NoisyLineCase {
  std::string what;
  std::function<void(sim::DeviceConfig&)> fault;
  std::optional<std::uint32_t> holdMs{};  // what the port tells of what it may hold back
  app::EndReason reason = app::EndReason::kCorrected;
  std::string text{};              // the first box's
  std::uint32_t mostSends = 1;     // the most times any one packet went
  std::int64_t refusedPacket = 0;  // told live as refused, once per refusal, mostSends - 1 or mostSends times
};
void PrintTo(const NoisyLineCase& c, std::ostream* os) { *os << c.what; }

class NoisyLine : public ::testing::TestWithParam<NoisyLineCase> {};

TEST_P(NoisyLine, ANoiseByteCostsNoLoadAndABadLineEndsWithinItsBudget) {
  const NoisyLineCase& c = GetParam();
  const NoisyRun run = CorrectOn(c.fault, c.holdMs);
  EXPECT_EQ(run.reason, c.reason);
  ASSERT_FALSE(run.boxes.empty());
  EXPECT_EQ(run.boxes[0].text, c.text);
  const auto [mostSends, firstSentAt] = MostSends(run.packets);
  EXPECT_EQ(mostSends, c.mostSends);
  EXPECT_LE(mostSends, ddl::kMaxSends);
  if (c.reason == app::EndReason::kCorrected) {
    EXPECT_EQ(run.outcome, app::Outcome::kCorrected);
    ExpectEverythingArrived(run.record, Package());
  } else {
    EXPECT_EQ(run.outcome, app::Outcome::kLoadFailed);
    for (const testing_ui::Box& box : run.boxes) EXPECT_NE(box.notice.kind, app::NoticeKind::kCorrected);
    // Given up on within the budget of the packet that failed.
    EXPECT_LE(platform::ElapsedMs(firstSentAt, run.boxes[0].atMs), app::Correction::kDownloadTimeoutMs);
  }
  if (c.refusedPacket == 0) {
    EXPECT_TRUE(run.refusals.empty());
  } else {
    // Told at each refusal, as it happens: 1, 2, ... times.
    const std::uint32_t refused = c.reason == app::EndReason::kCorrected ? c.mostSends - 1 : c.mostSends;
    ASSERT_GE(run.refusals.size(), refused);
    for (std::uint32_t i = 0; i < refused; ++i) {
      EXPECT_EQ(run.refusals[i].packet, c.refusedPacket);
      EXPECT_EQ(run.refusals[i].times, static_cast<int>(i + 1));
    }
  }
}

// Noise of one byte, neither ACK nor NAK, at packet on the line.
std::function<void(sim::DeviceConfig&)> NoiseAt(std::uint32_t packet, sim::NoiseAt at, char byte = '"') {
  return [=](sim::DeviceConfig& d) { d.download.noise = {sim::LineNoise{packet, std::string(1, byte), at}}; };
}

std::vector<NoisyLineCase> NoisyLineCases() {
  // The header of DL_ZIP.zip, its first data packet, "*GO" and the finish (kPacketOfType's
  // numbering).
  const std::pair<const char*, std::uint32_t> places[] = {
      {"the header", 5}, {"the first data packet", 6}, {"the *GO variable", 13}, {"the finish", 16}};
  std::vector<NoisyLineCase> cases;
  for (const auto& [place, packet] : places) {
    cases.push_back({std::string("a noise byte in front of the answer to ") + place,
                     NoiseAt(packet, sim::NoiseAt::kBeforeReply),
                     {},
                     app::EndReason::kCorrected,
                     texts::kSuccessText,
                     1});
    // On a low-latency port the answer comes a turnaround behind the noise, well after what
    // the port may hold.
    cases.push_back({std::string("a noise byte a turnaround before the answer to ") + place + " on a low-latency port",
                     NoiseAt(packet, sim::NoiseAt::kOnArrival, '\xFF'), 1u, app::EndReason::kCorrected,
                     texts::kSuccessText, 1});
  }
  cases.push_back({"a noise byte in front of a refusal: one resend",
                   [](sim::DeviceConfig& d) {
                     NoiseAt(6, sim::NoiseAt::kBeforeReply)(d);
                     d.download.corruptPacket = 6;
                   },
                   {},
                   app::EndReason::kCorrected,
                   texts::kSuccessText,
                   2,
                   6});
  cases.push_back({"a pinpad that refuses the first packet five times",
                   [](sim::DeviceConfig& d) { d.download.refuseNextPackets = 5; },
                   {},
                   app::EndReason::kCorrected,
                   texts::kSuccessText,
                   6,
                   1});
  cases.push_back({"a pinpad that refuses every packet from the close of DL_ZIP.zip",
                   [](sim::DeviceConfig& d) { d.download.refuseFromPacket = 12; },
                   {},
                   app::EndReason::kPinpadRefused,
                   texts::kUpdateFailedText,
                   ddl::kMaxSends,
                   12});
  cases.push_back({"garbage for every answer",
                   [](sim::DeviceConfig& d) { d.download.garbledFromPacket = 1; },
                   {},
                   app::EndReason::kLineUnreadable,
                   texts::kLineUnreadableText,
                   ddl::kMaxSends,
                   0});
  cases.push_back({"garbage for every answer from the second data packet",
                   [](sim::DeviceConfig& d) {
                     d.download.garbledFromPacket = 8;
                     d.download.garbledBytes = 5;
                   },
                   {},
                   app::EndReason::kLineUnreadable,
                   texts::kLineUnreadableText,
                   ddl::kMaxSends,
                   0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoisyLine, ::testing::ValuesIn(NoisyLineCases()), testing_names::ByWhat());

}  // namespace
